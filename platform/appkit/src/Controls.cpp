/*
 * Builds menus and menu items, runs modal windows and sheets on the main run loop, answers alerts
 * through an optional process-wide responder, and records delivered notifications. NSMenu keeps
 * its items in insertion order and, when autoenablesItems is set, asks each item's target to
 * validate it. runModalForWindow registers the window, posts either the installed modal responder
 * or an abort check onto the main run loop, and blocks in the loop until stopModalWithCode ends
 * it. Sheets stay in a list until endSheet removes one and calls its handler. Each alert run
 * clamps the responder's answer to the alert's buttons and is copied into a history.
 */
#include "appkit/Controls.h"

#include "appkit/AppKit.h"

#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <algorithm>
#include <mutex>

namespace appkit {

using objc::Id;
using objc::Value;

namespace {

// Guards gResponder. runModal copies the responder under this lock and calls the copy after
// releasing it.
std::mutex gResponderLock;
NSAlert::Responder gResponder;

} // namespace

std::shared_ptr<NSMenuItem> NSMenuItem::make(const std::string& title, const std::string& action,
                                             const std::string& keyEquivalent) {
    auto made = appkit::make<NSMenuItem>();
    made->title = title;
    made->action = objc::Selector{action};
    made->keyEquivalent = keyEquivalent;
    return made;
}

// update skips separators, so this item's enabled flag stays false.
std::shared_ptr<NSMenuItem> NSMenuItem::separatorItem() {
    auto separator = make("");
    separator->separator = true;
    separator->enabled = false;
    return separator;
}

std::shared_ptr<NSMenu> NSMenu::make(const std::string& title) {
    auto menu = appkit::make<NSMenu>();
    menu->title = title;
    return menu;
}

// An index past the end is clamped, so the item is appended: index 10 on a three-item menu inserts
// at position 3.
void NSMenu::insertItem(std::shared_ptr<NSMenuItem> newItem, std::size_t index) {
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(index, items.size())),
                 std::move(newItem));
}

// Returns the first item with this tag, so later duplicates are never found. Returns nullptr when
// no item has the tag.
std::shared_ptr<NSMenuItem> NSMenu::itemWithTag(std::int64_t tag) const {
    for (const auto& i : items) {
        if (i->tag == tag) {
            return i;
        }
    }
    return nullptr;
}

std::shared_ptr<NSMenuItem> NSMenu::itemWithTitle(const std::string& title) const {
    for (const auto& i : items) {
        if (i->title == title) {
            return i;
        }
    }
    return nullptr;
}

// Items that are separators, whose weak target has expired, or whose target lacks
// validateMenuItem: keep their current enabled flag.
void NSMenu::update() {
    if (!autoenablesItems) {
        return;
    }
    // A copy: validation may rebuild the menu.
    const auto current = items;
    for (const auto& i : current) {
        const Id target = i->target.lock();
        if (i->separator || !target || !objc::respondsToSelector(target, "validateMenuItem:")) {
            continue;
        }
        // The item itself is the single argument, upcast to objc::Object.
        const Value args[] = {Value(std::static_pointer_cast<objc::Object>(i))};
        i->enabled = objc::sendFromHost(target, "validateMenuItem:", args).boolValue();
    }
}

NSApplication& NSApplication::sharedApplication() {
    static NSApplication application;
    return application;
}

void NSApplication::resetForTesting() {
    beeps_ = 0;
    modalResponder_ = nullptr;
    modalWindows_.clear();
    sheets_.clear();
    mainMenu = NSMenu::make("Main Menu");
    mainWindow = nullptr;
}

// The window is pushed before the post, so the posted abort check sees it as modalWindow(). Posted
// work only runs once runModal spins the loop. Without a responder, the loop ends at once with
// kModalResponseAbort, unless something else has already become the modal window. Every copy of
// the window is erased afterwards.
std::int64_t NSApplication::runModalForWindow(const Id& window) {
    modalWindows_.push_back(window);
    objc::send(window, "makeKeyAndOrderFront:", Value());
    auto& loop = foundation::RunLoop::main();
    if (modalResponder_) {
        loop.post([responder = modalResponder_, window] { responder(window); });
    } else {
        loop.post([this, window] {
            if (modalWindow() == window) {
                stopModalWithCode(foundation::kModalResponseAbort);
            }
        });
    }
    const std::int64_t code = loop.runModal();
    std::erase(modalWindows_, window);
    return code;
}

NSSharedPanel& NSSharedPanel::colorPanel() {
    static NSSharedPanel panel;
    return panel;
}

NSSharedPanel& NSSharedPanel::fontPanel() {
    static NSSharedPanel panel;
    return panel;
}

void NSApplication::stopModalWithCode(std::int64_t code) {
    foundation::RunLoop::main().stopModal(code);
}

void NSApplication::beginSheet(const Id& sheet, const Id& window,
                               std::function<void(std::int64_t)> handler) {
    sheets_.push_back(Sheet{sheet, window, std::move(handler)});
    objc::send(sheet, "makeKeyAndOrderFront:", Value());
}

// An unknown sheet is ignored. The entry is moved out and erased before the handler runs, so the
// handler may begin or end other sheets without invalidating the iterator.
void NSApplication::endSheet(const Id& sheet, std::int64_t code) {
    auto it = std::find_if(sheets_.begin(), sheets_.end(),
                           [&](const Sheet& s) { return s.sheet == sheet; });
    if (it == sheets_.end()) {
        return;
    }
    Sheet ended = std::move(*it);
    sheets_.erase(it);
    if (ended.handler) {
        ended.handler(code);
    }
}

std::vector<Id> NSApplication::attachedSheets() const {
    std::vector<Id> list;
    for (const auto& s : sheets_) {
        list.push_back(s.sheet);
    }
    return list;
}

// At most three buttons are kept; further titles are dropped.
void NSAlert::addButtonWithTitle(const std::string& title) {
    if (buttons.size() < 3) {
        buttons.push_back(title);
    }
}

std::int64_t NSAlert::runModal() {
    Responder responder;
    {
        std::lock_guard guard(gResponderLock);
        responder = gResponder;
    }
    // Without a responder the first button wins. Answers outside the buttons fall back to the
    // first: with two buttons, first+2 becomes first. With no buttons, max(...,1) still allows the
    // first.
    std::int64_t answer = responder ? responder(*this) : NSAlertFirstButtonReturn;
    if (answer < NSAlertFirstButtonReturn ||
        answer >= NSAlertFirstButtonReturn +
                      static_cast<std::int64_t>(std::max<std::size_t>(buttons.size(), 1))) {
        answer = NSAlertFirstButtonReturn; // an answer the alert has no button for
    }
    history().push_back(*this);
    return answer;
}

void NSAlert::setResponder(Responder responder) {
    std::lock_guard guard(gResponderLock);
    gResponder = std::move(responder);
}

std::vector<NSAlert>& NSAlert::history() {
    static std::vector<NSAlert> alerts;
    return alerts;
}

NSUserNotificationCenter& NSUserNotificationCenter::defaultUserNotificationCenter() {
    static NSUserNotificationCenter center;
    return center;
}

// The informative text and its em-dash separator appear only when that text is non-empty.
void NSUserNotificationCenter::deliverNotification(const NSUserNotification& notification) {
    delivered_.push_back(notification);
    foundation::NSLog(
        "Notification: " + notification.title +
        (notification.informativeText.empty() ? "" : " \u2014 " + notification.informativeText));
}

} // namespace appkit
