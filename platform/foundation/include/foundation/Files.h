#pragma once

// Files and folders: the data home, the private temporary directory, and
// atomic writes (temporary file in the same folder, fsync, rename).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace foundation {

namespace fs = std::filesystem;

// $QUILLBOX_HOME, else $XDG_DATA_HOME/quillbox, else ~/.local/share/quillbox.
[[nodiscard]] fs::path quillboxHome();
// The host's Library folder inside the data home.
[[nodiscard]] fs::path libraryDirectory();

// A private per-user folder under $TMPDIR (or /tmp), created 0700 on first
// use. A folder of that name that is not ours and private is never used.
[[nodiscard]] fs::path temporaryDirectory();
// The folder temporaryDirectory() would take under base: "quillbox-<uid>",
// or a fresh "quillbox-<uid>-XXXXXX" when that name is held by a link, by
// another user or with wider permissions. Empty when neither can be made.
[[nodiscard]] fs::path privateFolderUnder(const fs::path& base);

[[nodiscard]] bool fileExists(const fs::path& path);
[[nodiscard]] bool directoryExists(const fs::path& path);

// The whole file, or nothing with the reason in *error.
[[nodiscard]] std::optional<std::string> readFile(const fs::path& path,
                                                  std::string* error = nullptr);
// The same as bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> readFileBytes(const fs::path& path,
                                                                     std::string* error = nullptr);

// Creates the folder and its missing parents with the given mode.
bool createDirectories(const fs::path& path, mode_t mode, std::string* error = nullptr);

// Removes the hidden copies (".NAME.XXXXXX") that writeFileAtomically left
// beside the file when a process died half-way, once older than the age in
// seconds (a younger one may be another process's save in progress).
void removeAtomicWriteLeftovers(const fs::path& path, double age);

// Replaces the file's contents all at once: readers see the old file or the
// new one, never a mix, even if the process dies half-way. The parent folder
// must exist. False with the reason in *error when it could not.
bool writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode,
                         std::string* error = nullptr);

// The same with the contents written by fill into the open file, a piece at
// a time (false with the reason in its *error leaves the old file as it was).
// A scratch file (in a private temporary folder, gone after use): written in
// place and not synced to disk, so many small ones cost little; a file left
// half-written by a failure is removed. Refuses to follow a link at path.
bool writeScratchFileWith(const fs::path& path, mode_t mode,
                          const std::function<bool(int fd, std::string* error)>& fill,
                          std::string* error = nullptr);

// Every byte to the descriptor, through short writes and interruptions.
bool writeAll(int fd, std::string_view bytes, std::string* error = nullptr);

bool writeFileAtomicallyWith(const fs::path& path, mode_t mode,
                             const std::function<bool(int fd, std::string* error)>& fill,
                             std::string* error = nullptr);

// Called with the temporary file's path after it is written and synced and
// before the rename; lets a test end the process at the worst moment.
void setAtomicWriteHookForTesting(std::function<void(const fs::path& temporary)> hook);

} // namespace foundation
