/*
 * Renders views into cairo image surfaces and converts between those surfaces and PNG bytes.
 * GraphicsContext wraps a cairo_t with path, fill, stroke, gradient, shadow, text and image
 * operations, and each control's draw method composes these in its own local coordinates with y
 * growing downward. drawViewHierarchy walks a view tree, translating once per view, and converts a
 * non-flipped parent's bottom-up frames to top-down offsets. renderPNG paints a background, draws
 * the hierarchy at the origin and streams the surface out as PNG. decodePNG turns PNG bytes back
 * into rows of 32-bit ARGB pixels.
 */
#include "appkit/Drawing.h"

#include "appkit/AppKit.h"

#include <cairo.h>

#include <cmath>
#include <ctime>
#include <numbers>
#include <tuple>

namespace appkit {

namespace {

// Deleters let unique_ptr release cairo objects on every return path, including early failures.
struct SurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoFree {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// Reads PNG bytes through cairo's stream reader.
Surface surfaceFromBytes(const std::string& png) {
    // Read state for cairo's stream callback: the source bytes and how far into them reading has
    // got.
    struct Reader {
        const std::string* bytes;
        std::size_t at = 0;
    } reader{&png};
    Surface surface(cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            // When fewer than length bytes remain, the read fails instead of copying past the end.
            // For example, 10 bytes with at at 8 and length 4 returns a read error. at never
            // exceeds the size, so the subtraction cannot wrap.
            if (r->bytes->size() - r->at < length) {
                return CAIRO_STATUS_READ_ERROR;
            }
            std::copy_n(r->bytes->data() + r->at, length, data);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader));
    // A failed decode still yields an error surface. Returning nullptr lets the deleter free it,
    // and callers only need a null test.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    return surface;
}

// Stretches the image to fill rect, ignoring its aspect ratio: a 100x50 image into a 200x200 rect
// is scaled by 2 across and 4 down. A zero-sized image returns false before the scale would divide
// by zero. save and restore keep the transform and source from leaking to later drawing.
bool paintSurface(cairo_t* cairo, cairo_surface_t* image, const NSRect& rect) {
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    if (width <= 0 || height <= 0) {
        return false;
    }
    cairo_save(cairo);
    cairo_translate(cairo, rect.x, rect.y);
    cairo_scale(cairo, rect.width / width, rect.height / height);
    cairo_set_source_surface(cairo, image, 0, 0);
    cairo_paint(cairo);
    cairo_restore(cairo);
    return true;
}

// One shared 13-point system font for control text.
const NSFont kControlFont = NSFont::systemFontOfSize(13);

} // namespace

void GraphicsContext::save() {
    cairo_save(cairo_);
}
void GraphicsContext::restore() {
    cairo_restore(cairo_);
}

void GraphicsContext::setColor(const NSColor& color) {
    cairo_set_source_rgba(cairo_, color.red, color.green, color.blue, color.alpha);
}

void GraphicsContext::rectangle(const NSRect& rect) {
    cairo_rectangle(cairo_, rect.x, rect.y, rect.width, rect.height);
}

// The radius is clamped to half the shorter side and to zero: radius 10 on a 12x40 rect becomes 6.
// The four corner arcs run clockwise from the top-right in cairo's y-down space. new_sub_path
// keeps the first arc from being joined to any earlier current point.
void GraphicsContext::roundedRect(const NSRect& rect, double radius) {
    const double r = std::max(0.0, std::min({radius, rect.width / 2, rect.height / 2}));
    const double x = rect.x;
    const double y = rect.y;
    const double w = rect.width;
    const double h = rect.height;
    constexpr double pi = std::numbers::pi;
    cairo_new_sub_path(cairo_);
    cairo_arc(cairo_, x + w - r, y + r, r, -pi / 2, 0);
    cairo_arc(cairo_, x + w - r, y + h - r, r, 0, pi / 2);
    cairo_arc(cairo_, x + r, y + h - r, r, pi / 2, pi);
    cairo_arc(cairo_, x + r, y + r, r, pi, 3 * pi / 2);
    cairo_close_path(cairo_);
}

void GraphicsContext::fill() {
    cairo_fill(cairo_);
}
void GraphicsContext::fillPreserve() {
    cairo_fill_preserve(cairo_);
}

void GraphicsContext::stroke(double width) {
    cairo_set_line_width(cairo_, width);
    cairo_stroke(cairo_);
}

void GraphicsContext::clip() {
    cairo_clip(cairo_);
}

// Fills and consumes the current path with a gradient that runs from top at over.y to bottom at
// over.y + over.height. The pattern can be destroyed right after the fill because cairo_set_source
// holds its own reference.
void GraphicsContext::fillVerticalGradient(const NSRect& over, const NSColor& top,
                                           const NSColor& bottom) {
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, over.y, 0, over.y + over.height);
    cairo_pattern_add_color_stop_rgba(gradient, 0, top.red, top.green, top.blue, top.alpha);
    cairo_pattern_add_color_stop_rgba(gradient, 1, bottom.red, bottom.green, bottom.blue,
                                      bottom.alpha);
    cairo_set_source(cairo_, gradient);
    cairo_fill(cairo_);
    cairo_pattern_destroy(gradient);
}

