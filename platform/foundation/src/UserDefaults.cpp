/*
 * Persistent settings kept as an XML property list, with registered defaults behind the stored
 * values and observers per key. Each set validates the values, updates memory, records which keys
 * changed and saves through synchronize. Under a file lock, synchronize rereads the file, writes
 * only this process's changed keys over it, and applies merge rules to key groups changed on both
 * sides. base_ holds what the file held at the last read or save, so a difference between the disk
 * and base_ reveals another process's change. A file that cannot be read is moved aside, and one
 * with skipped values is copied aside; neither is overwritten.
 */
#include "foundation/UserDefaults.h"

#include "foundation/Log.h"
#include "foundation/PropertyList.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {

namespace {

constexpr const char* kHostDomain = "com.apple.mail";

// Holds the shared instance, made lazily by standard() and replaced by resetStandard().
std::unique_ptr<UserDefaults>& standardSlot() {
    static std::unique_ptr<UserDefaults> slot;
    return slot;
}

// A name beside the file that nothing uses yet.
fs::path asideName(const fs::path& file) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    fs::path candidate = file;
    candidate += std::string(".damaged-") + stamp;
    for (int n = 2; fileExists(candidate); ++n) {
        candidate = file;
        candidate += std::string(".damaged-") + stamp + "-" + std::to_string(n);
    }
    return candidate;
}

} // namespace

UserDefaults::UserDefaults(fs::path file)
    : file_(std::move(file)) {
    load();
}

UserDefaults& UserDefaults::standard() {
    auto& slot = standardSlot();
    if (!slot) {
        slot = std::make_unique<UserDefaults>(fileForDomain(kHostDomain));
    }
    return *slot;
}

// The previous instance is destroyed, so references taken from standard() before the call no
// longer refer to a live object.
void UserDefaults::resetStandard(fs::path file) {
    standardSlot() = std::make_unique<UserDefaults>(std::move(file));
}

// The file is <library>/Preferences/<domain>.plist.
fs::path UserDefaults::fileForDomain(const std::string& domain) {
    return libraryDirectory() / "Preferences" / (domain + ".plist");
}

namespace {

// The settings file's bytes: a regular file (opened without blocking, so a
// FIFO or a device put in its place is refused, not waited on) of at most
// kMaxSettingsSize bytes.
std::optional<std::string> readSettingsFile(const fs::path& file, std::string* problem) {
    // On every failure, problem gets the reason and the result is nullopt. The descriptor is
    // closed on every path. The size limit is shown in MiB by shifting right 20 bits.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *problem = std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &info) != 0) {
        *problem = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        *problem = "it is not a regular file";
    } else if (static_cast<std::uint64_t>(info.st_size) > kMaxSettingsSize) {
        *problem = "it is larger than " + std::to_string(kMaxSettingsSize >> 20) + " MiB";
    } else {
        std::string text;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                *problem = std::strerror(errno);
                break;
            }
            if (n == 0) {
                bytes = std::move(text);
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
            // Checked after each chunk, so a file that grows after fstat is read at most one
            // buffer beyond the limit.
            if (text.size() > kMaxSettingsSize) { // grew while being read
                *problem = "it is larger than " + std::to_string(kMaxSettingsSize >> 20) + " MiB";
                break;
            }
        }
    }
    ::close(fd);
    return bytes;
}

} // namespace

// Gives nothing when the file cannot be read, does not parse, or has something other than a
// dictionary at the top. skipped may be null, as synchronize passes it.
std::optional<objc::Dictionary> UserDefaults::readStored(std::string* problem,
                                                         std::vector<std::string>* skipped) const {
    std::optional<objc::Value> root;
    if (auto bytes = readSettingsFile(file_, problem)) {
        root = parsePropertyList(*bytes, problem, skipped);
        if (root && !root->dictionary()) {
            *problem = "the top level is not a dictionary";
            return std::nullopt;
        }
    }
    if (!root) {
        return std::nullopt;
    }
    return *root->dictionary();
}

