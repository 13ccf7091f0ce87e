/*
 * Keeps queue records on disk as one serialized dictionary per file, named "<id>.entry", in
 * folder_, and keeps processes apart with an exclusive flock on a ".retrying" file in the same
 * folder. save encodes a record and writes it atomically. load lists the folder, clears out
 * leftovers of interrupted writes, sorts by file name and decodes each file, setting damaged ones
 * aside. remove deletes a record by id. claim takes the lock, and the descriptor stays open until
 * the destructor closes it.
 */
#include "HVQBQueueStore.h"

#include "evernote/EDAMArchiving.h"
#include "foundation/Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr const char* kExtension = ".entry";

objc::Value numberOrNil(double seconds) {
    // Non-finite times, NaN or infinity, are stored as nil instead of as a number.
    return std::isfinite(seconds) ? objc::Value(seconds) : objc::Value();
}

} // namespace

foundation::fs::path HVQBQueueStore::defaultFolder() {
    return foundation::libraryDirectory() / "Application Support" / "Quillbox" / "Note Queue";
}

HVQBQueueStore::HVQBQueueStore(foundation::fs::path folder)
    : folder_(std::move(folder)) {}

HVQBQueueStore::~HVQBQueueStore() {
    if (lockFd_ >= 0) {
        ::close(lockFd_);
    }
}

std::string HVQBQueueStore::newID() const {
    // Time first, so that names sort in queueing order; pid and a counter
    // and random bits keep processes and threads apart.
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    char name[80];
    // Sixteen zero-padded hex digits hold any 64-bit count, so the time prefix has a fixed width
    // and sorting names as text sorts them by time.
    std::snprintf(name, sizeof name, "%016llx-%d-%u-%08x",
                  static_cast<unsigned long long>(
                      std::chrono::duration_cast<std::chrono::microseconds>(now).count()),
                  static_cast<int>(::getpid()), counter++, salt);
    return name;
}

objc::Data HVQBQueueStore::encode(const Record& record) {
    // The version is written as 1, and decode rejects any other value.
    objc::Dictionary fields{
        {"version", std::int64_t{1}},
        {"messageID", record.messageID},
        {"note", evernote::archiving::encode(record.note)},
        {"retries", static_cast<std::int64_t>(record.retries)},
        {"queuedAt", numberOrNil(record.queuedAt)},
        {"nextAttempt", numberOrNil(record.nextAttempt)},
        {"attempting", record.attempting},
        {"attemptedAt", numberOrNil(record.attemptedAt)},
    };
    // The key is present only when there is a linked notebook; decode treats a missing key as
    // none.
    if (record.linkedNotebook) {
        fields.emplace("linkedNotebook", evernote::archiving::encode(*record.linkedNotebook));
    }
    return evernote::archiving::serialize(objc::Value(std::move(fields)));
}

std::optional<HVQBQueueStore::Record> HVQBQueueStore::decode(const objc::Data& bytes) {
    const objc::Value value = evernote::archiving::deserialize(bytes);
    if (!value.dictionary() || value["version"].integerValue() != 1) {
        return std::nullopt;
    }
    auto note = evernote::archiving::decode<evernote::EDAMNote>(value["note"]);
    const objc::Value messageID = value["messageID"];
    // A record needs a decodable note and a non-empty messageID. The other fields take whatever
    // the accessors give for values that are missing.
    if (!note || !messageID.string() || messageID.string()->empty()) {
        return std::nullopt;
    }
    Record record;
    record.messageID = *messageID.string();
    record.note = std::move(*note);
    record.retries =
        static_cast<int>(std::clamp<std::int64_t>(value["retries"].integerValue(), 0, 1000));
    record.queuedAt = value["queuedAt"].doubleValue();
    record.nextAttempt = value["nextAttempt"].doubleValue();
    record.attempting = value["attempting"].boolValue();
    record.attemptedAt = value["attemptedAt"].doubleValue();
    if (!value["linkedNotebook"].isNil()) {
        record.linkedNotebook =
            evernote::archiving::decode<evernote::EDAMLinkedNotebook>(value["linkedNotebook"]);
        // A linked notebook that is present but cannot be decoded rejects the whole record,
        // instead of letting the note go to the personal notebook.
        if (!record.linkedNotebook) {
            return std::nullopt;
        }
    }
    return record;
}

