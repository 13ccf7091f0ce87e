#pragma once

// The user-defaults store: one flat dictionary per application, persisted as
// an XML property list, with in-memory fallback values and key observers.

#include "foundation/Files.h"
#include "objc/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace foundation {

// Settings files larger than this are damaged, not read. Generous: the
// message-note association of a large account (100,000 notes) takes ~35 MB.
inline constexpr std::uint64_t kMaxSettingsSize = 64u << 20;

class UserDefaults {
public:
    using Observer = std::function<void(const std::string& key, const objc::Value& newValue)>;
    using ObserverToken = std::uint64_t;

    // The store kept in the given file. The file is read at once; a damaged
    // or unreadable one (not a regular file, over kMaxSettingsSize, not a
    // property list of a dictionary) is logged, moved aside under a new name
    // and the store starts empty. An entry whose value the store cannot hold
    // exactly is skipped and logged.
    explicit UserDefaults(fs::path file);

    // The host application's store: <library>/Preferences/<domain>.plist.
    static UserDefaults& standard();
    // Points standard() at another domain file (the host does this at start,
    // tests point it into a temporary home).
    static void resetStandard(fs::path file);
    static fs::path fileForDomain(const std::string& domain);
    // While held, every store keeps its changes in memory and writes no file
    // (nor its folder): a command that only looks must not create a data
    // home that does not exist.
    static void holdWrites(bool held);

    [[nodiscard]] const fs::path& file() const { return file_; }

    // Fallback values, not persisted; later registrations win per key.
    void registerDefaults(const objc::Dictionary& defaults);

    // The stored value, else the registered one, else nil.
    [[nodiscard]] objc::Value objectForKey(const std::string& key) const;
    // Typed reads: a missing value or one of another type reads as NO, 0 or
    // nothing. Numbers convert into one another.
    [[nodiscard]] bool boolForKey(const std::string& key) const;
    [[nodiscard]] std::int64_t integerForKey(const std::string& key) const;
    [[nodiscard]] double doubleForKey(const std::string& key) const;
    [[nodiscard]] std::optional<std::string> stringForKey(const std::string& key) const;
    [[nodiscard]] std::optional<objc::Data> dataForKey(const std::string& key) const;
    [[nodiscard]] std::optional<objc::Array> arrayForKey(const std::string& key) const;
    [[nodiscard]] std::optional<objc::Dictionary> dictionaryForKey(const std::string& key) const;

    // Stores and persists at once. Nil removes the key. A value a property list
    // cannot hold is refused (logged) and nothing changes. Returns whether the
    // value is now in force (it stays in memory even if writing the file
    // failed; the failure is logged and the next write tries again).
    // A value equal to the stored one changes nothing and writes nothing.
    bool setObject(const objc::Value& value, const std::string& key);
    // Several keys in one write: a reader never sees some of them changed
    // and the others not.
    bool setObjects(const std::vector<std::pair<std::string, objc::Value>>& values);
    bool setBool(bool value, const std::string& key) { return setObject(value, key); }
    bool setInteger(std::int64_t value, const std::string& key) { return setObject(value, key); }
    bool setString(const std::string& value, const std::string& key) {
        return setObject(value, key);
    }
    bool setData(const objc::Data& value, const std::string& key) { return setObject(value, key); }
    void removeObjectForKey(const std::string& key) { setObject(objc::Value(), key); }

    // Writes the keys changed here to the file, under a lock shared by every
    // process: the keys other processes saved meanwhile are kept (and read
    // in), and keys with a merge rule that both changed are merged. False
    // when that failed.
    bool synchronize();

    // Keys kept as one (lists in step): when this process and another both
    // changed them since this one last read the file, the merge answers what
    // is written, given the values as last read here, as held here and as
    // found in the file, each in the order of keys. For every store.
    using Merge = std::function<std::vector<objc::Value>(const std::vector<objc::Value>& base,
                                                         const std::vector<objc::Value>& ours,
                                                         const std::vector<objc::Value>& theirs)>;
    static void registerMerge(std::vector<std::string> keys, Merge merge);
    [[nodiscard]] objc::Dictionary persistentDomain() const { return stored_; }

    // Tells the observer the key's new value (after fallbacks) whenever a set
    // or a registration changes it.
    ObserverToken addObserver(const std::string& key, Observer observer);
    void removeObserver(ObserverToken token);

private:
    void load();
    [[nodiscard]] std::optional<objc::Dictionary>
    readStored(std::string* problem, std::vector<std::string>* skipped) const;
    void notify(const std::string& key, const objc::Value& before);

    fs::path file_;
    objc::Dictionary stored_;
    // The file as this process last read or wrote it (for merged keys: as
    // this process held them), and the keys changed here since.
    objc::Dictionary base_;
    std::set<std::string> changed_;
    objc::Dictionary registered_;
    struct Registration {
        std::string key;
        Observer observer;
    };
    std::map<ObserverToken, Registration> observers_;
    ObserverToken nextToken_ = 1;
};

} // namespace foundation
