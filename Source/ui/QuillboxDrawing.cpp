/*
 * Draws the tag pills and their pull-down arrow through Cairo. Each pill is three nested rounded
 * rectangles, each one point inside the previous, filled with two-colour vertical gradients chosen
 * by the highlighted flag. The arrow is a small triangle drawn twice, one point apart, so an edge
 * of the first copy shows beside the second.
 */
#include "QuillboxDrawing.h"

#include <cairo.h>

namespace {

using appkit::NSColor;
using appkit::NSRect;

constexpr NSColor rgb(int r, int g, int b) {
    // Converts 0–255 channel values to the 0–1 components NSColor holds, fully opaque.
    return {r / 255.0, g / 255.0, b / 255.0, 1};
}

struct Gradient {
    NSColor start;
    NSColor end;
};

constexpr Gradient kGradient{rgb(211, 235, 195), rgb(199, 222, 183)};
constexpr Gradient kStrokeGradient{rgb(164, 214, 115), rgb(146, 193, 103)};
constexpr Gradient kInsetGradient{rgb(222, 247, 204), rgb(216, 241, 199)};
constexpr Gradient kHighlightedGradient{rgb(85, 189, 56), rgb(73, 176, 44)};
constexpr Gradient kHighlightedStrokeGradient{rgb(63, 147, 40), rgb(45, 126, 28)};
constexpr Gradient kHighlightedInsetGradient{rgb(93, 208, 60), rgb(83, 198, 50)};
constexpr Gradient kArrowGradient{rgb(111, 140, 222), rgb(58, 91, 203)};
constexpr NSColor kHighlightedArrowColor = rgb(246, 249, 254);

NSRect inset(const NSRect& r, double by) {
    return {r.x + by, r.y + by, r.width - 2 * by, r.height - 2 * by};
}

void fillPill(appkit::GraphicsContext& context, const NSRect& rect, const Gradient& gradient) {
    // The corner radius is half the height, so the short ends become full semicircles.
    context.roundedRect(rect, rect.height / 2);
    // At 90 degrees: from the bottom (start) to the top (end).
    context.fillVerticalGradient(rect, gradient.end, gradient.start);
}

} // namespace

void HVQBDrawPill(appkit::GraphicsContext& context, const NSRect& outer, bool highlighted) {
    // Each level is one point in on every side; for example, an 80×20 pill gives 78×18 and 76×16.
    // Later fills paint over earlier ones and leave one-point rings.
    const NSRect middle = inset(outer, 1);
    const NSRect inner = inset(middle, 1);
    fillPill(context, outer, highlighted ? kHighlightedStrokeGradient : kStrokeGradient);
    fillPill(context, middle, highlighted ? kHighlightedInsetGradient : kInsetGradient);
    fillPill(context, inner, highlighted ? kHighlightedGradient : kGradient);
}

void HVQBDrawPullDownArrow(appkit::GraphicsContext& context, double x, double y, bool highlighted) {
    cairo_t* cairo = context.cairo();
    const auto triangle = [&](double dy) {
        cairo_move_to(cairo, x, y + dy);
        cairo_line_to(cairo, x + 7, y + dy);
        cairo_line_to(cairo, x + 3.5, y + 5 + dy);
        cairo_close_path(cairo);
    };
    // When highlighted, a faint dark copy sits at dy 0 and the solid light arrow at dy 1.
    // Otherwise a translucent white copy sits at dy 1 and the gradient arrow is drawn at dy 0 on
    // top of it.
    if (highlighted) {
        triangle(0);
        context.setColor(NSColor::white(0, 0.2));
        context.fill();
        triangle(1);
        context.setColor(kHighlightedArrowColor);
        context.fill();
    } else {
        triangle(1);
        context.setColor(NSColor::white(1, 0.75));
        context.fill();
        triangle(0);
        context.fillVerticalGradient({x, y, 7, 5}, kArrowGradient.end, kArrowGradient.start);
    }
}
