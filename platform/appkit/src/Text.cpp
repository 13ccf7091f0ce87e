/*
 * Measures and draws text with Pango on Cairo, keeping measurement and drawing in agreement. Both
 * paths give a layout its font and text through configure and use 72 dpi, so one point is one
 * unit. boundingSize works on a shared context with no surface and may wrap to a width.
 * drawTextLine lays out one line that is ellipsized at the end, aligned inside a rectangle and
 * vertically centred. Drawing turns off hinted metrics so that drawn advances match measured ones.
 */
#include "appkit/Text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>

namespace appkit {

namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct FreeDescription {
    void operator()(PangoFontDescription* description) const {
        pango_font_description_free(description);
    }
};

// One context for the process: the toolkit measures on the main thread only.
PangoContext* measuringContext() {
    static const std::unique_ptr<PangoContext, Unref> context = [] {
        PangoFontMap* map = pango_cairo_font_map_get_default(); // owned by pango
        std::unique_ptr<PangoContext, Unref> made(pango_font_map_create_context(map));
        // At 72 dpi a point size equals its size in layout units. An absolute size of 13 therefore
        // measures 13 units per em.
        pango_cairo_context_set_resolution(made.get(), 72.0);
        return made;
    }();
    return context.get();
}

// Sets the layout's font and text (made valid UTF-8).
void configure(PangoLayout* layout, const std::string& text, const NSFont& font) {
    const std::unique_ptr<PangoFontDescription, FreeDescription> description(
        pango_font_description_new());
    pango_font_description_set_family(description.get(), font.family.c_str());
    // Sizes are in Pango units, PANGO_SCALE per point, so 13pt becomes 13 * PANGO_SCALE.
    pango_font_description_set_absolute_size(description.get(), font.pointSize * PANGO_SCALE);
    pango_font_description_set_weight(description.get(),
                                      font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, description.get());
    // pango refuses invalid UTF-8 (it logs and shows nothing); callers pass
    // texts that came from outside, so validate first.
    const char* end = nullptr;
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) {
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    } else {
        const std::unique_ptr<gchar, decltype(&g_free)> valid(
            g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
        // The repaired copy is NUL-terminated, so -1 lets Pango find its length.
        pango_layout_set_text(layout, valid.get(), -1);
    }
}

} // namespace

NSSize boundingSize(const std::string& text, const NSFont& font, double maxWidth) {
    std::unique_ptr<PangoLayout, Unref> layout(pango_layout_new(measuringContext()));
    configure(layout.get(), text, font);
    // A width of zero or less, or of 1e6 or more, means unlimited, and the text is measured as
    // unwrapped lines.
    if (maxWidth > 0 && maxWidth < 1e6) {
        pango_layout_set_width(layout.get(), static_cast<int>(maxWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }
    PangoRectangle logical{};
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    // Extents come in Pango units. Dividing by PANGO_SCALE turns them back into points.
    return NSSize{static_cast<double>(logical.width) / PANGO_SCALE,
                  static_cast<double>(logical.height) / PANGO_SCALE};
}

void drawTextLine(cairo_t* cairo, const std::string& text, const NSFont& font, const NSRect& rect,
                  int alignment) {
    std::unique_ptr<PangoLayout, Unref> layout(pango_cairo_create_layout(cairo));
    PangoContext* context = pango_layout_get_context(layout.get());
    // Gives the same resolution as measuringContext, so sizes match boundingSize.
    pango_cairo_context_set_resolution(context, 72.0);
    // Advances as measured (boundingSize): hinted metrics would set text a
    // little wider than the width it was given.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    // The layout must be told its context changed, or it keeps the font options it had before.
    pango_layout_context_changed(layout.get());
    configure(layout.get(), text, font);
    // A negative rectangle width is clamped to 0 rather than passed on to Pango.
    pango_layout_set_width(layout.get(), static_cast<int>(std::max(0.0, rect.width) * PANGO_SCALE));
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    // Newlines do not start new lines, so the text stays on one line and is cut with an ellipsis.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    pango_layout_set_alignment(layout.get(), alignment == 1   ? PANGO_ALIGN_CENTER
                                             : alignment == 2 ? PANGO_ALIGN_RIGHT
                                                              : PANGO_ALIGN_LEFT);
    PangoRectangle logical{};
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    const double height = static_cast<double>(logical.height) / PANGO_SCALE;
    // Centres the line vertically. For example, a rectangle with y 10 and height 22 and a text
    // height of 16 starts the text at y 13.
    cairo_move_to(cairo, rect.x, rect.y + (rect.height - height) / 2);
    pango_cairo_show_layout(cairo, layout.get());
}

} // namespace appkit
