#pragma once

// Views with frames, subviews, tags and recorded layout constraints; image
// views; named images from a bundle; pop-up buttons and segmented controls.

#include "appkit/Controls.h"
#include "foundation/Bundle.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace appkit {

struct NSRect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const NSRect&, const NSRect&) = default;
};

struct NSSize {
    double width = 0, height = 0;
    friend bool operator==(const NSSize&, const NSSize&) = default;
};

// A named image: the resource "name" (png, then tiff) of a bundle.
class NSImage {
public:
    // Nothing when the bundle has no image of that name.
    static std::shared_ptr<NSImage> imageNamed(const std::string& name,
                                               const foundation::Bundle& bundle);
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const foundation::fs::path& path() const { return path_; }
    NSSize size{16, 16};

private:
    std::string name_;
    foundation::fs::path path_;
};

// A layout constraint as recorded: "first.attribute = second.attribute * multiplier + constant".
struct NSLayoutConstraint {
    std::string first{};
    std::string firstAttribute{};
    std::string second{};
    std::string secondAttribute{};
    double multiplier = 1;
    double constant = 0;
};

class NSView : public std::enable_shared_from_this<NSView> {
public:
    explicit NSView(NSRect frame = {})
        : frame(frame) {}
    virtual ~NSView() = default;

    NSRect frame;
    std::int64_t tag = 0;
    bool hidden = false;
    std::string identifier;
    std::vector<NSLayoutConstraint> constraints;

    void addSubview(const std::shared_ptr<NSView>& view);
    void removeFromSuperview();
    [[nodiscard]] const std::vector<std::shared_ptr<NSView>>& subviews() const { return subviews_; }
    [[nodiscard]] std::shared_ptr<NSView> superview() const { return superview_.lock(); }
    // This view or the first descendant (depth first) with the tag.
    [[nodiscard]] std::shared_ptr<NSView> viewWithTag(std::int64_t tag);

private:
    std::vector<std::shared_ptr<NSView>> subviews_;
    std::weak_ptr<NSView> superview_; // empty when the parent is not held by a shared_ptr
};

class NSImageView : public NSView {
public:
    using NSView::NSView;
    std::shared_ptr<NSImage> image;
};

// A pop-up button; a pull-down one shows its first item as its title.
class NSPopUpButton : public NSView {
public:
    explicit NSPopUpButton(bool pullsDown = false)
        : pullsDown(pullsDown) {}
    bool pullsDown;
    std::shared_ptr<NSMenu> menu = std::make_shared<NSMenu>();
    std::optional<std::size_t> selectedIndex;
    void selectItemWithTitle(const std::string& title);
    [[nodiscard]] std::shared_ptr<NSMenuItem> selectedItem() const;
};

class NSSegmentedControl : public NSView {
public:
    struct Segment {
        std::shared_ptr<NSImage> image;
        std::string label;
        double width = 0;
        bool enabled = true;
        std::int64_t tag = 0;
        std::shared_ptr<NSMenu> menu;
    };
    std::vector<Segment> segments;
    void setSegmentCount(std::size_t count) { segments.resize(count); }
    [[nodiscard]] std::size_t segmentCount() const { return segments.size(); }
};

} // namespace appkit
