#pragma once

// Maps between MIME types, file-name extensions and uniform type identifiers,
// with fixed answers for the media types the note service names. Nothing in
// the product asks for an extension by MIME type or a MIME type by uniform
// type identifier; those two stay as tested utilities.

#include <optional>
#include <string>

class ENMIMEUtils {
public:
    // The extension (without the dot) for the MIME type, or nothing.
    [[nodiscard]] static std::optional<std::string>
    fileExtensionForMIMEType(const std::string& mimeType);
    // The MIME type for the file's extension, or nothing.
    [[nodiscard]] static std::optional<std::string>
    determineMIMETypeForFile(const std::string& path);
    // The MIME type of a uniform type identifier, or nothing.
    [[nodiscard]] static std::optional<std::string> mimeTypeForUTI(const std::string& uti);
};
