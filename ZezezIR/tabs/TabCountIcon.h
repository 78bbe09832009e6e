#pragma once

#include "ZezezIR/app/GRef.h"

#include <string>

typedef struct _GdkPaintable GdkPaintable;

namespace zezezir {

// The toolbar's tab-count image: a rounded outline with the number inside, drawn in the
// foreground colour of the widget that shows it. One shared image per text. Main thread.
namespace TabCountIcon {

inline constexpr int kSide = 18;

// The number up to 99, ":)" from 100 on.
std::string text(int count);
// Font size of a text: 10 for a single character, 8.5 for longer ones.
double fontSize(const std::string& text);

GRef<GdkPaintable> image(int count);

} // namespace TabCountIcon
} // namespace zezezir