// steps is ceil(blur*2), at least 1. Blur 3 gives 6 steps, so 7 rings grow from 3 down to 0, each
// at a seventh of the alpha. The centre is covered by every ring and the outer edge by one only,
// so opacity falls off outward. Leaves the shadow colour as the source.
void GraphicsContext::shadow(const NSRect& rect, double radius, const NSColor& color,
                             double offsetY, double blur) {
    // Rings of falling opacity stand in for a blur.
    const int steps = std::max(1, static_cast<int>(std::ceil(blur * 2)));
    for (int i = steps; i >= 0; --i) {
        const double grow = blur * i / steps;
        NSRect ring{rect.x - grow, rect.y + offsetY - grow, rect.width + 2 * grow,
                    rect.height + 2 * grow};
        setColor({color.red, color.green, color.blue, color.alpha / (steps + 1)});
        roundedRect(ring, radius + grow);
        fill();
    }
}

void GraphicsContext::drawText(const std::string& text, const NSFont& font, const NSRect& rect,
                               const NSColor& color, TextAlignment alignment) {
    // Empty text or a non-positive width draws nothing and leaves the source colour unchanged.
    if (text.empty() || rect.width <= 0) {
        return;
    }
    setColor(color);
    drawTextLine(cairo_, text, font, rect, static_cast<int>(alignment));
}

// A missing file or an unreadable PNG returns false without drawing.
bool GraphicsContext::drawImageFile(const std::filesystem::path& png, const NSRect& rect) {
    Surface image(cairo_image_surface_create_from_png(png.c_str()));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
        return false;
    }
    return paintSurface(cairo_, image.get(), rect);
}

bool GraphicsContext::drawImageBytes(const std::string& png, const NSRect& rect) {
    const Surface image = surfaceFromBytes(png);
    return image && paintSurface(cairo_, image.get(), rect);
}

// Must be paired with endOpacity. Drawing in between is collected into a group and then painted as
// one layer at alpha, so overlapping shapes inside it do not darken each other. The group is left
// as the source.
void GraphicsContext::beginOpacity() {
    cairo_push_group(cairo_);
}

void GraphicsContext::endOpacity(double alpha) {
    cairo_pop_group_to_source(cairo_);
    cairo_paint_with_alpha(cairo_, alpha);
}

