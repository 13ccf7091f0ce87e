/*
 * Puts the plug-in's marks into the mail client's views: flag images in the message list, an image
 * view in list cells and in the header, a menu segment among the header's action buttons, and
 * opening a note from a notification. Each entry point receives the client's replaced
 * implementation as host and calls it first or last. The list and cell paths read the shown
 * message's Message-ID header, ask the shared note controller whether notes exist or are pending,
 * and pick the grey image when pending and the green one otherwise. Indicator views carry
 * HVQBIndicatorViewTag, so removeIndicator can find the previous one and drop it before a new one
 * is considered.
 */
#include "HVQuillboxIndicators.h"

#include "HVEverNoteController.h"
#include "HVQuillboxLocalization.h"
#include "HVQuillboxPluginDelegate.h"

#include "appkit/AppKit.h"
#include "foundation/URL.h"
#include "foundation/Workspace.h"

#include <algorithm>

namespace {

using objc::Id;
using objc::Value;

// Null when no plug-in bundle is known, so every caller has to cope with a missing image.
std::shared_ptr<appkit::NSImage> pluginImage(const std::string& name) {
    const auto bundle = HVQBPluginBundle();
    return bundle ? appkit::NSImage::imageNamed(name, *bundle) : nullptr;
}

// The message a list row or cell shows: the snippet when there is one.
Id shownMessage(const Value& value) {
    Id message = value.object();
    // Only objects that answer snippetMessage are unwrapped; anything else, a null object
    // included, is returned as it is.
    if (message && objc::respondsToSelector(message, "snippetMessage")) {
        message = objc::send(message, "snippetMessage").object();
    }
    return message;
}

// The caller chooses the host's header lookup that takes the key: firstMessageIDForKey: for the
// proxy's headers, firstHeaderForKey: elsewhere. An absent or empty string gives nullopt, so no
// controller lookup ever runs with an empty ID.
std::optional<std::string> headerMessageID(const Id& headers, const char* selector) {
    const Value id = objc::send(headers, selector, "Message-ID");
    if (!id.string() || id.string()->empty()) {
        return std::nullopt;
    }
    return *id.string();
}

// Both flags can be set at once; callers then show the grey image, so a pending note takes
// precedence over an existing one.
struct Marks {
    bool hasNotes = false;
    bool pending = false;
};

Marks marksFor(const std::string& messageID) {
    const auto& controller = HVEverNoteController::sharedController();
    return {controller.notesForMessageID(messageID).has_value(),
            controller.hasPendingNotesForMessageID(messageID)};
}

// A null view is ignored, and only the first subview carrying the indicator tag is removed.
void removeIndicator(const std::shared_ptr<appkit::NSView>& view) {
    if (!view) {
        return;
    }
    const auto& subviews = view->subviews();
    const auto found = std::ranges::find_if(
        subviews, [](const auto& subview) { return subview->tag == HVQBIndicatorViewTag; });
    if (found != subviews.end()) {
        const auto indicator = *found; // held: leaving the list would release it mid-call
        indicator->removeFromSuperview();
    }
}

// The view is 16 by 16 at the origin; the caller adds the constraints that place it. The
// identifier holds the image name.
std::shared_ptr<appkit::NSImageView> indicatorView(const std::string& imageName) {
    auto view = appkit::make<appkit::NSImageView>();
    view->frame = {0, 0, 16, 16};
    view->tag = HVQBIndicatorViewTag;
    view->image = pluginImage(imageName);
    view->identifier = imageName;
    return view;
}

} // namespace

// Calls the host first and returns its reply unchanged unless the message has notes or pending
// notes. In that case the host's array, or an empty one if the host returned no array, gets one
// 13-by-13 image appended. If the image cannot be loaded, the copy is returned without it.
Value HVQBFlagImages(const Id& proxy, const HVQBHostCall& host) {
    const Value own = host();
    const Id message = shownMessage(objc::valueForKey(proxy, "message"));
    if (!message) {
        return own;
    }
    const Id headers = objc::valueForKey(message, "headersIfAvailable").object();
    const auto messageID = headerMessageID(headers, "firstMessageIDForKey:");
    if (!messageID) {
        return own;
    }
    const Marks marks = marksFor(*messageID);
    if (!marks.hasNotes && !marks.pending) {
        return own;
    }
    objc::Array images = own.array() ? *own.array() : objc::Array{};
    if (auto image = pluginImage(marks.pending ? "evernote_gray" : "evernote_green")) {
        image->size = {13, 13};
        images.emplace_back(std::static_pointer_cast<objc::Object>(image));
    }
    return images;
}

