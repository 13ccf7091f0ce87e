/*
 * Draws an NSBox frame with Cairo. draw flips to y-up coordinates and builds a rounded outline
 * inside the border. It fills the outline with a vertical gradient or a plain colour, paints a
 * title tab or full-width bar in the line colour, strokes the outline, and then draws the title
 * text in the view's normal coordinates. outlineRect and titleRect supply the geometry both for
 * drawing and for titleIsTab's choice between tab and bar. The setters count requested redraws in
 * needsDisplayCount, which draw resets to zero.
 */
#include "QuillboxRoundedBox.h"

#include "appkit/AppKit.h"

#include <cairo.h>

#include <algorithm>

#include <cmath>
#include <mutex>

namespace {

using appkit::NSRect;

struct Point {
    double x, y;
};

// A line towards the tangent point, then an arc of the radius that turns
// from the direction current→corner to corner→towards (a path's arc "from a
// point to a point").
void arcThrough(cairo_t* cairo, Point corner, Point towards, double radius) {
    double x0 = 0;
    double y0 = 0;
    cairo_get_current_point(cairo, &x0, &y0);
    const double ax = x0 - corner.x;
    const double ay = y0 - corner.y;
    const double bx = towards.x - corner.x;
    const double by = towards.y - corner.y;
    const double la = std::hypot(ax, ay);
    const double lb = std::hypot(bx, by);
    const double cross = ax * by - ay * bx;
    // Degenerate cases fall back to a sharp corner: a current point or target on the corner,
    // collinear legs, or no radius.
    if (la == 0 || lb == 0 || std::abs(cross) < 1e-9 || radius <= 0) {
        cairo_line_to(cairo, corner.x, corner.y);
        return;
    }
    // angle is the angle between the two legs. For a right-angle corner it is π/2, so the tangent
    // points lie one radius from the corner and the centre lies radius/sin(π/4) ≈ 1.414·radius
    // along the bisector.
    const double ux = ax / la, uy = ay / la, vx = bx / lb, vy = by / lb;
    const double angle = std::acos(std::clamp(ux * vx + uy * vy, -1.0, 1.0));
    const double tangent = radius / std::tan(angle / 2);
    const Point t1{corner.x + ux * tangent, corner.y + uy * tangent};
    const Point t2{corner.x + vx * tangent, corner.y + vy * tangent};
    const double bisector = radius / std::sin(angle / 2);
    const double mx = ux + vx, my = uy + vy;
    const double ml = std::hypot(mx, my);
    const Point centre{corner.x + mx / ml * bisector, corner.y + my / ml * bisector};
    const double start = std::atan2(t1.y - centre.y, t1.x - centre.x);
    const double end = std::atan2(t2.y - centre.y, t2.x - centre.x);
    cairo_line_to(cairo, t1.x, t1.y);
    // The sign of the cross product shows which way the path turns at the corner, and so which
    // Cairo arc direction joins t1 to t2 the short way.
    if (cross > 0) {
        cairo_arc_negative(cairo, centre.x, centre.y, radius, start, end);
    } else {
        cairo_arc(cairo, centre.x, centre.y, radius, start, end);
    }
}

// Bounds made whole: the smallest rectangle of whole numbers around it.
NSRect integral(const NSRect& r) {
    // For example, {0.5, 0.5, 9.2, 3} becomes {0, 0, 10, 4}.
    const double x = std::floor(r.x);
    const double y = std::floor(r.y);
    return {x, y, std::ceil(r.x + r.width) - x, std::ceil(r.y + r.height) - y};
}

constexpr double kRadius = 4;

} // namespace

QuillboxRoundedBox::QuillboxRoundedBox(objc::Class* cls)
    : NSBox(cls) {}

void QuillboxRoundedBox::setBackgroundColor(const appkit::NSColor& color) {
    backgroundColor = color;
    // The background colour shows only in plain-colour mode, so only then is a redraw requested.
    if (!drawsGradientBackground) {
        ++needsDisplayCount;
    }
}

void QuillboxRoundedBox::setTitle(const std::string& text) {
    title = text;
    ++needsDisplayCount;
}

NSRect QuillboxRoundedBox::outlineRect() const {
    // Insets by half the border width, rounds outward to whole numbers, then shifts by half a
    // point. For example, border 2 on a 200×100 frame gives {1.5, 1.5, 198, 98}.
    const double half = borderWidth / 2.0;
    NSRect rect = integral({half, half, frame.width - 2 * half, frame.height - 2 * half});
    rect.x += 0.5;
    rect.y += 0.5;
    return rect;
}

NSRect QuillboxRoundedBox::titleRect() const {
    // The title is borderWidth+4 from the left, with its top 2·borderWidth below the frame top.
    // Its width is capped at the space between the insets. For example, border 2, frame 200×100
    // and text 60×14 give {6, 82, 62, 14}.
    const double inset = borderWidth + 4;
    const appkit::NSSize text = appkit::boundingSize(title, titleFont);
    return {inset, frame.height - text.height - 2 * borderWidth,
            std::min(text.width + borderWidth, frame.width - 2 * inset), text.height};
}

