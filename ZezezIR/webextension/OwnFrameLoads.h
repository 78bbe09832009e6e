#pragma once

typedef struct _WebKitWebProcessExtension WebKitWebProcessExtension;

namespace zezezir {

// Makes a subframe's load of the address its current load is named by in the engine (the
// first address before redirects, without fragment) a load the engine does not register,
// when that load began before the rules last grew (RulesGrew::kMessageName): the engine
// would make the frame's record of it then and read it at once, fetching what the page
// asked for under the weaker rules. Every other load goes as it is.
void turnOwnFrameLoads(WebKitWebProcessExtension* extension);

} // namespace zezezir
