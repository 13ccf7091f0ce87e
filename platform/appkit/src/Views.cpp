#include "appkit/Views.h"

#include <algorithm>

namespace appkit {

std::shared_ptr<NSImage> NSImage::imageNamed(const std::string& name,
                                             const foundation::Bundle& bundle) {
    for (const char* type : {"png", "tiff", "tif", ""}) {
        if (auto path = bundle.pathForResource(name, type)) {
            auto image = std::make_shared<NSImage>();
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
    view->removeFromSuperview();
    subviews_.push_back(view);
    view->superview_ = weak_from_this();
}

void NSView::removeFromSuperview() {
    if (const auto parent = superview_.lock()) {
        std::erase_if(parent->subviews_, [this](const auto& v) { return v.get() == this; });
    }
    superview_.reset();
}

std::shared_ptr<NSView> NSView::viewWithTag(std::int64_t wanted) {
    // Depth first without recursion.
    std::vector<std::shared_ptr<NSView>> stack(subviews_.rbegin(), subviews_.rend());
    if (tag == wanted) {
        return weak_from_this().lock();
    }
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
    if (!selectedIndex || *selectedIndex >= menu->items.size()) {
        return nullptr;
    }
    return menu->items[*selectedIndex];
}

} // namespace appkit
