#pragma once

// An e-mail as the mail client models it, parsed from an RFC 822 file with
// GMime: raw source, headers, the body's MIME parts and the attachments.
// Lines may end in CR LF, LF or (old Mac mail) CR alone. The part tree is
// at most 64 levels deep whatever the e-mail's nesting: deeper parts hang,
// in order, from their ancestor at that depth.

#include "foundation/Files.h"
#include "objc/Value.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mail {

// A part's content with its transfer encoding undone: decoded when first
// asked for whole, or decoded straight into a file a piece at a time, so a
// large attachment is never held whole for being saved.
class MailPartBytes {
public:
    // Content decoded already.
    explicit MailPartBytes(objc::Data decoded);
    // Content still encoded, at [start, end) of the e-mail's bytes.
    MailPartBytes(std::shared_ptr<const objc::Data> source, std::size_t start, std::size_t end,
                  int encoding);
    // The whole content (decoded now if it was not yet).
    [[nodiscard]] std::shared_ptr<const objc::Data> data() const;
    // Writes the content to the open file. False with the reason.
    bool writeTo(int fd, std::string* error) const;

private:
    mutable std::shared_ptr<const objc::Data> decoded_;
    std::shared_ptr<const objc::Data> source_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    int encoding_ = 0;
};

struct MailAttachment {
    std::string fileName; // as the e-mail gives it: not safe as a path
    std::string mimeType;
    // Shared with its part; empty content when made without any.
    std::shared_ptr<const MailPartBytes> bytes =
        std::make_shared<const MailPartBytes>(objc::Data{});
    // Its Content-ID without the angle brackets: how the HTML shows it in
    // place ("cid:..."); empty when it has none.
    std::string contentID;
    [[nodiscard]] std::shared_ptr<const objc::Data> data() const { return bytes->data(); }
};

class MailPart : public std::enable_shared_from_this<MailPart> {
public:
    [[nodiscard]] const std::string& contentType() const { return contentType_; } // "text/html"
    [[nodiscard]] const std::vector<std::shared_ptr<MailPart>>& subparts() const {
        return subparts_;
    }
    // The first text/html or text/plain part in this part's tree (the part
    // itself included), not an attachment.
    [[nodiscard]] std::shared_ptr<MailPart> textHtmlPart() const;
    [[nodiscard]] std::shared_ptr<MailPart> textPart() const;
    // The content as UTF-8 text: transfer encoding undone, charset converted
    // (an HTML part without one by its own meta declaration; an unknown or
    // wrong charset reads as windows-1252). Nothing for a part that is not
    // text. A part whose Content-Type cannot be read is text/plain.
    [[nodiscard]] std::optional<std::string> decodedContent() const;
    // A part the sender marked as an attachment (or gave a file name to).
    [[nodiscard]] bool isAttachment() const { return attachment_; }

private:
    friend class MailMessage;
    std::string contentType_;
    std::string charset_;
    bool attachment_ = false;
    std::shared_ptr<const MailPartBytes> bytes_; // transfer encoding undone
    std::vector<std::shared_ptr<MailPart>> subparts_;
};

class MailMessage {
public:
    // Nothing, with the reason in *error, when the file cannot be read or
    // holds no message.
    static std::shared_ptr<MailMessage> fromFile(const foundation::fs::path& path,
                                                 std::string* error = nullptr);
    static std::shared_ptr<MailMessage> fromBytes(std::string_view bytes,
                                                  std::string* error = nullptr);
    // The same on bytes the message keeps as its raw source, not copied.
    static std::shared_ptr<MailMessage> fromData(std::shared_ptr<const objc::Data> bytes,
                                                 std::string* error = nullptr);
    // The messages of an mbox file, each as its bytes (the "From " separator
    // line left out); nothing when the bytes are not an mbox.
    static std::optional<std::vector<std::string_view>> splitMbox(std::string_view bytes);

    // The whole e-mail, byte for byte as it came (not always UTF-8).
    [[nodiscard]] std::string_view rawSource() const {
        return {reinterpret_cast<const char*>(raw_->data()), raw_->size()};
    }
    // The same bytes, to keep without copying them.
    [[nodiscard]] const std::shared_ptr<const objc::Data>& rawData() const { return raw_; }
    // True when the e-mail's structure was nested too deep or damaged for all
    // of its parts to be read; the tree holds what could be.
    [[nodiscard]] bool structureCut() const { return structureCut_; }
    // What was odd about the file, when something was ("" otherwise).
    [[nodiscard]] const std::string& warning() const { return warning_; }
    // The first header of that name: unfolded, encoded words decoded, trimmed.
    [[nodiscard]] std::optional<std::string> firstHeaderForKey(const std::string& name) const;
    // The same unfolded and trimmed but not decoded ("Date" as written).
    [[nodiscard]] std::optional<std::string> rawHeaderForKey(const std::string& name) const;
    // A message ID header as written, angle brackets included.
    [[nodiscard]] std::optional<std::string> firstMessageIDForKey(const std::string& name) const;
    // The addresses of every header of that name, in order, as display
    // strings ("Ann <a@b.c>").
    [[nodiscard]] std::vector<std::string> addressListForKey(const std::string& name) const;
    [[nodiscard]] std::string subject() const { return firstHeaderForKey("Subject").value_or(""); }
    [[nodiscard]] std::string sender() const;

    [[nodiscard]] const std::shared_ptr<MailPart>& messageBody() const { return body_; }
    // The HTML part when there is one, else the plain text part.
    [[nodiscard]] std::shared_ptr<MailPart> preferredBodyPart() const;
    [[nodiscard]] const std::vector<MailAttachment>& attachments() const { return attachments_; }
    // The text parts a reader sees, in order: of alternatives the richest
    // (HTML unless it is empty), of a mixed multipart every inline one (a
    // list's footer after the body, say); attached e-mails are attachments.
    // Empty when the e-mail's tree has none outside attached e-mails.
    [[nodiscard]] std::vector<std::shared_ptr<MailPart>> shownParts() const;
    // What the mail client shows: the shown parts, each HTML part as it is
    // and each text part escaped inside <pre>; else the preferred body part;
    // empty without either.
    [[nodiscard]] std::string renderedHTML() const;

private:
    struct Header {
        std::string name;
        std::string raw; // folded, as written
    };
    std::shared_ptr<const objc::Data> raw_ = std::make_shared<const objc::Data>();
    bool structureCut_ = false;
    std::string warning_;
    std::vector<Header> headers_;
    std::shared_ptr<MailPart> body_;
    std::vector<MailAttachment> attachments_;
};

} // namespace mail
