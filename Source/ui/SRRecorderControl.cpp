#include "SRRecorderControl.h"

#include "appkit/AppKit.h"
#include "appkit/Controls.h"
#include "foundation/UserDefaults.h"
#include "objc/Bridge.h"

#include <mutex>

namespace {

constexpr std::uint64_t kDeviceIndependentModifiers =
    appkit::NSEventModifierFlagShift | appkit::NSEventModifierFlagControl |
    appkit::NSEventModifierFlagOption | appkit::NSEventModifierFlagCommand;

// The characters of a well-formed shortcut: a dictionary with a short,
// non-empty "characters" string and an integer "modifierFlags".
std::optional<std::string> charactersOf(const objc::Value& shortcut) {
    const objc::Dictionary* fields = shortcut.dictionary();
    if (!fields) {
        return std::nullopt;
    }
    const auto characters = fields->find("characters");
    const auto flags = fields->find("modifierFlags");
    if (characters == fields->end() || !characters->second.string() ||
        characters->second.string()->empty() || characters->second.string()->size() > 8 ||
        flags == fields->end() || flags->second.kind() != objc::Value::Kind::Integer ||
        flags->second.integerValue() < 0) {
        return std::nullopt;
    }
    return *characters->second.string();
}

} // namespace

bool SRRecorderControl::bind(const std::string& binding, const objc::Value&,
                             const std::string& keyPath) {
    if (binding != "value" || !keyPath.starts_with("values.") || keyPath.size() == 7) {
        return false;
    }
    key_ = keyPath.substr(7);
    return true;
}

objc::Value SRRecorderControl::value() const {
    return key_.empty() ? objc::Value() : foundation::UserDefaults::standard().objectForKey(key_);
}

void SRRecorderControl::setValue(const objc::Value& shortcut) {
    if (key_.empty()) {
        return;
    }
    if (shortcut.isNil()) {
        foundation::UserDefaults::standard().removeObjectForKey(key_);
    } else {
        foundation::UserDefaults::standard().setObject(shortcut, key_);
    }
}

std::string SRKeyEquivalentTransformer::transformedValue(const objc::Value& shortcut) {
    return charactersOf(shortcut).value_or("");
}

std::uint64_t
SRKeyEquivalentModifierMaskTransformer::transformedValue(const objc::Value& shortcut) {
    if (!charactersOf(shortcut)) {
        return 0;
    }
    return static_cast<std::uint64_t>(shortcut["modifierFlags"].integerValue()) &
           kDeviceIndependentModifiers;
}

void SRRecorderControl::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        appkit::registerClasses();
        objc::bridge<SRRecorderControl>(kClassName, appkit::NSControl::kClassName)
            .method("bind:toObject:withKeyPath:options:",
                    [](SRRecorderControl& self, const std::string& binding,
                       const objc::Value& controller, const std::string& keyPath,
                       const objc::Value&) { return self.bind(binding, controller, keyPath); })
            .method("objectValue", &SRRecorderControl::value)
            .method("setObjectValue:", &SRRecorderControl::setValue);
    });
}