namespace {

// The parent decides y, because only it knows whether it is flipped. A hidden view hides its whole
// subtree. The nested save and restore make each translation cumulative for descendants and undo
// it afterwards.
void drawAt(NSView& view, GraphicsContext& context, double y) {
    if (view.hidden) {
        return;
    }
    context.save();
    cairo_translate(context.cairo(), view.frame.x, y);
    view.draw(context);
    // Null subviews are skipped. In a non-flipped parent of height 100, a subview with y 10 and
    // height 20 is drawn at offset 70.
    for (const auto& subview : view.subviews()) {
        if (subview) {
            // In a view that is not flipped, a frame's y counts from the bottom.
            drawAt(*subview, context,
                   view.isFlipped() ? subview->frame.y
                                    : view.frame.height - subview->frame.y - subview->frame.height);
        }
    }
    context.restore();
}

} // namespace

void drawViewHierarchy(NSView& view, GraphicsContext& context) {
    drawAt(view, context, view.frame.y);
}

// The size is rounded up, so a width of 100.2 gives 101 pixels. Zero or more than 16384 pixels in
// either direction returns nullopt.
std::optional<std::string> renderPNG(NSView& view, const NSColor& background) {
    const int width = static_cast<int>(std::ceil(view.frame.width));
    const int height = static_cast<int>(std::ceil(view.frame.height));
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        return std::nullopt;
    }
    const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    const std::unique_ptr<cairo_t, CairoFree> cairo(cairo_create(surface.get()));
    GraphicsContext context(cairo.get());
    context.setColor(background);
    // Paints the whole surface with the background before any view draws.
    cairo_paint(cairo.get());
    // The view draws at its own origin, whatever its place in a superview.
    const NSRect placed = view.frame;
    view.frame.x = 0;
    view.frame.y = 0;
    drawViewHierarchy(view, context);
    // Puts back the frame moved to the origin above, so the view's place in its superview is
    // unchanged.
    view.frame = placed;
    // Flushes pending drawing to the surface before it is encoded.
    cairo_surface_flush(surface.get());
    std::string png;
    // The write callback appends each chunk to png and always reports success.
    cairo_surface_write_to_png_stream(
        surface.get(),
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    return png;
}

// A PNG that cairo decodes into another format is painted into a new ARGB32 surface first. Rows
// are copied one at a time because the stride may exceed width*4. Each value is cairo's ARGB32
// pixel: native-endian with premultiplied alpha.
std::optional<Pixels> decodePNG(const std::string& png) {
    const Surface image = surfaceFromBytes(png);
    if (!image) {
        return std::nullopt;
    }
    cairo_surface_t* argb = image.get();
    Surface converted;
    if (cairo_image_surface_get_format(argb) != CAIRO_FORMAT_ARGB32) {
        converted.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                                   cairo_image_surface_get_width(argb),
                                                   cairo_image_surface_get_height(argb)));
        const std::unique_ptr<cairo_t, CairoFree> cairo(cairo_create(converted.get()));
        cairo_set_source_surface(cairo.get(), argb, 0, 0);
        cairo_paint(cairo.get());
        argb = converted.get();
    }
    cairo_surface_flush(argb);
    Pixels pixels;
    pixels.width = cairo_image_surface_get_width(argb);
    pixels.height = cairo_image_surface_get_height(argb);
    const int stride = cairo_image_surface_get_stride(argb);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    pixels.argb.reserve(static_cast<std::size_t>(pixels.width) * pixels.height);
    for (int y = 0; y < pixels.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        pixels.argb.insert(pixels.argb.end(), row, row + pixels.width);
    }
    return pixels;
}

// --- The toolkit's views -----------------------------------------------------

void NSView::draw(GraphicsContext&) {}

// An editable field gets a white bordered box, with text inset 4 points on each side. A
// non-editable one draws its text across the whole bounds with no box. An empty value always shows
// the placeholder in the inset rect.
void NSTextField::draw(GraphicsContext& context) {
    const NSRect inner{4, 0, frame.width - 8, frame.height};
    if (editable) {
        context.roundedRect({0.5, 0.5, frame.width - 1, frame.height - 1}, 3);
        context.setColor(NSColor::white(1));
        context.fillPreserve();
        context.setColor(colors::kControlBorder);
        context.stroke(1);
    }
    if (!stringValue.empty()) {
        context.drawText(stringValue, kControlFont, editable ? inner : bounds(),
                         enabled ? colors::kControlText : colors::kDisabledText);
    } else {
        context.drawText(placeholderString, kControlFont, inner, colors::kPlaceholder);
    }
}