bool QuillboxRoundedBox::titleIsTab() const {
    // A tab needs at least 20 points of outline beyond the title's width. For example, an outline
    // of 198 against a title of 62 gives a tab; narrower boxes, or drawsFullTitleBar, get the full
    // bar.
    return outlineRect().width >= titleRect().width + 20 && !drawsFullTitleBar;
}

void QuillboxRoundedBox::draw(appkit::GraphicsContext& context) {
    // Resetting here marks every pending setter request as satisfied.
    needsDisplayCount = 0;
    cairo_t* cairo = context.cairo();
    const NSRect outline = outlineRect();
    // Edge coordinates are floored, so the path lies on whole numbers even though outlineRect
    // carries a half-point offset.
    const double minX = std::floor(outline.x);
    const double maxX = std::floor(outline.x + outline.width);
    const double minY = std::floor(outline.y);
    const double maxY = std::floor(outline.y + outline.height);
    const double midX = std::floor(outline.x + outline.width / 2);
    const double midY = std::floor(outline.y + outline.height / 2);
    // The outline starts mid-edge so that every corner is reached by a straight segment, which
    // arcThrough reads as its current point.
    const auto outlinePath = [&] {
        cairo_new_path(cairo);
        cairo_move_to(cairo, midX, minY);
        arcThrough(cairo, {maxX, minY}, {maxX, midY}, kRadius);
        arcThrough(cairo, {maxX, maxY}, {midX, maxY}, kRadius);
        arcThrough(cairo, {minX, maxY}, {minX, midY}, kRadius);
        arcThrough(cairo, {minX, minY}, {midX, minY}, kRadius);
        cairo_close_path(cairo);
    };

    context.save();
    // The geometry is in y-up coordinates.
    cairo_translate(cairo, 0, frame.height);
    cairo_scale(cairo, 1, -1);

    outlinePath();
    if (drawsGradientBackground) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // The gradient is sized to the path's extents and clipped to the path, so it spans exactly
        // the rounded outline.
        cairo_path_extents(cairo, &x1, &y1, &x2, &y2);
        context.save();
        context.clip();
        context.rectangle({x1, y1, x2 - x1, y2 - y1});
        // Start colour at the top (the larger y here), end colour at the bottom.
        context.fillVerticalGradient({x1, y1, x2 - x1, y2 - y1}, gradientEndColor,
                                     gradientStartColor);
        context.restore();
    } else {
        context.setColor(backgroundColor);
        context.fill();
    }

    const NSRect text = titleRect();
    // Selection replaces the border colour with the alternate-selected control colour for both the
    // title shape and the outline.
    const appkit::NSColor line = selected ? appkit::colors::kAlternateSelectedControl : borderColor;
    if (!title.empty()) {
        const double top = std::floor(outline.y + outline.height);
        const double left = std::floor(outline.x);
        // The gap between the outline top and the text top is repeated below the text. For
        // example, top 99 and text y 82 with height 14 give 82 − (99 − 96) = 79.
        const double bottom = std::floor(text.y - (top - (text.y + text.height)));
        cairo_new_path(cairo);
        cairo_move_to(cairo, left, bottom);
        if (titleIsTab()) {
            // The tab leaves the same gap after the text as before it, twice the text's offset
            // from the outline. For example, left 1, text x 6 and width 62 give floor(1 + 62 + 9)
            // = 72.
            const double right = std::floor(left + text.width + 2 * (text.x - outline.x));
            arcThrough(cairo, {right, bottom}, {right, top}, kRadius);
            cairo_line_to(cairo, right, top);
        } else {
            // The full bar runs to the outline's right edge and rounds only its top-right corner,
            // heading back toward the top's midpoint.
            cairo_line_to(cairo, maxX, bottom);
            arcThrough(cairo, {maxX, top}, {std::floor(maxX - outline.width / 2), top}, kRadius);
        }
        arcThrough(cairo, {left, top}, {left, bottom}, kRadius);
        cairo_close_path(cairo);
        context.setColor(line);
        context.fill();
    }
    // The outline is stroked last so it covers the edges of the fill and the title shape; a zero
    // border width skips the stroke.
    if (borderWidth > 0) {
        outlinePath();
        context.setColor(line);
        context.stroke(borderWidth);
    }
    context.restore();
    if (!title.empty()) {
        // Text is set the right way up: its rectangle in the view's own coordinates.
        context.drawText(title, titleFont,
                         {text.x, frame.height - text.y - text.height, text.width, text.height},
                         titleColor);
    }
}

void QuillboxRoundedBox::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Only the three flags, setTitle: and borderWidth are bridged, so a title set through the
        // bridge still counts as a redraw request.
        appkit::registerClasses();
        using Self = QuillboxRoundedBox;
        objc::bridge<Self>(kClassName, appkit::NSBox::kClassName)
            .property("drawsGradientBackground", &Self::drawsGradientBackground)
            .property("drawsFullTitleBar", &Self::drawsFullTitleBar)
            .property("selected", &Self::selected)
            .method("setTitle:", [](Self& self, const std::string& text) { self.setTitle(text); })
            .method("borderWidth",
                    [](Self& self) { return static_cast<double>(self.borderWidth); });
    });
}
