#pragma once

// Named notifications with observers, and key-value observation of object
// properties.

#include "objc/Runtime.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace foundation {

struct Notification {
    std::string name;
    objc::Id object;
    objc::Dictionary userInfo;
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using Token = std::uint64_t;

    static NotificationCenter& defaultCenter();

    // Observes notifications of that name (every name when empty) from that
    // object (any object when null).
    Token addObserver(const std::string& name, const objc::Id& object, Observer observer);
    void removeObserver(Token token);
    // Tells the matching observers, in the order they were added.
    void post(const Notification& notification);
    void post(const std::string& name, const objc::Id& object = nullptr,
              const objc::Dictionary& userInfo = {}) {
        post(Notification{name, object, userInfo});
    }

private:
    struct Registration {
        std::string name;
        std::weak_ptr<objc::Object> object;
        bool anyObject;
        Observer observer;
    };
    std::map<Token, Registration> registrations_;
    Token next_ = 1;
};

// Key-value observation: observers of (object, key) hear the key's new value
// whenever a change is announced for it.
class KeyValueObserving {
public:
    using Observer = std::function<void(const objc::Value& newValue)>;
    using Token = std::uint64_t;

    static KeyValueObserving& shared();

    Token observe(const objc::Id& object, const std::string& key, Observer observer);
    void remove(Token token);
    // Reads the key's value through key-value coding and tells its observers.
    void didChangeValueForKey(const objc::Id& object, const std::string& key);

private:
    struct Registration {
        std::weak_ptr<objc::Object> object;
        std::string key;
        Observer observer;
    };
    std::map<Token, Registration> registrations_;
    Token next_ = 1;
};

// Sets a key through key-value coding and announces the change.
void setValueForKeyNotifying(const objc::Id& object, const objc::Value& value,
                             const std::string& key);

} // namespace foundation
