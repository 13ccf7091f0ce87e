#pragma once

// Where the plug-in's resources (DTDs, entity sets) are read from.

#include <filesystem>
#include <optional>
#include <string>

namespace ENResources {

// The plug-in's resource folder: the one set last, else $QUILLBOX_RESOURCES,
// else the Resources folder of the source tree the program was built from.
[[nodiscard]] std::filesystem::path resourceDirectory();
void setResourceDirectory(std::filesystem::path directory);

// "name.type" inside the resource folder, when such a file exists there.
[[nodiscard]] std::optional<std::filesystem::path> pathForResource(const std::string& name,
                                                                   const std::string& type);

} // namespace ENResources
