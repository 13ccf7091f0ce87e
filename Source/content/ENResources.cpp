/*
 * Resolves the folder resources are read from and finds files inside it. A folder set by
 * setResourceDirectory, kept under a lock, wins over $QUILLBOX_RESOURCES, which wins over the
 * build-time default. pathForResource answers only for a regular file directly inside that folder.
 */
#include "ENResources.h"

#include <cstdlib>
#include <mutex>

#ifndef QUILLBOX_SOURCE_RESOURCES
#define QUILLBOX_SOURCE_RESOURCES "Resources"
#endif

namespace ENResources {

namespace {

std::mutex gLock;
std::filesystem::path gDirectory;

} // namespace

std::filesystem::path resourceDirectory() {
    std::lock_guard lock(gLock);
    if (!gDirectory.empty()) {
        return gDirectory;
    }
    if (const char* env = std::getenv("QUILLBOX_RESOURCES"); env && *env) {
        return env;
    }
    return QUILLBOX_SOURCE_RESOURCES;
}

void setResourceDirectory(std::filesystem::path directory) {
    std::lock_guard lock(gLock);
    gDirectory = std::move(directory);
}

std::optional<std::filesystem::path> pathForResource(const std::string& name,
                                                     const std::string& type) {
    const std::string file = type.empty() ? name : name + "." + type;
    // A slash, "." or ".." would name something outside the folder, so such names are refused
    // before the file system is touched; an empty type uses the name as it is.
    if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..") {
        return std::nullopt;
    }
    const auto path = resourceDirectory() / file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    return path;
}

} // namespace ENResources
