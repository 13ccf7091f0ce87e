#include "HVQuillboxCaptureFiles.h"

#include "ENHTMLInputFilter.h"

#include "foundation/Text.h"
#include "foundation/XmlHandles.h"

#include <libxml/HTMLparser.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <set>
#include <vector>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr const char* kReservedName = "Original Email.eml";

// Cuts UTF-8 text to at most n bytes at a character boundary.
std::string cutAt(std::string_view text, std::size_t n) {
    if (text.size() <= n) {
        return std::string(text);
    }
    std::size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(text.substr(0, end));
}

// The converter reads the saved document as HTML again: an empty element
// that is not void gets an end tag, as "<span/>" would open a span there that
// never ends.
// The line that introduces a quoted e-mail ("On Tue, 3 Jun 2025, Ann
// wrote:"), in the languages mail clients write it in: short, ending in a
// colon, with the verb.
bool isAttribution(xmlNode* node) {
    std::unique_ptr<xmlChar, decltype(xmlFree)> content(xmlNodeGetContent(node), xmlFree);
    std::string text = content ? reinterpret_cast<const char*>(content.get()) : "";
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    if (text.empty() || text.size() > 400 || text.back() != ':') {
        return false;
    }
    static const char* const kVerbs[] = {
        "wrote",         "schrieb",      "a \u00e9crit",
        "escribi\u00f3", "scritto",      "schreef",
        "skrev",         "napisa\u0142", "\u043d\u0430\u043f\u0438\u0441\u0430\u043b"};
    const std::string lowered = foundation::asciiLowercase(text);
    return std::any_of(std::begin(kVerbs), std::end(kVerbs),
                       [&](const char* verb) { return lowered.find(verb) != std::string::npos; });
}

// The attribution just before a quote (blank text and line breaks between
// them skipped), or null.
xmlNode* attributionBefore(xmlNode* quote) {
    for (xmlNode* node = quote->prev; node; node = node->prev) {
        if (node->type == XML_TEXT_NODE) {
            std::unique_ptr<xmlChar, decltype(xmlFree)> text(xmlNodeGetContent(node), xmlFree);
            const std::string_view words = text ? reinterpret_cast<const char*>(text.get()) : "";
            if (words.find_first_not_of(" \t\r\n") == std::string_view::npos) {
                continue;
            }
            return isAttribution(node) ? node : nullptr;
        }
        if (node->type == XML_ELEMENT_NODE) {
            if (xmlStrcasecmp(node->name, BAD_CAST "br") == 0) {
                continue;
            }
            return isAttribution(node) ? node : nullptr;
        }
    }
    return nullptr;
}

void readableAsHTMLAgain(xmlNode* root) {
    static const std::set<std::string_view> kVoid = {
        "area", "base",  "br",     "col",   "embed", "hr",       "img",   "input",  "link",
        "meta", "param", "source", "track", "wbr",   "basefont", "frame", "isindex"};
    std::vector<xmlNode*> pending{root};
    while (!pending.empty()) {
        xmlNode* node = pending.back();
        pending.pop_back();
        if (!node || node->type != XML_ELEMENT_NODE) {
            continue;
        }
        for (xmlNode* child = node->children; child; child = child->next) {
            pending.push_back(child);
        }
        const std::string_view name = reinterpret_cast<const char*>(node->name);
        if (!node->children && !kVoid.contains(name)) {
            xmlAddChild(node, xmlNewText(reinterpret_cast<const xmlChar*>("")));
        }
    }
}

// Office's prefixed tags (<o:p>, </o:p>, <v:shape ...>) left out, their
// content kept: the document parser would keep <o:p> as a bare <p> and make
// paragraphs of it, where the converter drops such elements.
std::string withoutPrefixedTags(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t at = 0;
    while (at < html.size()) {
        const std::size_t open = html.find('<', at);
        if (open == std::string_view::npos) {
            break;
        }
        std::size_t name = open + 1 + (open + 1 < html.size() && html[open + 1] == '/');
        std::size_t end = name;
        while (end < html.size() && std::isalnum(static_cast<unsigned char>(html[end]))) {
            ++end;
        }
        if (end == name || end >= html.size() || html[end] != ':') {
            out.append(html.substr(at, open + 1 - at));
            at = open + 1;
            continue;
        }
        // The tag's end, past quoted attribute values.
        char quote = 0;
        std::size_t close = end;
        for (; close < html.size(); ++close) {
            const char c = html[close];
            if (quote) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        out.append(html.substr(at, open - at));
        at = close == html.size() ? close : close + 1;
    }
    out.append(html.substr(std::min(at, html.size())));
    return out;
}

} // namespace

