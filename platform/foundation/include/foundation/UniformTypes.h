#pragma once

// The platform's type database: uniform type identifiers with their MIME
// types and file-name extensions. A small table of well-known identifiers
// comes first; the system's shared MIME table (/etc/mime.types) adds every
// other type it lists. Tags compare without regard to case.

#include <optional>
#include <string>
#include <string_view>

namespace foundation::UniformTypes {

enum class TagClass { MIMEType, FilenameExtension };

// The identifier of the type that carries the tag. A tag the database does
// not know still gets an identifier (a dynamic one, "dyn.…") that carries
// only that tag, as on the original platform. Nothing for an empty tag.
[[nodiscard]] std::optional<std::string> preferredIdentifierForTag(TagClass tagClass,
                                                                   std::string_view tag);

// The type's preferred tag of that class; nothing when it has none.
[[nodiscard]] std::optional<std::string> preferredTagWithClass(std::string_view identifier,
                                                               TagClass tagClass);

// The two lookups chained: extension -> MIME type and back.
[[nodiscard]] std::optional<std::string> mimeTypeForFilenameExtension(std::string_view extension);
[[nodiscard]] std::optional<std::string> filenameExtensionForMIMEType(std::string_view mimeType);

} // namespace foundation::UniformTypes
