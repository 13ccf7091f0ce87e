/*
 * Keeps two registries of callbacks, each keyed by a token taken from a counter and removed by
 * that token: one for named notifications about an object, one for changes to a key of an object.
 * Both registries hold their objects weakly. Posting walks the registrations, drops those whose
 * object has gone, and gathers the matching observers into a list before calling any of them.
 * Because the walk finishes before any call, an observer may add or remove registrations while it
 * is being told. The key registry reads the changed value once and hands that same value to every
 * matching observer.
 */
#include "foundation/NotificationCenter.h"

#include <vector>

namespace foundation {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name,
                                                          const objc::Id& object,
                                                          Observer observer) {
    // Each call takes the next counter value as its token. A null object sets anyObject, so the
    // registration matches posts from any sender and is never dropped for a vanished object.
    const Token token = next_++;
    registrations_.emplace(token,
                           Registration{name, object, object == nullptr, std::move(observer)});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    registrations_.erase(token);
}

void NotificationCenter::post(const Notification& notification) {
    // Observers may add or remove registrations while being told.
    std::vector<Observer> toTell;
    for (auto it = registrations_.begin(); it != registrations_.end();) {
        const Registration& r = it->second;
        const objc::Id object = r.object.lock();
        // A registration tied to an object that no longer exists is erased here rather than told,
        // so stale observers disappear on the next post that walks past them.
        if (!r.anyObject && !object) {
            it = registrations_.erase(it); // its object is gone
            continue;
        }
        // An empty registered name matches every notification name; a registration with name ""
        // and anyObject true is told of every post.
        if ((r.name.empty() || r.name == notification.name) &&
            (r.anyObject || object == notification.object)) {
            toTell.push_back(r.observer);
        }
        ++it;
    }
    for (const auto& observer : toTell) {
        observer(notification);
    }
}

KeyValueObserving& KeyValueObserving::shared() {
    static KeyValueObserving kvo;
    return kvo;
}

KeyValueObserving::Token KeyValueObserving::observe(const objc::Id& object, const std::string& key,
                                                    Observer observer) {
    // A null object or an empty observer registers nothing and gets token 0 back.
    if (!object || !observer) {
        return 0;
    }
    const Token token = next_++;
    registrations_.emplace(token, Registration{object, key, std::move(observer)});
    return token;
}

void KeyValueObserving::remove(Token token) {
    registrations_.erase(token);
}

void KeyValueObserving::didChangeValueForKey(const objc::Id& object, const std::string& key) {
    if (!object) {
        return;
    }
    std::vector<Observer> toTell;
    for (auto it = registrations_.begin(); it != registrations_.end();) {
        const objc::Id observed = it->second.object.lock();
        if (!observed) {
            it = registrations_.erase(it);
            continue;
        }
        if (observed == object && it->second.key == key) {
            toTell.push_back(it->second.observer);
        }
        ++it;
    }
    if (toTell.empty()) {
        return;
    }
    // The value is read only after all observers are gathered and only if at least one matched, so
    // a change nobody watches never calls valueForKey.
    const objc::Value value = objc::valueForKey(object, key);
    for (const auto& observer : toTell) {
        observer(value);
    }
}

void setValueForKeyNotifying(const objc::Id& object, const objc::Value& value,
                             const std::string& key) {
    objc::setValueForKey(object, value, key);
    KeyValueObserving::shared().didChangeValueForKey(object, key);
}

} // namespace foundation
