/*
 * Implements a shortcut recorder control whose value lives in user defaults under a key taken from
 * a "values.KEY" binding, plus two transformers that read a stored shortcut. bind records the key,
 * and value and setValue read and write it. draw renders modifier symbols followed by the
 * upper-cased characters, or a localized prompt when there is no shortcut. Both transformers go
 * through charactersOf, so a malformed dictionary yields "" and 0 alike.
 */
#include "SRRecorderControl.h"

#include "HVQuillboxLocalization.h"

#include "appkit/AppKit.h"
#include "appkit/Controls.h"
#include "foundation/UserDefaults.h"

#include "objc/Bridge.h"
#include <cctype>

#include <mutex>

namespace {

// Only these four bits survive in the mask; any other bit stored in modifierFlags is dropped.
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
    // Rejects a missing or non-string "characters", an empty one, or one longer than 8 bytes. Also
    // rejects a missing, non-integer or negative "modifierFlags". For example, {characters "n",
    // modifierFlags 0} passes, while {characters "n"} alone does not.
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
    // keyPath must be "values." followed by at least one character. For example, "values.hotKey"
    // stores "hotKey", while "values." or "hotKey" is refused and the previous key stays.
    if (binding != "value" || !keyPath.starts_with("values.") || keyPath.size() == 7) {
        return false;
    }
    key_ = keyPath.substr(7);
    return true;
}

objc::Value SRRecorderControl::value() const {
    // An unbound control reports nil instead of querying defaults with an empty key.
    return key_.empty() ? objc::Value() : foundation::UserDefaults::standard().objectForKey(key_);
}

void SRRecorderControl::setValue(const objc::Value& shortcut) {
    // Writes are ignored while the control is unbound.
    if (key_.empty()) {
        return;
    }
    // A nil value removes the key rather than storing nil.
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
    // charactersOf has already checked that the flags are a non-negative integer, so the cast to
    // unsigned keeps the value.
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

void SRRecorderControl::draw(appkit::GraphicsContext& context) {
    context.roundedRect({0.5, 0.5, frame.width - 1, frame.height - 1}, frame.height / 2);
    context.setColor(appkit::NSColor::white(1));
    context.fillPreserve();
    context.setColor(appkit::colors::kControlBorder);
    context.stroke(1);
    const objc::Value shortcut = value();
    const std::string key = SRKeyEquivalentTransformer::transformedValue(shortcut);
    std::string shown;
    if (!key.empty()) {
        const std::uint64_t mask =
            SRKeyEquivalentModifierMaskTransformer::transformedValue(shortcut);
        // Symbols are appended in the fixed order Control, Option, Shift, Command. For example,
        // Shift+Command with "n" shows "⇧⌘N".
        for (const auto& [bit, mark] : {std::pair{appkit::NSEventModifierFlagControl, "⌃"},
                                        std::pair{appkit::NSEventModifierFlagOption, "⌥"},
                                        std::pair{appkit::NSEventModifierFlagShift, "⇧"},
                                        std::pair{appkit::NSEventModifierFlagCommand, "⌘"}}) {
            if ((mask & bit) != 0) {
                shown += mark;
            }
        }
        for (const char c : key) {
            // Upper-casing works byte by byte.
            shown.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    // An empty result shows the localized prompt in the placeholder colour; this covers no
    // binding, no stored value, or a malformed one.
    context.drawText(shown.empty() ? HVQBLocalizedString("Click to record shortcut") : shown,
                     appkit::NSFont::systemFontOfSize(12), {8, 0, frame.width - 16, frame.height},
                     shown.empty() ? appkit::colors::kPlaceholder : appkit::colors::kControlText,
                     appkit::TextAlignment::Center);
}
