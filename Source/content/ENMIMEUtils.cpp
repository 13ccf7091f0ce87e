/*
 * Maps between MIME types, file-name extensions and uniform type identifiers. Each lookup first
 * checks a short fixed table of the note service's media types and then asks the platform's
 * uniform type database through an identifier. An empty string from the database is treated like
 * no answer, so callers never receive "" as a result.
 */
#include "ENMIMEUtils.h"

#include "evernote/EDAMLimitsConstants.h"
#include "foundation/UniformTypes.h"

#include <filesystem>
#include <utility>

using namespace evernote;
namespace UT = foundation::UniformTypes;

namespace {

// An empty answer from the type database counts as none.
std::optional<std::string> nonEmpty(std::optional<std::string> s) {
    // Both an absent answer and an empty string become nullopt; a non-empty answer is moved
    // through unchanged.
    return s && !s->empty() ? std::move(s) : std::nullopt;
}

} // namespace

std::optional<std::string> ENMIMEUtils::fileExtensionForMIMEType(const std::string& mimeType) {
    // These are checked before the type database so the service's own types always get the same
    // extension. "image/x-png" and the ink type both give "png".
    static const std::pair<const char*, const char*> kFixed[] = {
        {EDAM_MIME_TYPE_GIF, "gif"}, {EDAM_MIME_TYPE_JPEG, "jpg"},      {EDAM_MIME_TYPE_PNG, "png"},
        {"image/x-png", "png"},      {EDAM_MIME_TYPE_WAV, "wav"},       {EDAM_MIME_TYPE_MP3, "mp3"},
        {EDAM_MIME_TYPE_AMR, "amr"}, {EDAM_MIME_TYPE_MP4_VIDEO, "mp4"}, {EDAM_MIME_TYPE_INK, "png"},
        {EDAM_MIME_TYPE_PDF, "pdf"},
    };
    for (const auto& [mime, extension] : kFixed) {
        if (mimeType == mime) {
            return extension;
        }
    }
    // The MIME type is turned into an identifier, and that identifier into its preferred
    // extension. If either step gives nothing or "", the result is nullopt.
    const auto uti = nonEmpty(UT::preferredIdentifierForTag(UT::TagClass::MIMEType, mimeType));
    return uti ? nonEmpty(UT::preferredTagWithClass(*uti, UT::TagClass::FilenameExtension))
               : std::nullopt;
}

std::optional<std::string> ENMIMEUtils::determineMIMETypeForFile(const std::string& path) {
    // path("a/b.JPG").extension() gives ".JPG", so the dot is erased to leave "JPG". A name with
    // no extension keeps "" and goes on to the database lookup.
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    static const std::pair<const char*, const char*> kFixed[] = {
        {"gif", EDAM_MIME_TYPE_GIF},       {"jpg", EDAM_MIME_TYPE_JPEG},
        {"png", EDAM_MIME_TYPE_PNG},       {"wav", EDAM_MIME_TYPE_WAV},
        {"mp3", EDAM_MIME_TYPE_MP3},       {"amr", EDAM_MIME_TYPE_AMR},
        {"mp4", EDAM_MIME_TYPE_MP4_VIDEO}, {"pdf", EDAM_MIME_TYPE_PDF},
    };
    // The match is case-sensitive: "jpg" hits the table, but "JPG" falls through to the type
    // database.
    for (const auto& [fixed, mime] : kFixed) {
        if (extension == fixed) {
            return mime;
        }
    }
    const auto uti =
        nonEmpty(UT::preferredIdentifierForTag(UT::TagClass::FilenameExtension, extension));
    return uti ? nonEmpty(UT::preferredTagWithClass(*uti, UT::TagClass::MIMEType)) : std::nullopt;
}

std::optional<std::string> ENMIMEUtils::mimeTypeForUTI(const std::string& uti) {
    // The database answer wins. The two fixed answers below are used only when it has none.
    if (auto mime = nonEmpty(UT::preferredTagWithClass(uti, UT::TagClass::MIMEType))) {
        return mime;
    }
    if (uti == "public.jpeg") {
        return "image/jpeg";
    }
    if (uti == "public.png") {
        return "image/png";
    }
    return std::nullopt;
}
