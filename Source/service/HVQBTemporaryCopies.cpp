/*
 * Handles the scratch files of a capture. It writes the raw e-mail into a private "mail-" folder
 * of its own and adds it to the request's attachments, turns the attachment paths into note
 * resources, and removes capture folders after use or once they are stale. A capture folder is
 * recognised only as a direct child of the temporary directory whose name begins with
 * "attachments-" or "mail-", so removal reaches no other path. The raw e-mail is among the
 * resources only when attachRawEmail has run before resourcesOfFiles.
 */
#include "HVQBTemporaryCopies.h"

#include "HVQBNoteAssembly.h"

#include "foundation/Files.h"
#include "foundation/Log.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

using evernote::EDAMResource;

namespace {

constexpr const char* kRawEmailFileName = "Original Email.eml";

} // namespace

namespace HVQBTemporaryCopies {

// No attachment file of the same name is replaced, and nothing planted under
// that name is followed: the copy has a folder of its own.
void attachRawEmail(HVQuillboxNote& request, std::vector<std::string>* problems) {
    // again means an earlier call already attached the raw e-mail. Its file is then rewritten
    // where it is, and no new folder is made.
    const bool again = !request.rawEmailFile.empty() &&
                       std::find(request.attachments.begin(), request.attachments.end(),
                                 request.rawEmailFile) != request.attachments.end();
    std::string file = again ? request.rawEmailFile : std::string();
    std::string problem = "no private temporary folder";
    if (!again) {
        const foundation::fs::path base = foundation::temporaryDirectory();
        std::string folder = (base / "mail-XXXXXX").string();
        // mkdtemp replaces the X's in place and creates the folder with mode 0700. On failure,
        // file stays empty and the default problem is reported.
        if (!base.empty() && ::mkdtemp(folder.data())) {
            file = (foundation::fs::path(folder) / kRawEmailFileName).string();
        }
    }
    if (!file.empty() &&
        foundation::writeScratchFileWith(
            file, 0600,
            [&request](int fd, std::string* why) {
                // Dereferences request.emailRawSource unchecked, so the caller must have set it.
                return foundation::writeAll(
                    fd,
                    std::string_view(reinterpret_cast<const char*>(request.emailRawSource->data()),
                                     request.emailRawSource->size()),
                    why);
            },
            &problem)) {
        if (!again) {
            request.attachments.push_back(file);
            request.rawEmailFile = file;
        }
    } else {
        std::error_code ec;
        if (!again && !file.empty()) {
            // Removes only the folder just made; a directory that is not empty is not removed by
            // fs::remove.
            foundation::fs::remove(foundation::fs::path(file).parent_path(), ec); // left empty
        }
        // problems must not be null here, though it is only used on failure.
        problems->push_back("the raw e-mail could not be written: " + problem);
        foundation::NSLog("Quillbox: " + problems->back());
    }
}

std::vector<EDAMResource> resourcesOfFiles(const HVQuillboxNote& request,
                                           std::vector<std::string>* problems) {
    std::vector<EDAMResource> resources;
    resources.reserve(request.attachments.size());
    for (const std::string& path : request.attachments) {
        const std::string name = foundation::fs::path(path).filename().string();
        // The raw e-mail is in memory already; the attachments stay in their
        // files, read a piece at a time as they are sent.
        if (path == request.rawEmailFile && request.emailRawSource) {
            resources.push_back(HVQBNoteAssembly::resourceWithBytes(request.emailRawSource, name));
            continue;
        }
        std::string problem;
        auto resource = HVQBNoteAssembly::resourceWithFile(path, name, &problem);
        if (!resource) {
            // A failed attachment is reported and skipped, so there may be fewer resources than
            // attachments.
            problems->push_back("the attachment " + path + " could not be read: " + problem);
            continue;
        }
        resources.push_back(std::move(*resource));
    }
    return resources;
}

namespace {

// A folder a capture made for its copies, inside the private temporary folder.
bool isCaptureFolder(const foundation::fs::path& folder) {
    const foundation::fs::path base = foundation::temporaryDirectory();
    const std::string name = folder.filename().string();
    return !base.empty() && folder.parent_path() == base &&
           (name.starts_with("attachments-") || name.starts_with("mail-"));
}

} // namespace

void removeTemporaryFiles(HVQuillboxNote& request) {
    std::error_code ec;
    for (const std::string& file : request.attachments) {
        // Normalised so that "." and ".." parts cannot make a path outside a capture folder pass
        // the parent check.
        const foundation::fs::path path = foundation::fs::path(file).lexically_normal();
        if (isCaptureFolder(path.parent_path())) {
            foundation::fs::remove(path, ec);
            // Removing a folder that still holds files fails into ec and is ignored, so the folder
            // goes with its last file.
            foundation::fs::remove(path.parent_path(), ec); // once it is empty
        }
    }
    // Both are cleared even for files outside capture folders, which are left on disk, so a second
    // call does nothing.
    request.attachments.clear();
    request.rawEmailFile.clear();
}

void removeStaleTemporaryFiles(double age) {
    const foundation::fs::path base = foundation::temporaryDirectory();
    if (base.empty()) {
        return;
    }
    std::error_code ec;
    // The cut-off is age seconds before now. With age 86400, capture folders last written more
    // than a day ago are removed.
    const auto cutOff = foundation::fs::file_time_type::clock::now() -
                        std::chrono::duration_cast<foundation::fs::file_time_type::duration>(
                            std::chrono::duration<double>(age));
    for (const auto& entry : foundation::fs::directory_iterator(base, ec)) {
        if (entry.is_directory(ec) && !entry.is_symlink(ec) && isCaptureFolder(entry.path()) &&
            entry.last_write_time(ec) < cutOff) {
            // Errors go into ec and are ignored, so one folder that cannot be removed does not
            // stop the rest.
            foundation::fs::remove_all(entry.path(), ec);
        }
    }
}

} // namespace HVQBTemporaryCopies
