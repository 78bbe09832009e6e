#pragma once

namespace oblet::test {

// A loopback port nothing listens on now: bound, then closed again. A test may start its
// own server on it, or use it as an address where connections are refused.
int freePort();

} // namespace oblet::test