foundation::fs::path HVQBNextAvailableFilePath(const foundation::fs::path& path) {
    std::error_code ec;
    if (!foundation::fs::exists(foundation::fs::symlink_status(path, ec))) {
        return path;
    }
    foundation::fs::path stem = path;
    stem.replace_extension();
    std::string extension = path.extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    foundation::fs::path candidate;
    for (long i = 1; i < 999; ++i) {
        candidate = stem.string() + "-" + std::to_string(i) + "." + extension;
        if (!foundation::fs::exists(foundation::fs::symlink_status(candidate, ec))) {
            return candidate;
        }
    }
    return candidate;
}

std::string HVQBSafeAttachmentName(std::string_view name) {
    std::string text = foundation::utf8OrWindows1252(name);
    // The last component, whichever separator the sender's system used.
    if (const auto slash = text.find_last_of("/\\"); slash != std::string::npos) {
        text.erase(0, slash + 1);
    }
    // Control and format characters removed: terminalSafe marks them with a
    // backslash, which a name never needs.
    std::string clean;
    const std::string marked = foundation::terminalSafe(text);
    for (std::size_t i = 0; i < marked.size();) {
        if (marked[i] == '\\' && i + 1 < marked.size() &&
            (marked[i + 1] == 'x' || marked[i + 1] == 'u')) {
            i = marked[i + 1] == 'x' ? i + 4 : marked.find('}', i) + 1;
            continue;
        }
        clean += marked[i++];
    }
    const auto first = clean.find_first_not_of(' ');
    clean = first == std::string::npos ? std::string() : clean.substr(first);
    while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) {
        clean.pop_back(); // "..", "name." and trailing spaces
    }
    if (clean.empty() || clean == ".") {
        clean = "attachment";
    }
    if (clean.size() > kMaxNameBytes) {
        const foundation::fs::path asPath(clean);
        const std::string extension = cutAt(asPath.extension().string(), 20);
        clean = cutAt(clean.substr(0, clean.size() - asPath.extension().string().size()),
                      kMaxNameBytes - extension.size()) +
                extension;
    }
    if (clean == kReservedName) {
        clean = "Original Email-attachment.eml";
    }
    return clean;
}

std::optional<foundation::fs::path> HVQBSaveAttachment(const foundation::fs::path& folder,
                                                       std::string_view name,
                                                       std::string_view bytes, std::string* error,
                                                       HVQBTakenNames* taken) {
    return HVQBSaveAttachmentWith(
        folder, name,
        [bytes](int fd, const foundation::fs::path&, std::string* why) {
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    *why = n < 0 ? std::strerror(errno) : "nothing was written";
                    return false;
                }
                done += static_cast<std::size_t>(n);
            }
            return true;
        },
        error, taken);
}

std::optional<foundation::fs::path> HVQBSaveAttachmentWith(
    const foundation::fs::path& folder, std::string_view name,
    const std::function<bool(int fd, const foundation::fs::path& path, std::string* why)>& fill,
    std::string* error, HVQBTakenNames* taken) {
    const std::string safe = HVQBSafeAttachmentName(name);
    const foundation::fs::path wanted = folder / safe;
    const std::string stem = wanted.stem().string();
    const std::string extension = wanted.extension().string();
    // Numbering starts after the last number this folder handed out for the
    // name; an exclusive creation that finds the name taken tries the next.
    std::uint64_t number = taken ? (*taken)[safe] : 0;
    for (;; ++number) {
        const foundation::fs::path path =
            number == 0 ? wanted : folder / (stem + "-" + std::to_string(number) + extension);
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (taken) {
            (*taken)[safe] = number + 1;
        }
        if (fd < 0) {
            if (error) {
                *error = "cannot create " + path.string() + ": " + std::strerror(errno);
            }
            return std::nullopt;
        }
        std::string why;
        bool ok = fill(fd, path, &why);
        if (::close(fd) != 0 && ok) {
            ok = false;
            why = std::strerror(errno);
        }
        if (!ok) {
            ::unlink(path.c_str());
            if (error) {
                *error = "cannot write " + path.string() + (why.empty() ? "" : ": " + why);
            }
            return std::nullopt;
        }
        return path;
    }
}

