#pragma once

// The shortcut recorder: a control whose value is a shortcut, kept under a
// user-defaults key it is bound to. A stored shortcut is a small dictionary:
// "characters" (the key's characters) and "modifierFlags" (the modifier
// bits). The two transformers turn it into a menu item's key equivalent and
// modifier mask; an absent or damaged value gives no shortcut.

#include "appkit/Drawing.h"
#include "appkit/Views.h"

#include <cstdint>
#include <optional>
#include <string>

class SRRecorderControl : public appkit::NSControl {
public:
    static constexpr const char* kClassName = "SRRecorderControl";
    using NSControl::NSControl;

    // Binds "value" to "values.KEY" of the shared user-defaults controller;
    // a later binding replaces this one. False for another binding or path.
    bool bind(const std::string& binding, const objc::Value& controller,
              const std::string& keyPath);
    [[nodiscard]] const std::string& boundKey() const { return key_; }
    // The recorded shortcut (read from the bound key), or nil.
    [[nodiscard]] objc::Value value() const;
    // Records a shortcut: written under the bound key; nil clears it.
    void setValue(const objc::Value& shortcut);
    // A rounded field showing the shortcut ("⇧⌘N"), or a prompt to record one.
    void draw(appkit::GraphicsContext& context) override;

    static void registerClass();

private:
    std::string key_;
};

class SRKeyEquivalentTransformer {
public:
    // The key equivalent: the shortcut's characters, or "" for none.
    [[nodiscard]] static std::string transformedValue(const objc::Value& shortcut);
};

class SRKeyEquivalentModifierMaskTransformer {
public:
    // The modifier mask (Shift, Control, Option, Command bits only), or 0.
    [[nodiscard]] static std::uint64_t transformedValue(const objc::Value& shortcut);
};
