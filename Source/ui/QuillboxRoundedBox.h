#pragma once

// A box that draws its own frame: a rounded rectangle filled with a vertical
// two-colour gradient (or a plain colour), outlined in the border colour,
// with its title in a tab of the border colour at the top left (or across
// the whole top).

#include "appkit/Drawing.h"

class QuillboxRoundedBox : public appkit::NSBox {
public:
    static constexpr const char* kClassName = "QuillboxRoundedBox";
    explicit QuillboxRoundedBox(objc::Class* cls);

    float borderWidth = 2.0f;
    appkit::NSColor borderColor = appkit::colors::kBoxBorder;
    appkit::NSColor titleColor = appkit::NSColor::white(1);
    appkit::NSColor gradientStartColor{0.27, 0.63, 0.16, 1};
    appkit::NSColor gradientEndColor{0.59, 0.83, 0.47, 1};
    appkit::NSColor backgroundColor = appkit::NSColor::white(0.9);
    bool drawsGradientBackground = true;
    bool drawsFullTitleBar = false;
    bool selected = false;
    // Bold, at the size of small controls.
    appkit::NSFont titleFont{"DejaVu Sans", 11, true};

    // Redraws asked for by setters since the last drawing.
    int needsDisplayCount = 0;
    void setBackgroundColor(const appkit::NSColor& color);
    void setTitle(const std::string& text);

    // Geometry of a drawing, in the box's own coordinates with y growing upward.
    [[nodiscard]] appkit::NSRect outlineRect() const;
    [[nodiscard]] appkit::NSRect titleRect() const;
    // True when the title gets a tab; false for a bar across the whole top.
    [[nodiscard]] bool titleIsTab() const;

    void draw(appkit::GraphicsContext& context) override;

    static void registerClass();
};
