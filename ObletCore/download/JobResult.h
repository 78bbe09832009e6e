#pragma once

#include "ObletCore/base/Result.h"
#include "ObletCore/download/JobError.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace oblet {

// A finished job's file.
struct JobResult {
    std::string path; // absolute path of the finished file
    std::string name; // its file name; may differ from the name asked for
    std::optional<std::string> mime;
    std::int64_t size = 0;           // bytes
    std::optional<std::string> note; // remark shown with the finished download
};

using JobOutcome = Result<JobResult, JobError>;

// Called exactly once per job, on the job's own thread.
using JobFinish = std::function<void(JobOutcome)>;

} // namespace oblet
