#include "foundation/UserDefaults.h"

#include "foundation/Log.h"
#include "foundation/PropertyList.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {

namespace {

constexpr const char* kHostDomain = "com.apple.mail";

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

void UserDefaults::resetStandard(fs::path file) {
    standardSlot() = std::make_unique<UserDefaults>(std::move(file));
}

fs::path UserDefaults::fileForDomain(const std::string& domain) {
    return libraryDirectory() / "Preferences" / (domain + ".plist");
}

namespace {

// The settings file's bytes: a regular file (opened without blocking, so a
// FIFO or a device put in its place is refused, not waited on) of at most
// kMaxSettingsSize bytes.
std::optional<std::string> readSettingsFile(const fs::path& file, std::string* problem) {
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

void UserDefaults::load() {
    // Saves a killed process left half-done (ten minutes: not one running now).
    removeAtomicWriteLeftovers(file_, 600);
    std::error_code exists;
    if (!fs::exists(fs::symlink_status(file_, exists))) {
        return;
    }
    std::string problem;
    std::optional<objc::Value> root;
    std::vector<std::string> skipped;
    if (auto bytes = readSettingsFile(file_, &problem)) {
        root = parsePropertyList(*bytes, &problem, &skipped);
        if (root && !root->dictionary()) {
            root.reset();
            problem = "the top level is not a dictionary";
        }
    }
    if (root) {
        stored_ = *root->dictionary();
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

void UserDefaults::registerDefaults(const objc::Dictionary& defaults) {
    for (const auto& [key, value] : defaults) {
        const objc::Value before = objectForKey(key);
        registered_.insert_or_assign(key, value);
        notify(key, before);
    }
}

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
    std::string why;
    if (!isPropertyListValue(
            objc::Value(objc::Dictionary{{key, value.isNil() ? objc::Value(0) : value}}), &why)) {
        NSLog("UserDefaults: refused to store the value for key " + key + ": " + why);
        return false;
    }
    const objc::Value before = objectForKey(key);
    if (value.isNil()) {
        if (stored_.erase(key) == 0) {
            return true;
        }
    } else {
        stored_.insert_or_assign(key, value);
    }
    synchronize();
    notify(key, before);
    return true;
}

namespace {
std::atomic<bool> gWritesHeld{false};
} // namespace

void UserDefaults::holdWrites(bool held) {
    gWritesHeld = held;
}

bool UserDefaults::synchronize() {
    if (gWritesHeld) {
        return true;
    }
    std::string problem;
    const auto xml = xmlPropertyList(objc::Value(stored_), &problem);
    if (xml && createDirectories(file_.parent_path(), 0700, &problem) &&
        writeFileAtomically(file_, *xml, 0600, &problem)) {
        return true;
    }
    NSLog("UserDefaults: could not save " + file_.string() + ": " + problem);
    return false;
}

UserDefaults::ObserverToken UserDefaults::addObserver(const std::string& key, Observer observer) {
    const ObserverToken token = nextToken_++;
    observers_.emplace(token, Registration{key, std::move(observer)});
    return token;
}

void UserDefaults::removeObserver(ObserverToken token) {
    observers_.erase(token);
}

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
