#pragma once

// The headless toolkit's application object, menus, alerts and user
// notifications. Menus and their items are runtime objects, so the targets
// that validate them (often the client's classes) get them through the runtime.

#include "objc/Runtime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace appkit {

class NSMenu;

// Key equivalent modifier bits, as the platform numbers them.
enum ModifierFlags : std::uint64_t {
    NSEventModifierFlagShift = 1ull << 17,
    NSEventModifierFlagControl = 1ull << 18,
    NSEventModifierFlagOption = 1ull << 19,
    NSEventModifierFlagCommand = 1ull << 20,
};

class NSMenuItem : public objc::Object {
public:
    static constexpr const char* kClassName = "NSMenuItem";
    static std::shared_ptr<NSMenuItem> make(const std::string& title,
                                            const std::string& action = {},
                                            const std::string& keyEquivalent = {});
    static std::shared_ptr<NSMenuItem> separatorItem();
    using Object::Object;

    std::string title;
    std::string toolTip;
    std::optional<double> attributedTitleFontSize; // set when the title carries a font size
    objc::Selector action;                         // "createNote:"
    std::weak_ptr<objc::Object> target;            // not owned, as targets never are
    std::int64_t tag = 0;
    std::string keyEquivalent;
    std::uint64_t keyEquivalentModifierMask = NSEventModifierFlagCommand;
    std::string imageName;
    objc::Value representedObject;
    std::int64_t indentationLevel = 0;
    bool enabled = true;
    bool separator = false;
    std::shared_ptr<NSMenu> submenu;
};

class NSMenu : public objc::Object {
public:
    static constexpr const char* kClassName = "NSMenu";
    static std::shared_ptr<NSMenu> make(const std::string& title = {});
    using Object::Object;
    std::string title;
    bool autoenablesItems = true;
    std::vector<std::shared_ptr<NSMenuItem>> items;

    void addItem(std::shared_ptr<NSMenuItem> item) { items.push_back(std::move(item)); }
    void insertItem(std::shared_ptr<NSMenuItem> item, std::size_t index);
    void removeAllItems() { items.clear(); }
    [[nodiscard]] std::shared_ptr<NSMenuItem> itemWithTag(std::int64_t tag) const;
    [[nodiscard]] std::shared_ptr<NSMenuItem> itemWithTitle(const std::string& title) const;
    // What opening the menu does: each item whose target answers
    // "validateMenuItem:" is enabled by that answer (sent from the host side).
    void update();
};

class NSApplication {
public:
    static NSApplication& sharedApplication();

    std::shared_ptr<NSMenu> mainMenu = NSMenu::make("Main Menu");
    objc::Id mainWindow;

    void beep() { ++beeps_; }
    [[nodiscard]] int beepCount() const { return beeps_; }

    // An application-modal session on the window: runs the main run loop
    // until stopModalWithCode ends it, and returns that code.
    std::int64_t runModalForWindow(const objc::Id& window);
    void stopModalWithCode(std::int64_t code);
    // Who acts in a modal window headlessly (a scripted user in tests, the
    // command's options): called inside each session as it starts. With
    // none, nobody can answer, so a session ends at once with
    // kModalResponseAbort instead of waiting forever.
    using ModalResponder = std::function<void(const objc::Id& window)>;
    void setModalResponder(ModalResponder responder) { modalResponder_ = std::move(responder); }
    [[nodiscard]] objc::Id modalWindow() const {
        return modalWindows_.empty() ? nullptr : modalWindows_.back();
    }

    // A sheet on a window; the handler runs with the code given to endSheet.
    void beginSheet(const objc::Id& sheet, const objc::Id& window,
                    std::function<void(std::int64_t)> handler);
    void endSheet(const objc::Id& sheet, std::int64_t code);
    [[nodiscard]] std::vector<objc::Id> attachedSheets() const;

    void resetForTesting();

private:
    struct Sheet {
        objc::Id sheet;
        objc::Id window;
        std::function<void(std::int64_t)> handler;
    };
    int beeps_ = 0;
    ModalResponder modalResponder_;
    std::vector<objc::Id> modalWindows_;
    std::vector<Sheet> sheets_;
};

// Button answers of an alert, as the platform numbers them.
inline constexpr std::int64_t NSAlertFirstButtonReturn = 1000;
inline constexpr std::int64_t NSAlertSecondButtonReturn = 1001;
inline constexpr std::int64_t NSAlertThirdButtonReturn = 1002;

class NSAlert {
public:
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons; // at most three are kept
    std::string iconName;
    bool showsSuppressionButton = false;
    bool suppressionButtonState = false;
    int windowLevel = 0;

    void addButtonWithTitle(const std::string& title);
    // Asks the responder (a scripted user in tests, a prompt or flags in the
    // command) and returns the button's answer; with no responder, the first
    // button. The responder may also tick the suppression box.
    std::int64_t runModal();

    using Responder = std::function<std::int64_t(NSAlert& alert)>;
    static void setResponder(Responder responder);
    // Every alert run so far (tests read them).
    static std::vector<NSAlert>& history();
};

// The application's shared colour and font panels. Headless stand-ins: they
// only record that they were brought to the front.
class NSSharedPanel {
public:
    static NSSharedPanel& colorPanel();
    static NSSharedPanel& fontPanel();
    void orderFront() { visible = true; }
    bool visible = false;
};

struct NSUserNotification {
    std::string title{};
    std::string informativeText{};
    std::string soundName{};
    std::optional<double> deliveryDate{};
    objc::Dictionary userInfo{};
};

class NSUserNotificationCenter {
public:
    static NSUserNotificationCenter& defaultUserNotificationCenter();
    void deliverNotification(const NSUserNotification& notification);
    [[nodiscard]] const std::vector<NSUserNotification>& deliveredNotifications() const {
        return delivered_;
    }
    void removeAllDeliveredNotifications() { delivered_.clear(); }

private:
    std::vector<NSUserNotification> delivered_;
};

} // namespace appkit