void UserDefaults::load() {
    // Saves a killed process left half-done (ten minutes: not one running now).
    removeAtomicWriteLeftovers(file_, 600);
    std::error_code exists;
    // symlink_status counts a symlink as present even when its target is missing, so it goes
    // through reading instead of being taken as no file.
    if (!fs::exists(fs::symlink_status(file_, exists))) {
        return;
    }
    std::string problem;
    std::vector<std::string> skipped;
    if (auto stored = readStored(&problem, &skipped)) {
        stored_ = std::move(*stored);
        // base_ starts as the file's contents, which is where synchronize's comparisons with the
        // disk begin.
        base_ = stored_;
        // Values the store cannot hold exactly are left out, never rewritten
        // as something else; the next save drops them, so the file as it was
        // is kept beside it first.
        if (!skipped.empty()) {
            const fs::path copy = asideName(file_);
            std::error_code ec;
            fs::copy_file(file_, copy, ec);
            for (const std::string& entry : skipped) {
                NSLog("UserDefaults: " + file_.string() + ": skipped " + entry);
            }
            NSLog(ec ? "UserDefaults: could not keep a copy of " + file_.string() + " (" +
                           ec.message() + ")"
                     : "UserDefaults: kept the file as it was in " + copy.string());
        }
        return;
    }
    // Keep what could not be read for a person to look at; never write over it.
    const fs::path aside = asideName(file_);
    std::error_code ec;
    fs::rename(file_, aside, ec);
    if (ec) {
        NSLog("UserDefaults: could not read " + file_.string() + " (" + problem +
              ") nor move it aside (" + ec.message() + "); starting empty");
    } else {
        NSLog("UserDefaults: could not read " + file_.string() + " (" + problem +
              "); moved it to " + aside.string() + " and started empty");
    }
}

// Registered values lie below stored ones. Observers hear of a key only when its effective value
// changes, so registering a key that is already stored tells no one.
void UserDefaults::registerDefaults(const objc::Dictionary& defaults) {
    for (const auto& [key, value] : defaults) {
        const objc::Value before = objectForKey(key);
        registered_.insert_or_assign(key, value);
        notify(key, before);
    }
}

// Lookup order: stored value, then registered default, then nil.
objc::Value UserDefaults::objectForKey(const std::string& key) const {
    if (auto it = stored_.find(key); it != stored_.end()) {
        return it->second;
    }
    if (auto it = registered_.find(key); it != registered_.end()) {
        return it->second;
    }
    return {};
}

bool UserDefaults::boolForKey(const std::string& key) const {
    return objectForKey(key).boolValue();
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    return objectForKey(key).integerValue();
}

double UserDefaults::doubleForKey(const std::string& key) const {
    return objectForKey(key).doubleValue();
}

// Each typed getter gives nothing when the value is absent or of another kind; no conversion is
// tried.
std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    const objc::Value v = objectForKey(key);
    if (const std::string* s = v.string()) {
        return *s;
    }
    return std::nullopt;
}

std::optional<objc::Data> UserDefaults::dataForKey(const std::string& key) const {
    const objc::Value v = objectForKey(key);
    if (const objc::Data* d = v.data()) {
        return *d;
    }
    return std::nullopt;
}

std::optional<objc::Array> UserDefaults::arrayForKey(const std::string& key) const {
    const objc::Value v = objectForKey(key);
    if (const objc::Array* a = v.array()) {
        return *a;
    }
    return std::nullopt;
}

std::optional<objc::Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
    const objc::Value v = objectForKey(key);
    if (const objc::Dictionary* d = v.dictionary()) {
        return *d;
    }
    return std::nullopt;
}

bool UserDefaults::setObject(const objc::Value& value, const std::string& key) {
    return setObjects({{key, value}});
}