// The rounded-up text width plus 12 points: 6 on each side, matching the inset drawToken uses.
double NSTokenAttachmentCell::tokenWidth() const {
    return std::ceil(boundingSize(stringValue, NSFont{fontName, fontSize}).width) + 12;
}

// A radius of half the height gives fully round ends.
void NSTokenAttachmentCell::drawToken(GraphicsContext& context, const NSRect& rect) {
    context.roundedRect(rect, rect.height / 2);
    context.setColor(highlighted ? colors::kAccent : NSColor{0.86, 0.91, 0.99, 1});
    context.fillPreserve();
    context.setColor({0.55, 0.66, 0.88, 1});
    context.stroke(1);
    context.drawText(stringValue, NSFont{fontName, fontSize},
                     {rect.x + 6, rect.y, rect.width - 12, rect.height},
                     highlighted ? NSColor::white(1) : colors::kControlText);
}

// Tokens are laid out from x = 3 with 2-point gaps, each clipped to the space left before a
// 3-point right margin. Layout stops once a pill would be 8 points wide or less: at width 100 and
// x = 90, the pill is 7 wide and nothing more is drawn. x advances by the unclipped width. Cells
// that are not token cells are skipped.
void NSTokenField::draw(GraphicsContext& context) {
    context.roundedRect({0.5, 0.5, frame.width - 1, frame.height - 1}, 3);
    context.setColor(NSColor::white(1));
    context.fillPreserve();
    context.setColor(colors::kControlBorder);
    context.stroke(1);
    const auto cells = tokenAttachmentCells();
    if (cells.empty()) {
        context.drawText(placeholderString, kControlFont, {4, 0, frame.width - 8, frame.height},
                         colors::kPlaceholder);
        return;
    }
    double x = 3;
    for (const auto& object : cells) {
        const auto token = std::dynamic_pointer_cast<NSTokenAttachmentCell>(object);
        if (!token) {
            continue;
        }
        const double width = token->tokenWidth();
        const NSRect pill{x, 2, std::min(width, frame.width - 3 - x), frame.height - 4};
        if (pill.width <= 8) {
            break;
        }
        token->drawToken(context, pill);
        x += width + 2;
    }
}

// Draws one of three looks: an image alone, a check box, or a push button. An image sits in a
// centred square whose side is the shorter frame side: a 40x20 frame draws it 20x20 at x = 10.
void NSButton::draw(GraphicsContext& context) {
    const NSColor text = enabled ? colors::kControlText : colors::kDisabledText;
    if (imageOnly || (image && title.empty())) {
        if (image) {
            const double side = std::min(frame.width, frame.height);
            context.drawImageFile(
                image->path(), {(frame.width - side) / 2, (frame.height - side) / 2, side, side});
        }
        return;
    }
    if (toggles) {
        // A check box: the box, a tick when on, the title beside it.
        const double side = 14;
        // The 0.5 offsets place the 1-point stroke on pixel centres so it stays crisp. The box is
        // vertically centred on a whole-pixel boundary.
        const NSRect box{0.5, std::floor((frame.height - side) / 2) + 0.5, side, side};
        context.roundedRect(box, 3);
        context.setColor(state != 0 && enabled ? colors::kAccent : NSColor::white(1));
        context.fillPreserve();
        context.setColor(state != 0 && enabled ? colors::kAccent : colors::kControlBorder);
        context.stroke(1);
        if (state != 0) {
            cairo_t* cairo = context.cairo();
            // The tick is drawn relative to the box, so it moves with it.
            cairo_move_to(cairo, box.x + 3, box.y + 7);
            cairo_line_to(cairo, box.x + 6, box.y + 10.5);
            cairo_line_to(cairo, box.x + 11, box.y + 3.5);
            context.setColor(enabled ? NSColor::white(1) : colors::kDisabledText);
            cairo_set_line_cap(cairo, CAIRO_LINE_CAP_ROUND);
            context.stroke(2);
        }
        context.drawText(title, kControlFont, {side + 6, 0, frame.width - side - 6, frame.height},
                         text);
        return;
    }
    // A return-key equivalent marks the default button, which gets the blue gradient and white
    // title while enabled.
    const bool isDefault = keyEquivalent == "\r";
    const NSRect shape{0.5, 0.5, frame.width - 1, frame.height - 1};
    context.roundedRect(shape, 5);
    if (isDefault && enabled) {
        context.fillVerticalGradient(bounds(), {0.36, 0.6, 0.98, 1}, colors::kAccent);
    } else {
        context.fillVerticalGradient(bounds(), NSColor::white(1), NSColor::white(0.96));
        // The gradient fill consumed the path, so the shape is traced again for the border.
        context.roundedRect(shape, 5);
        context.setColor(colors::kControlBorder);
        context.stroke(1);
    }
    context.drawText(title, kControlFont, {6, 0, frame.width - 12, frame.height},
                     isDefault && enabled ? NSColor::white(1) : text, TextAlignment::Center);
}

