#pragma once

#include "ZezezIR/app/GRef.h"

#include <functional>

typedef struct _GdkPaintable GdkPaintable;
typedef struct _cairo cairo_t;
typedef struct _GdkRGBA GdkRGBA;

namespace zezezir::DrawnIcon {

// Draws into a square of `side` points scaled to the size shown; `foreground` is the
// colour of the widget that shows it (black where there is none).
using Draw = std::function<void(cairo_t* cr, const GdkRGBA& foreground)>;

// A paintable of a fixed intrinsic size that runs `draw` only when it is shown.
GRef<GdkPaintable> make(int side, Draw draw);

// Adds a rounded square path with its top-left corner at (x, y).
void roundedSquare(cairo_t* cr, double x, double y, double side, double radius);

// Centres one line of text in the square, in the bold system font of `size` points.
void centredText(cairo_t* cr, int side, const char* text, double size);

} // namespace zezezir::DrawnIcon