// Every pair is checked before any is applied, so one refused value leaves the store unchanged. A
// nil value means removal, and it is checked as 0 so that only the key is tested.
bool UserDefaults::setObjects(const std::vector<std::pair<std::string, objc::Value>>& values) {
    for (const auto& [key, value] : values) {
        std::string why;
        if (!isPropertyListValue(
                objc::Value(objc::Dictionary{{key, value.isNil() ? objc::Value(0) : value}}),
                &why)) {
            NSLog("UserDefaults: refused to store the value for key " + key + ": " + why);
            return false;
        }
    }
    std::vector<std::pair<std::string, objc::Value>> before;
    for (const auto& [key, value] : values) {
        const auto it = stored_.find(key);
        // A value set to what it holds already changes nothing and writes nothing.
        if (value.isNil() ? it == stored_.end() : it != stored_.end() && it->second == value) {
            continue;
        }
        // The effective value before the change is kept, default included, so notify can compare
        // after the save.
        before.emplace_back(key, objectForKey(key));
        if (value.isNil()) {
            stored_.erase(key);
        } else {
            stored_.insert_or_assign(key, value);
        }
        changed_.insert(key);
    }
    if (before.empty()) {
        return true;
    }
    // The result of saving is not passed on. Keys stay in changed_ after a failed save, so the
    // next successful synchronize writes them.
    synchronize();
    for (const auto& [key, value] : before) {
        notify(key, value);
    }
    return true;
}

