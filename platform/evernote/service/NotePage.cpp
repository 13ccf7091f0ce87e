#include "NotePage.h"

#include "ENMLValidation.h"
#include "LocalNoteServiceDb.h"

#include "evernote/ENMLUtility.h"
#include "foundation/Text.h"
#include "foundation/XmlHandles.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace evernote {

using db::Statement;

ServiceResult<EDAMNote> LocalNoteService::noteWithGuid(const Guid& guid) {
    return db::guarded<EDAMNote>([&]() -> ServiceResult<EDAMNote> {
        const std::int64_t account = currentAccount();
        // The inner JOIN finds only notes that have a content row. Notes of other accounts and
        // inactive notes also count as missing.
        Statement note(db_, "SELECT n.title, c.content FROM notes n JOIN note_contents c ON "
                            "c.note_guid = n.guid WHERE n.guid = ? AND n.account = ? AND "
                            "n.active != 0");
        note.bind(1, guid);
        note.bind(2, account);
        if (!note.step()) {
            return foundation::NSError::make(EvernoteSDKErrorDomain, EDAMErrorCode_DATA_REQUIRED,
                                             "The note " + guid + " does not exist (any more).");
        }
        EDAMNote result;
        result.guid = guid;
        result.title = note.text(0);
        result.content = note.text(1);
        // A body stored in resource_bodies takes precedence over the inline data. Ordering by
        // position fixes the numbering that page links and file names use.
        Statement resources(db_, "SELECT COALESCE(b.data, r.data), r.mime, r.file_name FROM "
                                 "resources r LEFT JOIN resource_bodies b ON "
                                 "b.resource_guid = r.guid WHERE r.note_guid = ? "
                                 "ORDER BY r.position");
        resources.bind(1, guid);
        std::vector<EDAMResource> list;
        while (resources.step()) {
            EDAMResource resource;
            objc::Data body = resources.blob(0);
            // The body hash is computed from the loaded bytes, and Page::resource later matches
            // en-media hashes against it.
            resource.data = EDAMData::initWithBodyHash(
                enmd5(body), static_cast<std::int32_t>(body.size()), body);
            resource.mime = resources.text(1);
            // A resource with no file name gets no attributes at all.
            if (!resources.isNull(2)) {
                resource.attributes = EDAMResourceAttributes{.fileName = resources.text(2)};
            }
            list.push_back(std::move(resource));
        }
        result.resources = std::move(list);
        return result;
    });
}

namespace {

std::string name(xmlNodePtr node) {
    return reinterpret_cast<const char*>(node->name);
}

bool isVoid(const std::string& element) {
    // These elements are written without a closing tag, and their children are not walked.
    static const std::array<std::string_view, 8> kVoid = {"area", "br",  "col",   "hr",
                                                          "img",  "wbr", "input", "source"};
    return std::find(kVoid.begin(), kVoid.end(), element) != kVoid.end();
}

// Matching is exact, and any unlisted type gets ".bin". For example, "image/jpeg" gives ".jpg",
// while "image/svg+xml" gives ".bin".
std::string extensionFor(const std::string& mime) {
    static const std::pair<const char*, const char*> kKnown[] = {
        {"image/png", ".png"},      {"image/jpeg", ".jpg"},      {"image/gif", ".gif"},
        {"image/webp", ".webp"},    {"application/pdf", ".pdf"}, {"text/plain", ".txt"},
        {"message/rfc822", ".eml"}, {"text/html", ".html.txt"}};
    for (const auto& [type, extension] : kKnown) {
        if (mime == type) {
            return extension;
        }
    }
    return ".bin";
}

struct Page {
    const EDAMNote& note;
    std::string out;

    // The resource whose MD5 is the hash, with its number (from 1).
    std::optional<std::pair<std::size_t, const EDAMResource*>>
    resource(const std::string& hash) const {
        if (!note.resources) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < note.resources->size(); ++i) {
            const auto& r = (*note.resources)[i];
            if (r.data && r.data->bodyHash && enlowercaseHexDigits(*r.data->bodyHash) == hash) {
                return std::pair(i + 1, &r);
            }
        }
        return std::nullopt;
    }