bool HVQBQueueStore::save(const Record& record, std::string* problem) {
    std::string reason;
    const objc::Data bytes = encode(record);
    // Empty bytes mean the encoding failed; nothing is written then, and the folder is not
    // created.
    if (bytes.empty()) {
        reason = "the note cannot be stored";
    } else if (foundation::createDirectories(folder_, 0700, &reason) &&
               foundation::writeFileAtomically(
                   folder_ / (record.id + kExtension),
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                   0600, &reason)) {
        return true;
    }
    if (problem) {
        *problem = reason;
    }
    return false;
}

void HVQBQueueStore::remove(const std::string& id) {
    std::error_code ec;
    // Uses the error_code form, in which a file that is already gone is not an error, so only real
    // failures are logged.
    foundation::fs::remove(folder_ / (id + kExtension), ec);
    if (ec) {
        foundation::NSLog("Quillbox: could not remove the queued note " + id + ": " + ec.message());
    }
}

std::vector<HVQBQueueStore::Record> HVQBQueueStore::load(std::vector<std::string>* problems) {
    std::vector<Record> records;
    std::error_code ec;
    if (!foundation::directoryExists(folder_)) {
        return records;
    }
    std::vector<foundation::fs::path> files;
    for (const auto& entry : foundation::fs::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename().string();
        // Hidden names containing ".entry" are treated as temporary files of an atomic write. For
        // a name such as ".a.entry.x", substr(1, rfind('.') - 1) gives "a.entry", the target whose
        // leftovers are cleared.
        if (name.starts_with(".") && name.find(kExtension) != std::string::npos) {
            // A save a killed process left half-done.
            foundation::removeAtomicWriteLeftovers(folder_ / name.substr(1, name.rfind('.') - 1),
                                                   600);
        } else if (entry.path().extension() == kExtension && entry.is_regular_file(ec) &&
                   !entry.is_symlink(ec)) {
            // Only regular files ending in ".entry" count. "x.entry.damaged" has the extension
            // ".damaged" and is passed over, as are ".retrying" and symlinks.
            files.push_back(entry.path());
        }
    }
    // File names are ids that begin with the time, so sorting them gives the oldest record first.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::string reason;
        const auto bytes = foundation::readFileBytes(file, &reason);
        auto record = bytes ? decode(*bytes) : std::nullopt;
        if (!record) {
            // A failed read of a file that no longer exists means another process removed it
            // between the listing and the read; it is not reported.
            if (!bytes && !foundation::fileExists(file)) {
                continue; // another process took it out meanwhile
            }
            std::string said = "the queued note " + file.filename().string() +
                               (bytes ? " is damaged" : " cannot be read: " + reason);
            if (bytes) {
                // Only a file that was read but did not decode is renamed. A file that could not
                // be read stays in place and is reported at every load.
                foundation::fs::rename(file, foundation::fs::path(file) += ".damaged", ec);
                said += ec ? "" : "; it was set aside as " + file.filename().string() + ".damaged";
            }
            foundation::NSLog("Quillbox: " + said);
            if (problems) {
                problems->push_back(said);
            }
            continue;
        }
        // The id comes from the file's stem, so a record's id always matches the file that save
        // and remove use.
        record->id = file.stem().string();
        records.push_back(std::move(*record));
    }
    return records;
}

bool HVQBQueueStore::claim() {
    if (lockFd_ >= 0) {
        return true;
    }
    std::string problem;
    if (!foundation::createDirectories(folder_, 0700, &problem)) {
        return false;
    }
    // O_NOFOLLOW refuses a symlink put in place of the lock file, and O_CLOEXEC keeps child
    // processes from inheriting the descriptor and so the lock.
    const int fd =
        ::open((folder_ / ".retrying").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    // LOCK_NB fails at once when another process holds the lock, instead of waiting. The
    // descriptor is closed, so nothing stays open.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lockFd_ = fd;
    return true;
}