namespace {

struct MergeRule {
    std::vector<std::string> keys;
    UserDefaults::Merge merge;
};

// One list for the whole process, used by every instance's synchronize.
std::vector<MergeRule>& mergeRules() {
    static std::vector<MergeRule> rules;
    return rules;
}

objc::Value valueIn(const objc::Dictionary& dictionary, const std::string& key) {
    const auto it = dictionary.find(key);
    return it == dictionary.end() ? objc::Value() : it->second;
}

// A nil value removes the key instead of storing nil.
void put(objc::Dictionary& dictionary, const std::string& key, const objc::Value& value) {
    if (value.isNil()) {
        dictionary.erase(key);
    } else {
        dictionary.insert_or_assign(key, value);
    }
}

// Holds an exclusive lock on the file beside the settings while it lives.
class SaveLock {
public:
    // The lock file ".<name>.lock" sits beside the settings with mode 0600, and O_NOFOLLOW refuses
    // a symlink in its place. flock blocks until the lock is held and is retried on EINTR. If the
    // open fails, saving goes ahead without the lock. Closing the descriptor in the destructor
    // releases it.
    explicit SaveLock(const fs::path& settings) {
        fs::path lock = settings.parent_path();
        lock /= "." + settings.filename().string() + ".lock";
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~SaveLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace

// Rules run in the order they were registered. For a key shared by two rules, the later rule's
// result is the one written.
void UserDefaults::registerMerge(std::vector<std::string> keys, Merge merge) {
    mergeRules().push_back({std::move(keys), std::move(merge)});
}

namespace {
std::atomic<bool> gWritesHeld{false};
} // namespace

// While writes are held, synchronize reports success without writing. changed_ keeps its keys, so
// the first save after release writes them all.
void UserDefaults::holdWrites(bool held) {
    gWritesHeld = held;
}

bool UserDefaults::synchronize() {
    if (gWritesHeld) {
        return true;
    }
    std::string problem;
    if (!createDirectories(file_.parent_path(), 0700, &problem)) {
        NSLog("UserDefaults: could not save " + file_.string() + ": " + problem);
        return false;
    }
    // Other processes save the same file: under the lock, what they wrote
    // since this one last read it is kept, and only the keys changed here
    // are written over it.
    const SaveLock lock(file_);
    std::string unread;
    std::optional<objc::Dictionary> disk;
    // disk is nullopt only when the file exists but cannot be read. A missing file counts as an
    // empty dictionary.
    if (fileExists(file_)) {
        disk = readStored(&unread, nullptr);
        if (!disk) { // damaged since it was read: kept for a person to look at
            const fs::path aside = asideName(file_);
            std::error_code ec;
            fs::rename(file_, aside, ec);
            NSLog("UserDefaults: could not read " + file_.string() + " before saving (" + unread +
                  ")" + (ec ? "" : "; moved it to " + aside.string()));
        }
    } else {
        disk.emplace();
    }
    // With the disk unreadable, this process's own values are written whole and no merging
    // happens.
    objc::Dictionary merged = disk ? *disk : stored_;
    objc::Dictionary nextBase;
    if (disk) {
        // Only keys changed here overwrite the disk; every other key takes the value another
        // process saved.
        for (const std::string& key : changed_) {
            put(merged, key, valueIn(stored_, key));
        }
        for (const MergeRule& rule : mergeRules()) {
            // A rule applies only when this process changed one of its keys and the disk differs
            // from base_ for one of them. For keys {a, b}, where this process changed a and
            // another changed b, merge receives base, mine and other values for both keys.
            const bool ours = std::any_of(rule.keys.begin(), rule.keys.end(),
                                          [&](const auto& k) { return changed_.contains(k); });
            const bool theirs =
                std::any_of(rule.keys.begin(), rule.keys.end(), [&](const std::string& k) {
                    return !(valueIn(*disk, k) == valueIn(base_, k));
                });
            if (!ours || !theirs) {
                continue;
            }
            std::vector<objc::Value> base, mine, other;
            for (const std::string& key : rule.keys) {
                base.push_back(valueIn(base_, key));
                mine.push_back(valueIn(stored_, key));
                other.push_back(valueIn(*disk, key));
            }
            const std::vector<objc::Value> result = rule.merge(base, mine, other);
            // If merge returns fewer values than there are keys, the remaining keys keep their
            // plain merged values.
            for (std::size_t i = 0; i < rule.keys.size() && i < result.size(); ++i) {
                put(merged, rule.keys[i], result[i]);
                // What this process holds is what the next merge starts from.
                put(nextBase, rule.keys[i], mine[i]);
            }
        }
    }
    const auto xml = xmlPropertyList(objc::Value(merged), &problem);
    if (!xml || !writeFileAtomically(file_, *xml, 0600, &problem)) {
        NSLog("UserDefaults: could not save " + file_.string() + ": " + problem);
        return false;
    }
    changed_.clear();
    // base_ becomes what was written, except that keys settled by a rule take this process's
    // values as the base for the next merge.
    base_ = merged;
    for (const auto& [key, value] : nextBase) {
        base_.insert_or_assign(key, value);
    }
    // Values other processes saved are this store's now.
    std::vector<std::pair<std::string, objc::Value>> before;
    // Finds keys whose values came from, or were removed by, another process, so their observers
    // are told too.
    for (const auto& [key, value] : merged) {
        if (!(valueIn(stored_, key) == value)) {
            before.emplace_back(key, objectForKey(key));
        }
    }
    for (const auto& [key, value] : stored_) {
        if (!merged.contains(key)) {
            before.emplace_back(key, objectForKey(key));
        }
    }
    stored_ = std::move(merged);
    for (const auto& [key, value] : before) {
        notify(key, value);
    }
    return true;
}

// Tokens count up from nextToken_, so each one names a single registration until it is removed.
UserDefaults::ObserverToken UserDefaults::addObserver(const std::string& key, Observer observer) {
    const ObserverToken token = nextToken_++;
    observers_.emplace(token, Registration{key, std::move(observer)});
    return token;
}

void UserDefaults::removeObserver(ObserverToken token) {
    observers_.erase(token);
}

// Matching observers are copied first, so a callback can add or remove observers without breaking
// the loop. An observer removed during a round may still be called in that round. Each observer
// gets the new effective value.
void UserDefaults::notify(const std::string& key, const objc::Value& before) {
    const objc::Value after = objectForKey(key);
    if (after == before) {
        return;
    }
    // Observers may add or remove observers while being told.
    std::vector<Observer> toTell;
    for (const auto& [token, registration] : observers_) {
        if (registration.key == key) {
            toTell.push_back(registration.observer);
        }
    }
    for (const auto& observer : toTell) {
        observer(key, after);
    }
}

} // namespace foundation
