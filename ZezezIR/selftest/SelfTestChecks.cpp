/*
 * Works out the run's settings from the process itself and judges its end results. The argument
 * list read from /proc feeds the search for the output directory, and an unreadable list simply
 * means that none was asked for. The closing checks add their results to the report they are given
 * and delete the downloaded file.
 */
#include "ZezezIR/selftest/SelfTestChecks.h"

#include <glib.h>

#include <filesystem>
#include <system_error>

namespace zezezir::SelfTestChecks {

std::vector<std::string> processArguments() {
    gchar* contents = nullptr;
    gsize length = 0;
    std::vector<std::string> args;
    if (!g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) {
        return args;
    }
    // NUL-separated, one argument each, the program path first.
    std::string all(contents, length);
    g_free(contents);
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        // A last argument without a closing NUL still counts. Two NULs in a row give an empty
        // argument, so positions are kept.
        if (end == std::string::npos) {
            end = all.size();
        }
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

std::optional<std::string> outputDir(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--selftest") {
            if (i + 1 < args.size()) {
                return args[i + 1];
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Null stands for an unset variable; an empty value is returned as it is.
std::string serverBase(const char* variable) {
    return variable ? std::string(variable) : std::string("http://127.0.0.1:8765");
}

// Adds exactly three results whatever happened, so a failed download still appears in the report.
void finalChecks(SelfTestReport& report, const std::optional<oblet::Download>& downloaded,
                 int maxThreads, std::size_t compiledLists) {
    report.check("download used several connections", maxThreads > 1, std::to_string(maxThreads));
    if (downloaded && downloaded->savedPath) {
        std::error_code error;
        const auto size = std::filesystem::file_size(*downloaded->savedPath, error);
        // A size that can't be read becomes -1, which never equals the expected size, so the check
        // fails without an exception.
        const std::int64_t bytes = error ? -1 : std::int64_t(size);
        report.check("downloaded file is whole", bytes == kTestFileSize, std::to_string(bytes));
        std::filesystem::remove(*downloaded->savedPath, error);
    } else {
        // Uses the download's own error text if it has one, else "no file".
        const std::string why = downloaded && downloaded->error && !downloaded->error->empty()
                                    ? *downloaded->error
                                    : "no file";
        report.check("downloaded file is whole", false, why);
    }
    report.check("rule lists compiled", compiledLists >= 1, std::to_string(compiledLists));
}

} // namespace zezezir::SelfTestChecks
