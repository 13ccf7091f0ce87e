/*
 * Reads, writes and removes the service link: a small file in the user's library directory that
 * holds one tab-separated key and value per line. readServiceLink keeps the last parsed link in a
 * function-local cache guarded by a mutex, and parses again only when a stat of the file shows a
 * different inode, size or modification time. writeServiceLink and removeServiceLink do not touch
 * that cache. Because the file's identity changes whenever it is rewritten or removed, the next
 * read notices. The field helper maps each key to its ServiceLink member for both reading and
 * writing.
 */
#include "evernote/ServiceLink.h"

#include "foundation/Files.h"

#include <mutex>
#include <sys/stat.h>

namespace evernote {

namespace {

foundation::fs::path linkPath() {
    return foundation::libraryDirectory() / "Application Support" / "Quillbox" / "Service Link";
}

// Keys in the order writeServiceLink writes them. Each one has a member in field, so the write's
// dereference always finds one.
constexpr const char* kFields[] = {"service", "ca", "preset", "token", "noteStore"};

// Returns nullptr for a key it does not know. readServiceLink then skips that line instead of
// failing.
std::string* field(ServiceLink& link, std::string_view name) {
    if (name == "service") {
        return &link.serviceURL;
    }
    if (name == "ca") {
        return &link.caFile;
    }
    if (name == "preset") {
        return &link.presetToken;
    }
    if (name == "token") {
        return &link.token;
    }
    if (name == "noteStore") {
        return &link.noteStoreURL;
    }
    return nullptr;
}

} // namespace

std::optional<ServiceLink> readServiceLink(std::string* error) {
    // Every call of the client library asks: the file is read again only
    // when it changed (another command may link or unlink meanwhile).
    static std::mutex lock;
    // The last accepted link, together with the file identity it was parsed from. A change in
    // inode, size or nanosecond modification time forces a fresh read.
    static struct {
        bool valid = false;
        struct timespec modified {};
        off_t size = 0;
        ino_t inode = 0;
        ServiceLink link;
    } known;
    const auto path = linkPath();
    struct stat status {};
    // A missing or unreachable file is not reported as an error: nullopt comes back and error is
    // left untouched.
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    {
        // The lock is held only for the comparison and, later, the update. The read and parse run
        // unlocked, so two threads may both parse the same new file.
        std::lock_guard guard(lock);
        if (known.valid && known.inode == status.st_ino && known.size == status.st_size &&
            known.modified.tv_sec == status.st_mtim.tv_sec &&
            known.modified.tv_nsec == status.st_mtim.tv_nsec) {
            return known.link;
        }
    }
    const auto text = foundation::readFile(path);
    if (!text) {
        if (error) {
            *error = "the service link " + path.string() + " cannot be read";
        }
        return std::nullopt;
    }
    ServiceLink link;
    std::size_t start = 0;
    while (start < text->size()) {
        // A last line without a newline ends at the end of the text. For example,
        // "service\tS\nca\t\n" gives serviceURL "S" and an empty caFile. A line with no tab is
        // skipped, and a repeated key keeps its last value.
        const std::size_t end = std::min(text->find('\n', start), text->size());
        const std::string_view line = std::string_view(*text).substr(start, end - start);
        if (const std::size_t tab = line.find('\t'); tab != std::string_view::npos) {
            if (std::string* value = field(link, line.substr(0, tab))) {
                *value = line.substr(tab + 1);
            }
        }
        start = end + 1;
    }
    // A link without a service is refused and not cached, so every later call reads the file
    // again.
    if (link.serviceURL.empty()) {
        if (error) {
            *error = "the service link " + path.string() + " names no service";
        }
        return std::nullopt;
    }
    std::lock_guard guard(lock);
    known.valid = true;
    known.modified = status.st_mtim;
    known.size = status.st_size;
    known.inode = status.st_ino;
    known.link = link;
    return link;
}

bool writeServiceLink(const ServiceLink& original, std::string* error) {
    ServiceLink link = original;
    std::string text;
    // The value copies are filtered here and the caller's link stays unchanged; the tab is removed
    // as well as line breaks, so each key is split from its value at the first tab.
    for (const char* name : kFields) {
        std::string value = *field(link, name);
        // One value a line: a line break in one would make another.
        std::erase_if(value, [](char c) { return c == '\n' || c == '\r' || c == '\t'; });
        text += std::string(name) + '\t' + value + '\n';
    }
    const auto path = linkPath();
    // The directory is created owner-only (0700), and the file is written with owner read and
    // write permission only.
    if (!foundation::createDirectories(path.parent_path(), 0700, error)) {
        return false;
    }
    if (!foundation::writeFileAtomically(path, text, S_IRUSR | S_IWUSR, error)) {
        return false;
    }
    return true;
}

void removeServiceLink() {
    std::error_code ignored;
    // Failures are ignored, including a file that is already gone.
    foundation::fs::remove(linkPath(), ignored);
}

} // namespace evernote
