#pragma once

// Text measurement with a real font (pango over fontconfig), so layouts that
// depend on the width of a title come out as they would on screen.

#include "appkit/Views.h"

#include <string>

typedef struct _cairo cairo_t;

namespace appkit {

struct NSFont {
    std::string family = "DejaVu Sans";
    double pointSize = 13;
    bool bold = false;
    // The toolkit's interface font at that size.
    static NSFont systemFontOfSize(double size) { return NSFont{"DejaVu Sans", size, false}; }
};

// The size of the text's bounding rectangle set in the font, wrapped at
// maxWidth points (one point is one pixel: 72 dots an inch).
[[nodiscard]] NSSize boundingSize(const std::string& text, const NSFont& font,
                                  double maxWidth = 1e6);

// Sets one line of text in the rectangle (see GraphicsContext::drawText).
void drawTextLine(cairo_t* cairo, const std::string& text, const NSFont& font, const NSRect& rect,
                  int alignment);

} // namespace appkit
