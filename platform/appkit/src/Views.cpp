#include "appkit/Views.h"

#include "appkit/AppKit.h"

#include <algorithm>

namespace appkit {

std::shared_ptr<NSImage> NSImage::imageNamed(const std::string& name,
                                             const foundation::Bundle& bundle) {
    for (const char* type : {"png", "tiff", "tif", ""}) {
        if (auto path = bundle.pathForResource(name, type)) {
            auto image = make<NSImage>();
            image->name_ = name;
            image->path_ = *path;
            return image;
        }
    }
    return nullptr;
}

void NSView::addSubview(const std::shared_ptr<NSView>& view) {
    if (!view || view.get() == this) {
        return;
    }
    // A view never becomes a subview of its own descendant.
    for (auto up = superview(); up; up = up->superview()) {
        if (up == view) {
            return;
        }
    }
    view->removeFromSuperview();
    subviews_.push_back(view);
    view->superview_ = std::static_pointer_cast<NSView>(shared_from_this());
}

void NSView::setSubviews(const std::vector<std::shared_ptr<NSView>>& views) {
    for (const auto& old : std::vector(subviews_)) {
        old->removeFromSuperview();
    }
    for (const auto& view : views) {
        addSubview(view);
    }
}

void NSView::removeFromSuperview() {
    if (const auto parent = superview_.lock()) {
        std::erase_if(parent->subviews_, [this](const auto& v) { return v.get() == this; });
    }
    superview_.reset();
}

std::shared_ptr<NSView> NSView::viewWithTag(std::int64_t wanted) {
    if (tag == wanted) {
        return std::static_pointer_cast<NSView>(shared_from_this());
    }
    // Depth first without recursion.
    std::vector<std::shared_ptr<NSView>> stack(subviews_.rbegin(), subviews_.rend());
    while (!stack.empty()) {
        auto view = stack.back();
        stack.pop_back();
        if (view->tag == wanted) {
            return view;
        }
        stack.insert(stack.end(), view->subviews_.rbegin(), view->subviews_.rend());
    }
    return nullptr;
}

bool NSControl::sendAction() {
    const objc::Id receiver = target.lock();
    if (!enabled || action.name.empty() || !receiver) {
        return false;
    }
    const objc::Value args[] = {objc::Value(shared_from_this())};
    objc::sendFromHost(receiver, action.name, args);
    return true;
}

NSPopUpButton::NSPopUpButton(objc::Class* cls)
    : NSControl(cls)
    , menu(NSMenu::make()) {}

void NSPopUpButton::selectItemWithTitle(const std::string& title) {
    for (std::size_t i = 0; i < menu->items.size(); ++i) {
        if (menu->items[i]->title == title) {
            selectedIndex = i;
            return;
        }
    }
    selectedIndex.reset();
}

std::shared_ptr<NSMenuItem> NSPopUpButton::selectedItem() const {
    if (!menu || !selectedIndex || *selectedIndex >= menu->items.size()) {
        return nullptr;
    }
    return menu->items[*selectedIndex];
}

std::int64_t NSPopUpButton::indexOfSelectedItem() const {
    return selectedItem() ? static_cast<std::int64_t>(*selectedIndex) : -1;
}

void NSPopUpButton::selectItemAtIndex(std::int64_t index) {
    if (menu && index >= 0 && static_cast<std::size_t>(index) < menu->items.size()) {
        selectedIndex = static_cast<std::size_t>(index);
    } else {
        selectedIndex.reset();
    }
}

NSSegmentedControl::Segment* NSSegmentedControl::segment(std::int64_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= segments.size()) {
        return nullptr;
    }
    return &segments[static_cast<std::size_t>(index)];
}

} // namespace appkit