// Reserves 30 points at the right of the title for the chevrons, which are centred 13 points from
// the right edge. With no selected item, the title is empty and drawText draws nothing.
void NSPopUpButton::draw(GraphicsContext& context) {
    const NSRect shape{0.5, 0.5, frame.width - 1, frame.height - 1};
    context.roundedRect(shape, 5);
    context.fillVerticalGradient(bounds(), NSColor::white(1), NSColor::white(0.96));
    // The gradient fill consumed the path, so the shape is traced again for the border.
    context.roundedRect(shape, 5);
    context.setColor(colors::kControlBorder);
    context.stroke(1);
    const auto item = selectedItem();
    context.drawText(item ? item->title : std::string(), kControlFont,
                     {8, 0, frame.width - 30, frame.height}, colors::kControlText);
    // The up and down chevrons.
    cairo_t* cairo = context.cairo();
    const double cx = frame.width - 13;
    const double cy = frame.height / 2;
    cairo_move_to(cairo, cx - 3.5, cy - 2);
    cairo_line_to(cairo, cx, cy - 5.5);
    cairo_line_to(cairo, cx + 3.5, cy - 2);
    cairo_move_to(cairo, cx - 3.5, cy + 2);
    cairo_line_to(cairo, cx, cy + 5.5);
    cairo_line_to(cairo, cx + 3.5, cy + 2);
    context.setColor(colors::kControlText);
    context.stroke(1.5);
}

// With a title, the box starts 18.5 points down, leaving a 16-point strip for the title. An empty
// title draws nothing there.
void NSBox::draw(GraphicsContext& context) {
    const double top = title.empty() ? 0.5 : 18.5;
    context.roundedRect({0.5, top, frame.width - 1, frame.height - top - 0.5}, 5);
    context.setColor(NSColor::white(0, 0.04));
    context.fillPreserve();
    context.setColor(colors::kControlBorder);
    context.stroke(1);
    context.drawText(title, NSFont::systemFontOfSize(11), {4, 0, frame.width - 8, 16},
                     colors::kControlText);
}

// The image is stretched to the bounds without keeping its aspect ratio.
void NSImageView::draw(GraphicsContext& context) {
    if (image) {
        context.drawImageFile(image->path(), bounds());
    }
}