    // An empty `only` copies every attribute; otherwise only the listed names are copied. Each
    // value has its entities resolved, is escaped, and is written in double quotes. A value that
    // cannot be read is written as "".
    void attributes(xmlNodePtr node, std::initializer_list<const char*> only = {}) {
        for (xmlAttrPtr a = node->properties; a; a = a->next) {
            const std::string key = reinterpret_cast<const char*>(a->name);
            if (only.size() && std::find_if(only.begin(), only.end(), [&](const char* k) {
                                   return key == k;
                               }) == only.end()) {
                continue;
            }
            std::unique_ptr<xmlChar, decltype(xmlFree)> value(
                xmlNodeListGetString(node->doc, a->children, 1), xmlFree);
            out += " " + key + "=\"" +
                   foundation::xmlEscaped(value ? reinterpret_cast<const char*>(value.get()) : "") +
                   "\"";
        }
    }

    void media(xmlNodePtr node) {
        std::unique_ptr<xmlChar, decltype(xmlFree)> hash(xmlGetProp(node, BAD_CAST "hash"),
                                                         xmlFree);
        // Without a hash attribute, the search uses an empty string.
        const auto found = resource(hash ? reinterpret_cast<const char*>(hash.get()) : "");
        if (!found) {
            out += "<span class=\"missing\">[missing attachment]</span>";
            return;
        }
        const auto& [number, r] = *found;
        // Because the default is application/octet-stream, a resource with no MIME type maps to
        // ".bin". That matches writeNotePage, where "" also gives ".bin". For example, a JPEG
        // resource numbered 2 becomes src="resource-2.jpg".
        const std::string mime = r->mime.value_or("application/octet-stream");
        const std::string file = "resource-" + std::to_string(number) + extensionFor(mime);
        // SVG is excluded from img and shown as a link instead.
        if (mime.starts_with("image/") && mime != "image/svg+xml") {
            out += "<img src=\"" + file + "\"";
            // An empty alt is added only when the source element has none, so an existing alt is
            // copied by attributes.
            if (!xmlHasProp(node, BAD_CAST "alt")) {
                out += " alt=\"\"";
            }
            attributes(node, {"alt", "width", "height", "style", "align"});
            out += ">";
            return;
        }
        // The link text is the resource's file name, or otherwise the MIME type in words, and is
        // escaped either way.
        const std::string shown = r->attributes && r->attributes->fileName
                                      ? *r->attributes->fileName
                                      : "attachment (" + mime + ")";
        out += "<a href=\"" + file + "\">" + foundation::xmlEscaped(shown) + "</a>";
    }

    void walk(xmlNodePtr node) {
        // Each call walks a whole sibling list and recurses into children, so nesting depth
        // follows the document's depth.
        for (; node; node = node->next) {
            if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
                out += foundation::xmlEscaped(
                    reinterpret_cast<const char*>(node->content ? node->content : BAD_CAST ""));
                continue;
            }
            if (node->type == XML_ENTITY_REF_NODE) {
                // Entities of the definition (nbsp...) stand for their characters.
                const auto text = enmlEntityText(name(node));
                // An entity that enmlEntityText does not know produces no output.
                out += text ? foundation::xmlEscaped(*text) : std::string();
                continue;
            }
            // Comments, processing instructions and other node types produce no output.
            if (node->type != XML_ELEMENT_NODE) {
                continue;
            }
            const std::string element = name(node);
            if (element == "en-media") {
                media(node);
            } else if (element == "en-todo") {
                std::unique_ptr<xmlChar, decltype(xmlFree)> checked(
                    xmlGetProp(node, BAD_CAST "checked"), xmlFree);
                // Only the exact value "true" checks the box. The checkbox is disabled, so the
                // page cannot change it.
                const bool on =
                    checked && std::string(reinterpret_cast<const char*>(checked.get())) == "true";
                out += std::string("<input type=\"checkbox\" disabled=\"disabled\"") +
                       (on ? " checked=\"checked\"" : "") + "/>";
            } else if (element == "en-crypt") {
                // The encrypted children are not walked, so none of their text reaches the page.
                out += "<span class=\"encrypted\">[encrypted content]</span>";
            } else {
                // Written as HTML, which a browser reads it as: "<div/>" would
                // open a div that holds everything after it (an empty spacer
                // hid the rest of a note), so only void elements stand alone.
                out += "<" + element;
                attributes(node);
                out += ">";
                if (isVoid(element)) {
                    continue;
                }
                walk(node->children);
                out += "</" + element + ">";
            }
        }
    }
};

} // namespace

