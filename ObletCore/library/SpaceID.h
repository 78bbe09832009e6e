#pragma once

#include <string>
#include <string_view>

namespace oblet::SpaceID {

// A new random UUID text, upper-case hexadecimal with hyphens (RFC 9562 version 4).
std::string make();

// Whether the text is a UUID in the 8-4-4-4-12 hexadecimal form, either case.
bool isUUID(std::string_view text);

} // namespace oblet::SpaceID
