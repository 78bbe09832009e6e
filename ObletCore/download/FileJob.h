#pragma once

#include "ObletCore/download/JobError.h"
#include "ObletCore/download/TransferError.h"

namespace oblet {

class FileJob final {
public:
    // The one mapping from a platform failure to what the user is told; the stream
    // job uses it as well. A JobError already in hand is passed on, not mapped.
    static JobError map(const TransferError& error);
};

} // namespace oblet
