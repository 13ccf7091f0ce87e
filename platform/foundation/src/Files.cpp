/*
 * Finds the data, library and private temporary folders from environment variables, and reads and
 * writes files with POSIX calls. A read fills one buffer sized from the file. A write goes either
 * straight to a named scratch file or atomically. An atomic write fills a hidden mkstemp file
 * beside the target, syncs it, renames it over the target, then syncs the folder.
 * removeAtomicWriteLeftovers deletes old hidden files left by such writes. A process-wide hook
 * runs between closing the temporary file and the rename.
 */
#include "foundation/Files.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {

namespace {

// An unset variable and an empty one both give the fallback.
std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// Callers pass null when they do not want the message.
void setError(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
}

// Must be called before anything else can change errno.
std::string errnoText(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// A function-local static, so the hook exists on first use whatever the order of static
// initialization.
std::function<void(const fs::path&)>& writeHook() {
    static std::function<void(const fs::path&)> hook;
    return hook;
}

// True when the folder is a real directory (not a link) of ours that nobody
// else can enter.
bool isPrivateDirectory(const fs::path& path) {
    // lstat rather than stat, so a symbolic link to a directory fails the test; a zero mode & 077
    // means no group or other permission.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

} // namespace

// Order of precedence: QUILLBOX_HOME as it is, then XDG_DATA_HOME/quillbox, then
// HOME/.local/share/quillbox, with /tmp in place of an unset HOME.
fs::path quillboxHome() {
    if (const char* home = std::getenv("QUILLBOX_HOME"); home && *home) {
        return fs::path(home);
    }
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return fs::path(xdg) / "quillbox";
    }
    return fs::path(envOr("HOME", "/tmp")) / ".local" / "share" / "quillbox";
}

fs::path libraryDirectory() {
    return quillboxHome() / "Library";
}

fs::path privateFolderUnder(const fs::path& base) {
    // A per-user name: "quillbox-1000" for user id 1000.
    const std::string name = "quillbox-" + std::to_string(geteuid());
    const fs::path preferred = base / name;
    // The result is not checked: whether the folder was made now, existed already or belongs to
    // another user, isPrivateDirectory decides.
    mkdir(preferred.c_str(), 0700); // may exist already; checked next
    if (isPrivateDirectory(preferred)) {
        return preferred;
    }
    // When the fixed name is taken by something that fails the check, mkdtemp makes a fresh
    // mode-0700 folder with a random suffix.
    std::string pattern = (base / (name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data())) {
        return pattern;
    }
    // Empty when both attempts fail.
    return {};
}

fs::path temporaryDirectory() {
    static std::mutex lock;
    static fs::path cached;
    static std::string cachedFor; // the TMPDIR it was made under
    std::lock_guard guard(lock);
    const std::string base = envOr("TMPDIR", "/tmp");
    // Remade on first use, when TMPDIR has changed, or when the cached folder no longer passes the
    // privacy check (removed, replaced or opened up).
    if (cached.empty() || base != cachedFor || !isPrivateDirectory(cached)) {
        cachedFor = base;
        cached = privateFolderUnder(base);
        if (cached.empty()) {
            // Falls back to /tmp when TMPDIR gives nothing; the result stays empty if that fails
            // too.
            cached = privateFolderUnder("/tmp");
        }
    }
    return cached;
}

bool fileExists(const fs::path& path) {
    std::error_code ec;
    // The error_code overload gives false on failures such as a denied permission instead of
    // throwing.
    return fs::exists(path, ec);
}

bool directoryExists(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

namespace {

// One buffer sized from the file and filled by read(2): no stream copies.
template <class Buffer> std::optional<Buffer> readWhole(const fs::path& path, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, errnoText("cannot open", path));
        return std::nullopt;
    }
    struct stat info {};
    // open succeeds on a folder, so folders are caught here. If fstat fails, info stays zeroed and
    // the read goes on with the default size.
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        setError(error, "cannot read " + path.string() + ": it is a folder");
        return std::nullopt;
    }
    Buffer contents;
    std::size_t filled = 0;
    // One byte more than the stated size, so a file of that size ends with a zero read and no
    // resize. A size of zero or unknown starts at 64 KiB, and a growing file doubles the buffer.
    contents.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 65536);
    for (;;) {
        if (filled == contents.size()) {
            contents.resize(contents.size() * 2);
        }
        const ssize_t got = read(fd, contents.data() + filled, contents.size() - filled);
        // Interrupted by a signal before reading anything: retry.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            setError(error, errnoText("cannot read", path));
            close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    close(fd);
    // Trims the buffer to the bytes actually read.
    contents.resize(filled);
    return contents;
}

} // namespace

std::optional<std::string> readFile(const fs::path& path, std::string* error) {
    return readWhole<std::string>(path, error);
}