// Both flag masks must be fully set to show a part. A non-numeric dateValue shows the current
// time. The calendar occupies about 131 points at the left, and the clock sits right of 139 points
// when both are shown.
void NSDatePicker::drawCalendarAndClock(GraphicsContext& context) const {
    context.rectangle(bounds());
    context.setColor(NSColor::white(1));
    context.fill();
    const bool date = (datePickerElements & NSYearMonthDayDatePickerElementFlag) ==
                      NSYearMonthDayDatePickerElementFlag;
    const bool time = (datePickerElements & NSHourMinuteDatePickerElementFlag) ==
                      NSHourMinuteDatePickerElementFlag;
    const auto seconds = static_cast<std::time_t>(dateValue.isNumber() ? dateValue.doubleValue()
                                                                       : std::time(nullptr));
    std::tm shown{};
    localtime_r(&seconds, &shown);
    const NSColor muted = colors::kDisabledText;
    const NSFont small = NSFont::systemFontOfSize(10);
    if (date) {
        // The month: its name and year, the weekday initials, then the days
        // in weeks from Monday, the picked day in the accent colour.
        char title[32] = {};
        std::strftime(title, sizeof title, "%B %Y", &shown);
        context.drawText(title, NSFont{"DejaVu Sans", 11, true}, {4, 2, 131, 16},
                         colors::kControlText, TextAlignment::Center);
        const double cell = 19;
        const char* initials[] = {"M", "T", "W", "T", "F", "S", "S"};
        for (int d = 0; d < 7; ++d) {
            context.drawText(initials[d], small, {3 + d * cell, 18, cell, 14}, muted,
                             TextAlignment::Center);
        }
        // mktime normalises the first of the month to find its weekday, and tm_isdst = -1 lets it
        // decide daylight saving. The offset puts Monday first: Sunday (0) becomes 6 and Monday
        // (1) becomes 0.
        std::tm first = shown;
        first.tm_mday = 1;
        first.tm_isdst = -1;
        std::mktime(&first);
        const int offset = (first.tm_wday + 6) % 7; // Monday first
        // mktime normalises tm_mon + 1, so December rolls into January of the next year. Rounding
        // the day count absorbs a daylight-saving hour: 30 days less an hour gives 29.96, which
        // rounds to 30.
        std::tm next = first;
        next.tm_mon += 1;
        next.tm_isdst = -1;
        const std::time_t nextMonth = std::mktime(&next);
        const int days =
            static_cast<int>(std::lround(std::difftime(nextMonth, std::mktime(&first)) / 86'400.0));
        // Days fill a 7-column grid of 19-point cells starting at y = 33. With offset 2, day 10 is
        // slot 11, which is column 4 of row 1.
        for (int day = 1; day <= days; ++day) {
            const int slot = offset + day - 1;
            const NSRect box{3 + (slot % 7) * cell, 33 + (slot / 7) * cell, cell, cell};
            const bool picked = day == shown.tm_mday;
            if (picked) {
                context.roundedRect({box.x + 1, box.y + 1, box.width - 2, box.height - 2},
                                    (box.height - 2) / 2);
                context.setColor(colors::kAccent);
                context.fill();
            }
            context.drawText(std::to_string(day), small, box,
                             picked ? NSColor::white(1) : colors::kControlText,
                             TextAlignment::Center);
        }
    }
    // The clock is centred in the space right of the calendar, with a radius of half the smaller
    // side minus 6. A radius of 4 or less draws no clock.
    if (time) {
        // A clock face with the hour and minute hands.
        const double left = date ? 139 : 0;
        const double radius = std::min(frame.width - left, frame.height) / 2 - 6;
        if (radius <= 4) {
            return;
        }
        const double cx = left + (frame.width - left) / 2;
        const double cy = frame.height / 2;
        cairo_t* cairo = context.cairo();
        cairo_new_sub_path(cairo);
        cairo_arc(cairo, cx, cy, radius, 0, 2 * std::numbers::pi);
        context.setColor(NSColor::white(0.97));
        context.fillPreserve();
        context.setColor(colors::kControlBorder);
        context.stroke(1);
        // There are twelve ticks, 30 degrees apart, from radius-5 to radius-1. Using sin for x and
        // -cos for y makes angle 0 point up and angles run clockwise.
        for (int mark = 0; mark < 12; ++mark) {
            const double angle = mark * std::numbers::pi / 6;
            cairo_move_to(cairo, cx + std::sin(angle) * (radius - 5),
                          cy - std::cos(angle) * (radius - 5));
            cairo_line_to(cairo, cx + std::sin(angle) * (radius - 1),
                          cy - std::cos(angle) * (radius - 1));
        }
        context.setColor(muted);
        context.stroke(1);
        // The minute hand moves 6 degrees per minute. The hour hand moves 30 degrees per hour plus
        // the minute fraction, so 3:30 gives 105 degrees.
        const double minute = shown.tm_min * std::numbers::pi / 30;
        const double hour = ((shown.tm_hour % 12) + shown.tm_min / 60.0) * std::numbers::pi / 6;
        for (const auto& [angle, length, width] :
             {std::tuple{hour, radius * 0.5, 2.5}, std::tuple{minute, radius * 0.8, 1.5}}) {
            cairo_move_to(cairo, cx, cy);
            cairo_line_to(cairo, cx + std::sin(angle) * length, cy - std::cos(angle) * length);
            context.setColor(colors::kControlText);
            cairo_set_line_cap(cairo, CAIRO_LINE_CAP_ROUND);
            context.stroke(width);
        }
    }
}

// ClockAndCalendar is drawn separately. TextFieldAndStepper reserves 19 points at the right for
// the stepper.
void NSDatePicker::draw(GraphicsContext& context) {
    if (datePickerStyle == ClockAndCalendar) {
        drawCalendarAndClock(context);
        return;
    }
    const double stepper = datePickerStyle == TextFieldAndStepper ? 19 : 0;
    const NSRect field{0.5, 0.5, frame.width - stepper - 1, frame.height - 1};
    context.roundedRect(field, 3);
    context.setColor(NSColor::white(1));
    context.fillPreserve();
    context.setColor(colors::kControlBorder);
    context.stroke(1);
    std::string shown;
    if (dateValue.isNumber()) {
        const auto seconds = static_cast<std::time_t>(dateValue.doubleValue());
        std::tm local{};
        localtime_r(&seconds, &local);
        char text[64] = {};
        // Unlike the calendar, which needs every bit of a mask, any bit set here selects the date
        // or time part. With neither set, the date format is used.
        const bool date = (datePickerElements & NSYearMonthDayDatePickerElementFlag) != 0;
        const bool time = (datePickerElements & NSHourMinuteDatePickerElementFlag) != 0;
        std::strftime(text, sizeof text,
                      date && time ? "%d/%m/%Y, %H:%M" : (time ? "%H:%M" : "%d/%m/%Y"), &local);
        shown = text;
    }
    context.drawText(shown, kControlFont, {4, 0, field.width - 8, frame.height},
                     enabled ? colors::kControlText : colors::kDisabledText);
    // The stepper is a bordered strip with a filled up triangle and a filled down triangle around
    // its centre.
    if (stepper > 0) {
        const NSRect arrows{frame.width - stepper + 2.5, 0.5, stepper - 3, frame.height - 1};
        context.roundedRect(arrows, 3);
        context.setColor(NSColor::white(0.97));
        context.fillPreserve();
        context.setColor(colors::kControlBorder);
        context.stroke(1);
        cairo_t* cairo = context.cairo();
        const double cx = arrows.x + arrows.width / 2;
        const double cy = frame.height / 2;
        cairo_move_to(cairo, cx - 3, cy - 2);
        cairo_line_to(cairo, cx, cy - 5);
        cairo_line_to(cairo, cx + 3, cy - 2);
        cairo_close_path(cairo);
        cairo_move_to(cairo, cx - 3, cy + 2);
        cairo_line_to(cairo, cx, cy + 5);
        cairo_line_to(cairo, cx + 3, cy + 2);
        cairo_close_path(cairo);
        context.setColor(colors::kControlText);
        context.fill();
    }
}

} // namespace appkit
