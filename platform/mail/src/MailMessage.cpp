#include "mail/MailMessage.h"

#include "foundation/StringEncoding.h"
#include "foundation/Text.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>

namespace mail {

namespace {

void initGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

template <class T> struct GObjectPtr {
    T* p = nullptr;
    explicit GObjectPtr(T* object)
        : p(object) {}
    ~GObjectPtr() {
        if (p) {
            g_object_unref(p);
        }
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
};

std::string gstring(char* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

std::string trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Bytes as text: UTF-8 when they are, else windows-1252 (every byte reads).
std::string asText(std::string_view bytes, const std::string& charset = {}) {
    if (!charset.empty()) {
        if (auto text = foundation::decodeText(bytes, charset)) {
            return *text;
        }
    }
    if (foundation::isValidUtf8(bytes)) {
        return std::string(bytes);
    }
    if (auto text = foundation::decodeText(bytes, foundation::StringEncoding::WindowsCP1252)) {
        return *text;
    }
    return *foundation::decodeText(bytes, foundation::StringEncoding::ISOLatin1);
}

// The content of a leaf part with its transfer encoding undone.
objc::Data contentBytes(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper) {
        return {};
    }
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(wrapper, stream.p);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.p));
    return objc::Data(array->data, array->data + array->len);
}

std::shared_ptr<MailPart> findPart(const MailPart& root,
                                   const std::function<bool(const MailPart&)>& wanted);

} // namespace

std::shared_ptr<MailPart> MailPart::textHtmlPart() const {
    return findPart(
        *this, [](const MailPart& p) { return p.contentType_ == "text/html" && !p.attachment_; });
}

std::shared_ptr<MailPart> MailPart::textPart() const {
    return findPart(
        *this, [](const MailPart& p) { return p.contentType_ == "text/plain" && !p.attachment_; });
}

std::optional<std::string> MailPart::decodedContent() const {
    if (!contentType_.starts_with("text/")) {
        return std::nullopt;
    }
    return asText(std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()),
                  charset_);
}

namespace {

std::shared_ptr<MailPart> findPart(const MailPart& root,
                                   const std::function<bool(const MailPart&)>& wanted) {
    // The first match in document order.
    std::vector<std::shared_ptr<MailPart>> stack(root.subparts().rbegin(), root.subparts().rend());
    while (!stack.empty()) {
        auto part = stack.back();
        stack.pop_back();
        if (wanted(*part)) {
            return part;
        }
        stack.insert(stack.end(), part->subparts().rbegin(), part->subparts().rend());
    }
    return nullptr;
}

} // namespace

std::shared_ptr<MailMessage> MailMessage::fromFile(const foundation::fs::path& path,
                                                   std::string* error) {
    std::string problem;
    const auto bytes = foundation::readFile(path, &problem);
    if (!bytes) {
        if (error) {
            *error = problem;
        }
        return nullptr;
    }
    return fromBytes(*bytes, error);
}

std::shared_ptr<MailMessage> MailMessage::fromBytes(std::string_view bytes, std::string* error) {
    initGMime();
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
    GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.p, nullptr));
    if (!message.p || !g_mime_message_get_mime_part(message.p)) {
        if (error) {
            *error = "not an e-mail (no RFC 822 message found)";
        }
        return nullptr;
    }
    auto result = std::make_shared<MailMessage>();
    result->rawSource_ = asText(bytes);

    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message.p));
    const int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        const char* raw = g_mime_header_get_raw_value(header);
        result->headers_.push_back(Header{g_mime_header_get_name(header), raw ? raw : ""});
    }

    auto makePart = [&](GMimeObject* object) {
        auto part = std::make_shared<MailPart>();
        GMimeContentType* type = g_mime_object_get_content_type(object);
        part->contentType_ = foundation::asciiLowercase(
            std::string(type ? g_mime_content_type_get_media_type(type) : "text") + "/" +
            (type ? g_mime_content_type_get_media_subtype(type) : "plain"));
        if (const char* charset =
                type ? g_mime_content_type_get_parameter(type, "charset") : nullptr) {
            part->charset_ = charset;
        }
        return part;
    };
    result->body_ = std::make_shared<MailPart>();
    result->body_->contentType_ = "message/rfc822";
    // The part tree, depth-first with children in order, built without
    // recursion; message/rfc822 parts are entered.
    std::vector<std::pair<GMimeObject*, std::shared_ptr<MailPart>>> stack{
        {g_mime_message_get_mime_part(message.p), result->body_}};
    while (!stack.empty()) {
        auto [object, parent] = stack.back();
        stack.pop_back();
        auto part = makePart(object);
        parent->subparts_.push_back(part);
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            const int n = g_mime_multipart_get_count(multipart);
            for (int i = n - 1; i >= 0; --i) {
                stack.emplace_back(g_mime_multipart_get_part(multipart, i), part);
            }
        } else if (GMIME_IS_MESSAGE_PART(object)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            if (inner && g_mime_message_get_mime_part(inner)) {
                stack.emplace_back(g_mime_message_get_mime_part(inner), part);
            }
        } else if (GMIME_IS_PART(object)) {
            GMimePart* leaf = GMIME_PART(object);
            part->bytes_ = contentBytes(leaf);
            const char* fileName = g_mime_part_get_filename(leaf);
            part->attachment_ = g_mime_part_is_attachment(leaf) ||
                                (fileName && !part->contentType_.starts_with("text/"));
            if (part->attachment_) {
                result->attachments_.push_back(MailAttachment{fileName ? fileName : "Attachment",
                                                              part->contentType_, part->bytes_});
            }
        }
    }
    return result;
}

std::optional<std::string> MailMessage::rawHeaderForKey(const std::string& name) const {
    for (const Header& header : headers_) {
        if (foundation::asciiLowercase(header.name) == foundation::asciiLowercase(name)) {
            return trimmed(gstring(g_mime_utils_header_unfold(header.raw.c_str())));
        }
    }
    return std::nullopt;
}

std::optional<std::string> MailMessage::firstHeaderForKey(const std::string& name) const {
    const auto raw = rawHeaderForKey(name);
    if (!raw) {
        return std::nullopt;
    }
    return trimmed(asText(gstring(g_mime_utils_header_decode_text(nullptr, raw->c_str()))));
}

std::optional<std::string> MailMessage::firstMessageIDForKey(const std::string& name) const {
    return rawHeaderForKey(name);
}

std::vector<std::string> MailMessage::addressListForKey(const std::string& name) const {
    std::vector<std::string> addresses;
    const auto raw = rawHeaderForKey(name);
    if (!raw) {
        return addresses;
    }
    InternetAddressList* list = internet_address_list_parse(nullptr, raw->c_str());
    if (!list) {
        return addresses;
    }
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        addresses.push_back(asText(gstring(internet_address_to_string(
            internet_address_list_get_address(list, i), nullptr, FALSE))));
    }
    g_object_unref(list);
    return addresses;
}

std::string MailMessage::sender() const {
    const auto from = addressListForKey("From");
    return from.empty() ? firstHeaderForKey("From").value_or("") : from.front();
}

std::shared_ptr<MailPart> MailMessage::preferredBodyPart() const {
    if (auto html = body_->textHtmlPart()) {
        return html;
    }
    return body_->textPart();
}

std::string MailMessage::renderedHTML() const {
    if (auto html = body_->textHtmlPart()) {
        return html->decodedContent().value_or("");
    }
    if (auto text = body_->textPart()) {
        std::string escaped = "<pre>";
        for (const char c : text->decodedContent().value_or("")) {
            switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
            }
        }
        return escaped + "</pre>";
    }
    return {};
}

} // namespace mail
