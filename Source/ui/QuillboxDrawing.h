#pragma once

// The green pills of tag tokens and of the tag cloud's buttons.

#include "appkit/Drawing.h"

// Three nested pills (stroke, inset, body), each a vertical gradient that
// runs from its start colour at the bottom to its end colour at the top.
void HVQBDrawPill(appkit::GraphicsContext& context, const appkit::NSRect& outer, bool highlighted);

// The token's pull-down arrow (7 × 6) with its top-left corner at the point.
void HVQBDrawPullDownArrow(appkit::GraphicsContext& context, double x, double y, bool highlighted);