std::optional<std::vector<std::uint8_t>> readFileBytes(const fs::path& path, std::string* error) {
    return readWhole<std::vector<std::uint8_t>>(path, error);
}

// Adds one component at a time and skips those already present; the mode applies only to folders
// made here.
bool createDirectories(const fs::path& path, mode_t mode, std::string* error) {
    fs::path partial;
    for (const auto& part : path) {
        partial /= part;
        if (partial.empty() || directoryExists(partial)) {
            continue;
        }
        // Tolerates EEXIST, which covers another process creating the folder first.
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            setError(error, errnoText("cannot create folder", partial));
            return false;
        }
    }
    // A last component that exists but is not a folder passes the loop through EEXIST and is
    // refused here.
    if (!directoryExists(path)) {
        setError(error, "not a folder: " + path.string());
        return false;
    }
    return true;
}

void removeAtomicWriteLeftovers(const fs::path& path, double age) {
    // Matches the hidden names writeFileAtomicallyWith creates: "." + file name + "." + six
    // characters. Only regular files older than age seconds are removed, so a write still in
    // progress elsewhere is left alone; every error is ignored.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string prefix = "." + path.filename().string() + ".";
    std::error_code ec;
    const auto cutOff =
        fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(
                                               std::chrono::duration<double>(age));
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // mkstemp's six characters after the prefix, nothing else.
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
            entry.is_regular_file(ec) && !entry.is_symlink(ec) &&
            entry.last_write_time(ec) < cutOff) {
            fs::remove(entry.path(), ec);
        }
    }
}

bool writeAll(int fd, std::string_view bytes, std::string* error) {
    // write may write fewer bytes than asked, so the loop carries on from where the last call
    // stopped.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (error) {
                *error = std::strerror(errno);
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeScratchFileWith(const fs::path& path, mode_t mode,
                          const std::function<bool(int fd, std::string* error)>& fill,
                          std::string* error) {
    // O_NOFOLLOW refuses a symbolic link at the path, and O_TRUNC drops an existing file's
    // contents; the mode applies only when the file is created.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        setError(error, errnoText("cannot create", path));
        return false;
    }
    std::string why;
    if (!fill(fd, &why)) {
        setError(error, "cannot write " + path.string() + ": " + why);
        close(fd);
        // A failed fill or close removes the partial file.
        unlink(path.c_str());
        return false;
    }
    if (close(fd) != 0) {
        setError(error, errnoText("cannot close", path));
        unlink(path.c_str());
        return false;
    }
    return true;
}

bool writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t mode,
                         std::string* error) {
    return writeFileAtomicallyWith(
        path, mode, [bytes](int fd, std::string* why) { return writeAll(fd, bytes, why); }, error);
}

bool writeFileAtomicallyWith(const fs::path& path, mode_t mode,
                             const std::function<bool(int fd, std::string* error)>& fill,
                             std::string* error) {
    // The temporary file sits in the target's folder so that the rename stays within one file
    // system.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // Built piecewise: GCC 12 warns falsely (-Wrestrict) on "." + string.
    std::string hidden(".");
    hidden += path.filename().string();
    hidden += ".XXXXXX";
    std::string temporary = (folder / hidden).string();
    // mkstemp replaces the XXXXXX and creates the file with mode 0600; fchmod then sets the
    // requested mode.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        setError(error, errnoText("cannot create a temporary file beside", path));
        return false;
    }
    // errnoText runs before close and unlink, so the message carries the errno of the failing
    // call.
    auto fail = [&](const std::string& what) {
        setError(error, errnoText(what, path));
        close(fd);
        unlink(temporary.c_str());
        return false;
    };
    if (fchmod(fd, mode) != 0) {
        return fail("cannot set the mode of");
    }
    std::string why;
    if (!fill(fd, &why)) {
        setError(error, "cannot write " + path.string() + ": " + why);
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    // Data must reach the disk before the rename, or a crash could leave the target name on an
    // empty or partial file.
    if (fsync(fd) != 0) {
        return fail("cannot sync");
    }
    if (close(fd) != 0) {
        setError(error, errnoText("cannot close", path));
        unlink(temporary.c_str());
        return false;
    }
    // Runs with the temporary file complete but not yet in place.
    if (auto& hook = writeHook()) {
        hook(temporary);
    }
    // rename replaces the target in one step, so a reader sees either the old file or the new one.
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        setError(error, errnoText("cannot replace", path));
        unlink(temporary.c_str());
        return false;
    }
    // The rename is durable only once the folder's entry is on disk.
    if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        // A failure to open or sync the folder does not fail the write.
        fsync(dir);
        close(dir);
    }
    return true;
}

void setAtomicWriteHookForTesting(std::function<void(const fs::path& temporary)> hook) {
    writeHook() = std::move(hook);
}

} // namespace foundation
