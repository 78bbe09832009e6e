#pragma once

#include "ZezezIR/app/GRef.h"

#include <cstdint>
#include <string>
#include <string_view>

typedef struct _GdkPaintable GdkPaintable;

namespace zezezir {

class Tab;

// The 16 x 16 icon of a tab or a host: the site's favicon when the favicon cache has one,
// else a rounded square in a colour of the host with its first letter in white. Icons are
// cached per host key, so a row update hands out the same object again. Main thread.
namespace TabIcon {

inline constexpr int kSide = 16;

// h = (h x 31 + scalar) mod 65536 over the key's Unicode scalars.
std::uint16_t hash(std::string_view key);
// The letter icon's hue, in turns: (hash mod 360) / 360.
double hue(std::string_view key);
// The key's first character upper-cased; empty for an empty key.
std::string letter(std::string_view key);

// The icon of a host; the favicon when there is one, drawn only once it is shown.
GRef<GdkPaintable> forHost(const std::string& host);
// A tab's host icon; without a host "plus.square" on the home page, else "globe".
GRef<GdkPaintable> forTab(const Tab& tab);

// The favicon cache drops a host it stored a new icon for, and everything when cleared.
void forget(const std::string& key);
void forgetAll();

} // namespace TabIcon
} // namespace zezezir
