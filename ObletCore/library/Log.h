#pragma once

#include <string_view>

namespace oblet {

// Writes the message and a line feed to standard error as one write, so lines from
// different threads don't interleave. No levels, no time stamp.
void log(std::string_view message);

} // namespace oblet
