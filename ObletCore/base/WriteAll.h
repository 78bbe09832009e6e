#pragma once

#include <string_view>

namespace oblet {

// Writes all of `bytes` to `fd`, again after an interruption or a short write. False
// with errno set when a write fails.
bool writeAll(int fd, std::string_view bytes);

} // namespace oblet