void HVQBSetCellObjectValue(const Id& cell, const Value& value, const HVQBHostCall& host) {
    // The host runs first so the cell is filled before the old indicator is removed. Removal
    // happens even when the new value holds no message.
    host();
    const auto cellView = std::dynamic_pointer_cast<appkit::NSView>(cell);
    removeIndicator(cellView);
    const Id message = shownMessage(value);
    if (!message) {
        return;
    }
    const auto messageID =
        headerMessageID(objc::valueForKey(message, "headers").object(), "firstHeaderForKey:");
    if (!messageID) {
        return;
    }
    const Marks marks = marksFor(*messageID);
    if (!marks.hasNotes && !marks.pending) {
        return;
    }
    // Filled through the out-parameter by the host's anchor call, then used as the indicator's gap
    // to the right of the anchor.
    double offset = 0;
    const auto anchor = std::dynamic_pointer_cast<appkit::NSView>(
        objc::send(cell, "_anchorViewForNewFlag:", Value::out(&offset)).object());
    // Both replies are discarded.
    objc::send(cell, "statusView");
    objc::send(cell, "attachmentsView");
    if (!anchor || !cellView) {
        return;
    }
    auto view = indicatorView(marks.pending ? "evernote_gray" : "evernote_green");
    // The indicator's left edge sits offset points right of the anchor's right edge, with the tops
    // aligned.
    view->constraints = {
        {"indicator", "left", "anchor", "right", 1, offset},
        {"indicator", "top", "anchor", "top", 1, 0},
    };
    cellView->addSubview(view);
}

// Works before the host call: it clears the old indicator from the date field's superview and adds
// a green one only when notes exist. Pending notes are not shown in the header.
void HVQBSetHeaderRepresentedObject(const Id& controller, const Value& object,
                                    const HVQBHostCall& host) {
    const auto dateField = std::dynamic_pointer_cast<appkit::NSView>(
        objc::valueForKey(controller, "dateReceivedField").object());
    const auto container = dateField ? dateField->superview() : nullptr;
    removeIndicator(container);
    const Id original = objc::send(object.object(), "originalMessage").object();
    const auto messageID =
        headerMessageID(objc::valueForKey(original, "headers").object(), "firstHeaderForKey:");
    if (messageID && dateField && container &&
        HVEverNoteController::sharedController().hasNotesForMessageID(*messageID)) {
        auto view = indicatorView("evernote_green");
        // Ten points left of the date field, with the tops aligned.
        view->constraints = {
            {"indicator", "right", "dateReceivedField", "left", 1, -10},
            {"indicator", "top", "dateReceivedField", "top", 1, 0},
        };
        container->addSubview(view);
    }
    // The host runs last, after the indicator is already in place.
    host();
}

void HVQBUpdateHeaderMouseOver(const Id& controller, const HVQBHostCall& host) {
    host();
    // From minor version 10 on, the segment is not added.
    if (HVQuillboxPluginDelegate::systemVersionMinor() >= 10) {
        return;
    }
    const auto buttons = std::dynamic_pointer_cast<appkit::NSSegmentedControl>(
        objc::valueForKey(controller, "actionButtons").object());
    // Checking the last segment's tag keeps repeated updates from appending a second plug-in
    // segment.
    if (!buttons ||
        (!buttons->segments.empty() && buttons->segments.back().tag == HVQBMenuSegmentTag)) {
        return;
    }
    static const auto image = pluginImage("evernote_menu"); // loaded once for the process
    const Id application = HVQBHostApplication();
    appkit::NSSegmentedControl::Segment segment;
    segment.image = image;
    segment.width = 40;
    segment.enabled = true;
    segment.tag = HVQBMenuSegmentTag;
    // Every segment shares the single process-wide menu that HVQBQuillboxMenu builds.
    segment.menu = HVQBQuillboxMenu(application);
    buttons->segments.push_back(segment);
}

void HVQBNotificationActivated(const Value& notification, const HVQBHostCall& host) {
    // The client hands over its notification object (or, in places, a plain record of it).
    const Value info = notification.object() ? objc::valueForKey(notification.object(), "userInfo")
                                             : notification["userInfo"];
    // Only a userInfo whose pluginSource is exactly Quillbox is handled here. Every other
    // notification goes to the host, and the host is never called for the plug-in's own.
    if (info["pluginSource"].stringValue() != "Quillbox") {
        host();
        return;
    }
    // A noteURLString that does not parse opens nothing.
    if (const auto url = foundation::URL::fromString(info["noteURLString"].stringValue())) {
        foundation::Workspace::shared().openURL(*url);
    }
}
