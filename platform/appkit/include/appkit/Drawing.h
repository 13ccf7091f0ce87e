#pragma once

// Drawing: every view draws into a cairo surface through a GraphicsContext,
// in its own coordinates (origin at the top left, y growing downward, one
// unit a pixel), then its subviews draw inside it at their frames.

#include "appkit/Text.h"
#include "appkit/Views.h"

#include <filesystem>
#include <optional>
#include <string>

typedef struct _cairo cairo_t;

namespace appkit {

struct NSColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    [[nodiscard]] static NSColor white(double white, double alpha = 1) {
        return {white, white, white, alpha};
    }
    [[nodiscard]] static NSColor clear() { return {0, 0, 0, 0}; }
    friend bool operator==(const NSColor&, const NSColor&) = default;
};

// The toolkit's colours.
namespace colors {
inline constexpr NSColor kWindowBackground{0.925, 0.925, 0.925, 1};
inline constexpr NSColor kControlText{0.1, 0.1, 0.1, 1};
inline constexpr NSColor kDisabledText{0.55, 0.55, 0.55, 1};
inline constexpr NSColor kPlaceholder{0.6, 0.6, 0.6, 1};
inline constexpr NSColor kControlBorder{0.7, 0.7, 0.7, 1};
inline constexpr NSColor kAccent{0.23, 0.51, 0.96, 1};
inline constexpr NSColor kAlternateSelectedControl{0.02, 0.39, 0.86, 1};
inline constexpr NSColor kBoxBorder{0.33, 0.33, 0.33, 1}; // the dark grey of borders
} // namespace colors

enum class TextAlignment { Left, Center, Right };

class GraphicsContext {
public:
    explicit GraphicsContext(cairo_t* cairo)
        : cairo_(cairo) {}
    [[nodiscard]] cairo_t* cairo() const { return cairo_; }

    void save();
    void restore();
    void setColor(const NSColor& color);
    // Paths.
    void rectangle(const NSRect& rect);
    void roundedRect(const NSRect& rect, double radius);
    void fill();
    void fillPreserve();
    void stroke(double width);
    void clip();
    // The current path filled with a vertical gradient, top colour to bottom colour.
    void fillVerticalGradient(const NSRect& over, const NSColor& top, const NSColor& bottom);
    // A blurred-looking shadow of a rounded rectangle.
    void shadow(const NSRect& rect, double radius, const NSColor& color, double offsetY,
                double blur);
    // One line of text in the rectangle, centred vertically, cut with an
    // ellipsis at the end when it is too wide.
    void drawText(const std::string& text, const NSFont& font, const NSRect& rect,
                  const NSColor& color, TextAlignment alignment = TextAlignment::Left);
    // A PNG (file or bytes) scaled into the rectangle; false when it does not read.
    bool drawImageFile(const std::filesystem::path& png, const NSRect& rect);
    bool drawImageBytes(const std::string& png, const NSRect& rect);
    // What follows is drawn at that opacity, until endOpacity.
    void beginOpacity();
    void endOpacity(double alpha);

private:
    cairo_t* cairo_;
};

// Draws the view (and what is inside it) into a new picture of its size, on
// the background; the PNG's bytes. None for an empty view.
[[nodiscard]] std::optional<std::string>
renderPNG(NSView& view, const NSColor& background = colors::kWindowBackground);

// Draws a view and its subviews into the context (what renderPNG does for each).
void drawViewHierarchy(NSView& view, GraphicsContext& context);

// Reads a PNG's pixels: width, height and 32-bit pixels (premultiplied ARGB).
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
};
[[nodiscard]] std::optional<Pixels> decodePNG(const std::string& png);

} // namespace appkit
