#pragma once

#include "ZezezIR/app/GRef.h"

#include <optional>
#include <string>

typedef struct _WebKitPrintOperation WebKitPrintOperation;

namespace zezezir {

class Tab;

namespace PrintJob {

// The name a page's print job carries (the printer queue's entry, a PDF's proposed file
// name): the page's title, else its host, else "ZezezIR".
std::string name(const std::string& title, const std::optional<std::string>& host);

// The print operation of Print for the tab's page (its web view is made when it has none),
// its job named after the page.
GRef<WebKitPrintOperation> operation(Tab& tab);

} // namespace PrintJob
} // namespace zezezir
