#include "ObletCore/base/OpenSsl.h"

#include <openssl/crypto.h>

namespace oblet::OpenSsl {

void keepUntilExit() {
    // OpenSSL otherwise frees its tables from an exit handler while worker threads may
    // still hash, decrypt or fetch (a favicon or an update check at quit): they would
    // crash the process before the stores still to be written at exit are saved. Only
    // the first initialization decides, so this runs before any other.
    static const bool ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)ready;
}

} // namespace oblet::OpenSsl