std::optional<std::string> HVQBHTMLForDocument(std::string_view html, bool includeCompleteEmail) {
    struct ContextFree {
        void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
    };
    struct ObjectFree {
        void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
    };
    if (html.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::nullopt;
    }
    // Mended as the converter mends its input (Outlook's conditional markers
    // dropped, bad bytes repaired), so that a note made from the shown e-mail
    // is the note made from its body part.
    ENHTMLInputFilter filter;
    std::string mended(filter.filter(html));
    mended += filter.finish();
    mended = withoutPrefixedTags(mended);
    foundation::XmlDocument document(htmlReadMemory(
        mended.data(), static_cast<int>(mended.size()), nullptr, "UTF-8",
        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
    if (!document || !xmlDocGetRootElement(document.get())) {
        return std::nullopt;
    }
    std::unique_ptr<xmlXPathContext, ContextFree> context(xmlXPathNewContext(document.get()));
    if (!context) {
        return std::nullopt;
    }
    // Quotes go with the line that introduces them, which would otherwise
    // be left alone above nothing.
    auto detach = [&](const char* expression, bool withAttributions = false) {
        std::unique_ptr<xmlXPathObject, ObjectFree> found(
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), context.get()));
        if (!found || !found->nodesetval) {
            return;
        }
        xmlNodeSet* nodes = found->nodesetval;
        std::vector<xmlNode*> gone(nodes->nodeTab, nodes->nodeTab + nodes->nodeNr);
        if (withAttributions) {
            for (int i = 0; i < nodes->nodeNr; ++i) {
                if (xmlNode* line = attributionBefore(nodes->nodeTab[i]);
                    line && std::find(gone.begin(), gone.end(), line) == gone.end()) {
                    gone.push_back(line);
                }
            }
        }
        // All unlinked first: a match inside another match is then its own
        // tree, and each is freed once.
        for (xmlNode* node : gone) {
            xmlUnlinkNode(node);
        }
        for (xmlNode* node : gone) {
            xmlFreeNode(node);
        }
        for (int i = 0; i < nodes->nodeNr; ++i) {
            nodes->nodeTab[i] = nullptr;
        }
        nodes->nodeNr = 0;
    };
    // The e-mail's styles are its looks: they go, wherever they stood, to a
    // head of their own put back after writing (written as XML, their
    // selectors' ">" would be escaped into something else).
    std::string styles;
    {
        std::unique_ptr<xmlXPathObject, ObjectFree> found(
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("//style"), context.get()));
        for (int i = 0; found && found->nodesetval && i < found->nodesetval->nodeNr; ++i) {
            xmlNode* style = found->nodesetval->nodeTab[i];
            xmlChar* text = xmlNodeGetContent(style);
            std::string css = text ? reinterpret_cast<const char*>(text) : "";
            xmlFree(text);
            // Nothing in it may end the element early.
            for (std::size_t at;
                 (at = foundation::asciiLowercase(css).find("</style")) != std::string::npos;) {
                css.erase(at, 2);
            }
            styles += "<style";
            if (xmlChar* media = xmlGetProp(style, reinterpret_cast<const xmlChar*>("media"))) {
                std::string escaped;
                foundation::appendXmlEscaped(escaped, reinterpret_cast<const char*>(media), false);
                styles += " media=\"" + escaped + "\"";
                xmlFree(media);
            }
            styles += ">" + css + "</style>";
        }
    }
    detach("//style");
    detach("//head");
    if (!includeCompleteEmail) {
        detach("//div[@class='AppleOriginalContents']");
        detach("//blockquote[@type='cite']", true);
    }
    detach("//comment()");
    readableAsHTMLAgain(xmlDocGetRootElement(document.get()));

    struct BufferFree {
        void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
    };
    std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
    xmlSaveCtxt* save = buffer ? xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_AS_XML) : nullptr;
    if (!save) {
        return std::nullopt;
    }
    const bool saved = xmlSaveDoc(save, document.get()) >= 0;
    xmlSaveClose(save);
    if (!saved) {
        return std::nullopt;
    }
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                    static_cast<std::size_t>(xmlBufferLength(buffer.get())));
    if (!styles.empty()) {
        if (const std::size_t html = out.find("<html"); html != std::string::npos) {
            if (const std::size_t end = out.find('>', html); end != std::string::npos) {
                out.insert(end + 1, "<head>" + styles + "</head>");
            }
        }
    }
    for (std::size_t at = out.find("\u00a0"); at != std::string::npos;
         at = out.find("\u00a0", at + 6)) {
        out.replace(at, 2, "&nbsp;");
    }
    return out;
}
