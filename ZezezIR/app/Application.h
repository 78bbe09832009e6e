#pragma once

#include "ZezezIR/app/AppDelegate.h"

namespace zezezir {

// The application object's older name, kept for its callers.
using Application = AppDelegate;

} // namespace zezezir
