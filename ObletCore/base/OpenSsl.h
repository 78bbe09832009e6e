#pragma once

namespace oblet::OpenSsl {

// Readies OpenSSL, once per process, to stay usable until the process is gone. Every
// use of OpenSSL (libcurl's included) calls this first.
void keepUntilExit();

} // namespace oblet::OpenSsl
