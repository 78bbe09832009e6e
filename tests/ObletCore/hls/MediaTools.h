#pragma once

// Helpers for the remuxer tests: a temporary folder, ffmpeg runs and ffprobe reads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace oblet::test {

// A fresh folder under the system temp folder, removed with the object.
class TempDir final {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zezezir-hls-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        dir = name.data();
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::filesystem::path operator/(const std::string& name) const { return dir / name; }
    const std::filesystem::path& path() const { return dir; }

private:
    std::filesystem::path dir;
};

// Runs a shell command; gives its standard output and stores its exit status.
inline std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) {
            *status = -1;
        }
        return out;
    }
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        out.append(chunk, n);
    }
    int rc = pclose(pipe);
    if (status) {
        *status = rc;
    }
    return out;
}

inline std::string quoted(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

// Runs ffmpeg quietly; fails the test when it fails.
inline void ffmpeg(const std::string& args) {
    int status = 0;
    std::string out = run("ffmpeg -nostdin -hide_banner -v error -y " + args + " 2>&1", &status);
    ASSERT_EQ(status, 0) << "ffmpeg " << args << "\n" << out;
}

// ffprobe's view of a file: streams with packet counts, and the container.
inline nlohmann::json probe(const std::filesystem::path& file) {
    std::string out =
        run("ffprobe -v error -count_packets -show_streams -show_format -of json " + quoted(file));
    return nlohmann::json::parse(out, nullptr, false);
}

// Decoding errors ffmpeg reports for the whole file; empty when it decodes cleanly.
inline std::string decodeErrors(const std::filesystem::path& file) {
    return run("ffmpeg -nostdin -v error -i " + quoted(file) + " -f null - 2>&1");
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

} // namespace oblet::test
