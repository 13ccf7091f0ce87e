#pragma once

// Note assembly: a note request and the user's settings in, the note the
// service is sent out. Pure: no service, no settings store, no files; the
// caller reads the attachment files and chooses the target notebook.

#include "HVQuillboxNote.h"

#include "evernote/EDAMTypes.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What every note Quillbox makes carries as its source application: the
// sync and the queue's search find Quillbox's notes by it.
inline constexpr std::string_view HVQBSourceApplication = "Quillbox";

namespace HVQBNoteAssembly {

// The settings that shape a note.
struct Options {
    bool addHeaders = false;   // the header block (date, from, to, cc, subject)
    bool useEmailDate = false; // the note's creation date is the e-mail's
};

// The header block's fields, in the order they are shown.
struct HeaderFields {
    std::string date{};
    std::string from{};
    std::string to{};
    std::string cc{};
    std::string subject{};
};

// The pictures the HTML shows in place, by content ID: each one of the
// note's resources.
using Pictures = std::map<std::string, const evernote::EDAMResource*, std::less<>>;

// The largest picture a "data:" address may hold to become a resource.
inline constexpr std::size_t kMaxDataPictureBytes = 10 * 1024 * 1024;

// The note's ENML: the converted HTML, below the header block when one is
// given and it has a field set, with the list of the resources after it.
// A picture shown in place ("cid:") is the resource there, and is not listed
// again. With madePictures, a picture held in a "data:" address becomes a
// resource there too, added to it. Nothing when the conversion fails.
[[nodiscard]] std::optional<std::string>
content(std::string_view html, const HeaderFields* header,
        const std::vector<evernote::EDAMResource>& resources, const Pictures& pictures = {},
        std::vector<evernote::EDAMResource>* madePictures = nullptr);

// The note for the request: title, content, tags, reminder, source link and
// application, creation date, resources. Nothing when the conversion fails.
[[nodiscard]] std::optional<evernote::EDAMNote> note(const HVQuillboxNote& request,
                                                     const Options& options,
                                                     const std::optional<std::string>& notebookGuid,
                                                     std::vector<evernote::EDAMResource> resources);

// A resource of the file's bytes, its MIME type from the file's name.
[[nodiscard]] evernote::EDAMResource resourceWithBytes(std::string_view bytes,
                                                       const std::string& fileName);
// The same on bytes held elsewhere, shared rather than copied.
[[nodiscard]] evernote::EDAMResource resourceWithBytes(std::shared_ptr<const objc::Data> bytes,
                                                       const std::string& fileName);
// The same on a file's bytes, left in the file (read a piece at a time when
// hashed and when sent; the file must stay until then). Nothing, with the
// reason, when it cannot be read.
[[nodiscard]] std::optional<evernote::EDAMResource>
resourceWithFile(const std::string& path, const std::string& fileName, std::string* error);

// Text as the service takes it in a title or a header value: read as UTF-8
// (Windows-1252 when it is not), control and line-separator characters made
// spaces.
[[nodiscard]] std::string mendedText(std::string_view text);
// The title as the service takes it: mended, white space at the ends gone,
// at most 255 characters (cut at a character boundary), "Untitled" when empty.
[[nodiscard]] std::string serviceTitle(const std::string& title);
// Tag names the service accepts: trimmed of blanks, none empty, no repeats.
[[nodiscard]] std::vector<std::string> serviceTagNames(const std::vector<std::string>& tags);

// The HTML as the note dialog's editor shows it: each "cid:" address of a
// part the e-mail holds made the address of that part's file, which the
// editor can load.
[[nodiscard]] std::string editorHTML(std::string_view html,
                                     const std::map<std::string, std::string>& inlineParts);
// The editor's HTML with those file addresses made "cid:" ones again, so
// that the note still takes the parts as its pictures in place.
[[nodiscard]] std::string htmlFromEditor(std::string_view html,
                                         const std::map<std::string, std::string>& inlineParts);

} // namespace HVQBNoteAssembly