std::optional<Guid> noteGuidOfLink(const std::string& link) {
    const std::string prefix = "evernote:///view/";
    if (!link.starts_with(prefix)) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    std::size_t start = prefix.size();
    while (start < link.size()) {
        const std::size_t slash = link.find('/', start);
        // When there is no further slash, substr with npos takes the rest of the link.
        parts.push_back(link.substr(start, slash == std::string::npos ? slash : slash - start));
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    // Fewer than three segments, or an empty third segment, means there is no GUID.
    if (parts.size() < 3 || parts[2].empty()) {
        return std::nullopt;
    }
    return parts[2];
}

std::string notePageHTML(const EDAMNote& note) {
    Page page{note, {}};
    const std::string& content = note.content.value_or("");
    // Network access is off and parser messages are suppressed; a failed parse leaves `doc` empty.
    foundation::XmlDocument doc(
        xmlReadMemory(content.data(), static_cast<int>(content.size()), nullptr, "UTF-8",
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    const std::string title = foundation::xmlEscaped(note.title.value_or(""));
    // The policy blocks scripts and any remote loads. Images may come only from the page's own
    // origin, and styles only from inline markup.
    page.out = "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
               "<meta charset=\"utf-8\"/>"
               "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
               "img-src 'self'; style-src 'unsafe-inline'\"/>"
               "<title>" +
               title + "</title></head>\n";
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    // Content that does not parse, or whose root is not en-note, gets a fixed page that says so,
    // still under the note's title.
    if (!root || name(root) != "en-note") {
        page.out += "<body><p>This note's content could not be read.</p></body></html>\n";
        return page.out;
    }
    page.out += "<body";
    // Only these presentational attributes are carried from en-note onto body.
    page.attributes(root, {"style", "title", "lang", "dir", "bgcolor", "text"});
    page.out += ">";
    page.walk(root->children);
    page.out += "</body></html>\n";
    return page.out;
}

std::optional<foundation::fs::path>
writeNotePage(const EDAMNote& note, const foundation::fs::path& base, std::string* error) {
    std::string pattern = (base / "quillbox-note-XXXXXX").string();
    // mkdtemp replaces the Xs in place and creates the folder with mode 0700.
    if (!mkdtemp(pattern.data())) {
        if (error) {
            *error = "cannot make a folder under " + base.string();
        }
        return std::nullopt;
    }
    const foundation::fs::path folder(pattern);
    const auto write = [&](const foundation::fs::path& path, const void* bytes, std::size_t size) {
        // O_EXCL and O_NOFOLLOW refuse any path that already exists, including a symlink. Files
        // are created with mode 0600.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        const auto* p = static_cast<const char*>(bytes);
        std::size_t done = 0;
        // Short writes continue from where they stopped; a write that returns 0 or less fails the
        // whole file.
        while (done < size) {
            const ssize_t n = ::write(fd, p + done, size - done);
            if (n <= 0) {
                ::close(fd);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return ::close(fd) == 0;
    };
    if (note.resources) {
        for (std::size_t i = 0; i < note.resources->size(); ++i) {
            const auto& r = (*note.resources)[i];
            // A resource without a body is written as an empty file, so its link still finds a
            // file.
            const objc::Data& body = r.data && r.data->body ? **r.data->body : objc::Data{};
            const auto file =
                folder / ("resource-" + std::to_string(i + 1) + extensionFor(r.mime.value_or("")));
            if (!write(file, body.data(), body.size())) {
                if (error) {
                    *error = "cannot write " + file.string();
                }
                // Files written before the failure are left in the folder.
                return std::nullopt;
            }
        }
    }
    // The page is written last, after every resource file it links to.
    const std::string html = notePageHTML(note);
    const auto page = folder / "note.html";
    if (!write(page, html.data(), html.size())) {
        if (error) {
            *error = "cannot write " + page.string();
        }
        return std::nullopt;
    }
    // The returned path is that of note.html; its resource files are siblings in the same folder.
    return page;
}

} // namespace evernote
