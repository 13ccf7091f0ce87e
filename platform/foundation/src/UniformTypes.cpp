/*
 * Maps between type identifiers, MIME types and filename extensions. One process-wide table is
 * built on first use, first from the built-in list and then from the system MIME table. Each tag
 * belongs to one type, and the first type to claim it keeps it, so built-in entries win. Tags that
 * are not in the table get a dynamic identifier made from the lowercased tag, and
 * preferredTagWithClass turns such an identifier back into its tag. Tags are lowercased before
 * lookup; identifiers are matched as given.
 */
#include "foundation/UniformTypes.h"

#include "foundation/Files.h"
#include "foundation/Log.h"

#include "foundation/Text.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace foundation::UniformTypes {

namespace {

// Tags are kept with the preferred one first. The index maps refer to entries by their position in
// the database's vector.
struct Type {
    std::string identifier;
    std::vector<std::string> mimeTypes;
    std::vector<std::string> extensions;
};

// Identifiers the plug-in or its users may name; each lists its preferred
// MIME type and extension first.
const Type kWellKnown[] = {
    {"public.jpeg", {"image/jpeg", "image/jpg", "image/pjpeg"}, {"jpeg", "jpg", "jpe"}},
    {"public.png", {"image/png", "image/x-png"}, {"png"}},
    {"com.compuserve.gif", {"image/gif"}, {"gif"}},
    {"public.tiff", {"image/tiff"}, {"tiff", "tif"}},
    {"com.microsoft.bmp", {"image/bmp"}, {"bmp"}},
    {"public.svg-image", {"image/svg+xml"}, {"svg"}},
    {"public.heic", {"image/heic"}, {"heic"}},
    {"com.adobe.pdf", {"application/pdf"}, {"pdf"}},
    {"public.plain-text", {"text/plain"}, {"txt", "text"}},
    {"public.html", {"text/html"}, {"html", "htm"}},
    {"public.xml", {"application/xml", "text/xml"}, {"xml"}},
    {"public.rtf", {"text/rtf", "application/rtf"}, {"rtf"}},
    {"public.comma-separated-values-text", {"text/csv"}, {"csv"}},
    {"public.vcard", {"text/vcard", "text/x-vcard"}, {"vcf"}},
    {"com.apple.ical.ics", {"text/calendar"}, {"ics"}},
    {"com.apple.mail.email", {"message/rfc822"}, {"eml"}},
    {"public.mp3", {"audio/mpeg", "audio/mp3"}, {"mp3"}},
    {"com.microsoft.waveform-audio", {"audio/wav", "audio/x-wav", "audio/vnd.wave"}, {"wav"}},
    {"org.3gpp.adaptive-multi-rate-audio", {"audio/amr"}, {"amr"}},
    {"public.mpeg-4", {"video/mp4"}, {"mp4"}},
    {"com.apple.quicktime-movie", {"video/quicktime"}, {"mov", "qt"}},
    {"public.zip-archive", {"application/zip"}, {"zip"}},
    {"com.microsoft.word.doc", {"application/msword"}, {"doc"}},
    {"org.openxmlformats.wordprocessingml.document",
     {"application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
     {"docx"}},
    {"com.microsoft.excel.xls", {"application/vnd.ms-excel"}, {"xls"}},
    {"org.openxmlformats.spreadsheetml.sheet",
     {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
     {"xlsx"}},
};

constexpr const char* kSharedMimeTable = "/etc/mime.types";

// For example, MIMEType with "image/x-foo" gives "dyn.mime-type.image/x-foo". An empty tag gives
// the bare prefix, which preferredTagWithClass uses to strip it.
std::string dynamicIdentifier(TagClass tagClass, const std::string& tag) {
    return (tagClass == TagClass::MIMEType ? "dyn.mime-type." : "dyn.filename-extension.") + tag;
}

class Database {
public:
    // Built on the first call, with thread-safe static initialisation, and only read after that.
    // The pointers handed out therefore stay valid.
    static const Database& shared() {
        static Database db;
        return db;
    }

    // The tag must already be lowercase, because the indexes hold lowercased table tags.
    const Type* byTag(TagClass tagClass, const std::string& tag) const {
        const auto& index = tagClass == TagClass::MIMEType ? byMime_ : byExtension_;
        auto it = index.find(tag);
        return it == index.end() ? nullptr : &types_[it->second];
    }
    const Type* byIdentifier(std::string_view identifier) const {
        auto it = byIdentifier_.find(std::string(identifier));
        return it == byIdentifier_.end() ? nullptr : &types_[it->second];
    }

private:
    // Built-in types are added first so they keep their identifiers and preferred tags. A table
    // line such as "image/png png" that names a MIME type already known only adds new extensions
    // to the existing type.
    Database() {
        for (const Type& t : kWellKnown) {
            add(t);
        }
        std::string problem;
        const auto table = readFile(kSharedMimeTable, &problem);
        if (!table) {
            NSLog("UniformTypes: no shared MIME table (" + problem +
                  "); using built-in types only");
            return;
        }
        std::istringstream lines(*table);
        std::string line;
        while (std::getline(lines, line)) {
            // Blank lines and lines starting with '#' are skipped. A line of only whitespace reads
            // an empty MIME type and is skipped below.
            if (line.empty() || line[0] == '#') {
                continue;
            }
            std::istringstream words(line);
            std::string mime;
            words >> mime;
            Type t{"dyn.mime-type." + foundation::asciiLowercase(mime),
                   {foundation::asciiLowercase(mime)},
                   {}};
            for (std::string ext; words >> ext;) {
                t.extensions.push_back(foundation::asciiLowercase(ext));
            }
            if (!mime.empty()) {
                add(t);
            }
        }
    }

    // A type whose MIME type is known already only adds its extensions.
    void add(const Type& t) {
        // The first MIME type decides between merging into a known type and adding a new one at
        // the end. A tag another type already holds stays with that type and is not listed in this
        // one. An identifier already indexed keeps its first entry.
        std::size_t index = types_.size();
        if (auto known = byMime_.find(t.mimeTypes.front()); known != byMime_.end()) {
            index = known->second;
        } else {
            types_.push_back(Type{t.identifier, {}, {}});
            byIdentifier_.emplace(t.identifier, index);
        }
        Type& target = types_[index];
        for (const auto& mime : t.mimeTypes) {
            if (byMime_.emplace(mime, index).second) {
                target.mimeTypes.push_back(mime);
            }
        }
        for (const auto& ext : t.extensions) {
            if (byExtension_.emplace(ext, index).second) {
                target.extensions.push_back(ext);
            }
        }
    }

    std::vector<Type> types_;
    std::map<std::string, std::size_t> byMime_, byExtension_, byIdentifier_;
};

} // namespace

// "JPG" is lowercased to "jpg" and found as public.jpeg. An unknown "XYZ" gives
// "dyn.filename-extension.xyz". An empty tag gives nothing.
std::optional<std::string> preferredIdentifierForTag(TagClass tagClass, std::string_view tag) {
    if (tag.empty()) {
        return std::nullopt;
    }
    const std::string key = foundation::asciiLowercase(tag);
    if (const Type* t = Database::shared().byTag(tagClass, key)) {
        return t->identifier;
    }
    return dynamicIdentifier(tagClass, key);
}

// A known type gives its first tag of the class, or nothing if it has none, such as a table type
// listed without extensions. Any other identifier must carry the dynamic prefix of the same class
// with something after it. So "dyn.filename-extension.xyz" asked for a MIME type gives nothing.
std::optional<std::string> preferredTagWithClass(std::string_view identifier, TagClass tagClass) {
    if (const Type* t = Database::shared().byIdentifier(identifier)) {
        const auto& tags = tagClass == TagClass::MIMEType ? t->mimeTypes : t->extensions;
        if (!tags.empty()) {
            return tags.front();
        }
        return std::nullopt;
    }
    const std::string prefix = dynamicIdentifier(tagClass, "");
    if (identifier.starts_with(prefix) && identifier.size() > prefix.size()) {
        return std::string(identifier.substr(prefix.size()));
    }
    return std::nullopt;
}

// "JPE" gives public.jpeg and then "image/jpeg". An unknown extension's dynamic identifier has no
// MIME prefix, so the result is nothing.
std::optional<std::string> mimeTypeForFilenameExtension(std::string_view extension) {
    const auto id = preferredIdentifierForTag(TagClass::FilenameExtension, extension);
    return id ? preferredTagWithClass(*id, TagClass::MIMEType) : std::nullopt;
}

std::optional<std::string> filenameExtensionForMIMEType(std::string_view mimeType) {
    const auto id = preferredIdentifierForTag(TagClass::MIMEType, mimeType);
    return id ? preferredTagWithClass(*id, TagClass::FilenameExtension) : std::nullopt;
}

} // namespace foundation::UniformTypes
