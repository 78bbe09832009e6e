/*
 * Writes a list of SHA-256 digests for the files of a folder and later checks the folder against
 * it. Both forms of write() gather a sorted map of relative to full paths, one by walking the
 * folder and one from a given list, and share sealFiles() for hashing and writing. check() parses
 * the list, walks the folder with the same rules, and compares the two in both directions. Success
 * carries a file count and failure a message. Sealing must come last, since a later change to a
 * file makes the check fail.
 */
#include "ObletCore/update/BundleSeal.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/update/UpdateCheck.h"

#include <map>
#include <sys/stat.h>
#include <system_error>

namespace oblet::BundleSeal {

namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, fs::path>; // relative path -> full path, bytewise order

// Only lowercase digits pass, because check() compares digests as plain text.
bool isHexDigest(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// sha256sum escapes a line feed or a backslash in a name; the seal has no escapes.
bool holdable(std::string_view relative) {
    return relative.find_first_of("\n\\") == std::string_view::npos;
}

// Every regular file below `bundle` but the seal itself; an error for a link, a special
// file, a file in "bin/" nobody may run (when `executables` asks), or a name sha256sum
// would escape (a line feed or a backslash).
Result<Files, std::string> regularFiles(const fs::path& bundle, bool executables) {
    Files files;
    std::error_code error;
    fs::recursive_directory_iterator walk(bundle, error);
    if (error) {
        return "can't read " + bundle.string() + ": " + error.message();
    }
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error) {
            return "can't read " + bundle.string() + ": " + error.message();
        }
        const fs::path& path = walk->path();
        const std::string relative = path.lexically_relative(bundle).generic_string();
        struct stat info {};
        // lstat() describes a link itself rather than its target, so the test below can see it.
        if (::lstat(path.c_str(), &info) != 0) {
            return "can't read " + relative;
        }
        if (S_ISLNK(info.st_mode)) {
            return "a link: " + relative;
        }
        if (S_ISDIR(info.st_mode)) {
            // Directories get no entry of their own; the walk still goes down into them.
            continue;
        }
        if (!S_ISREG(info.st_mode)) {
            return "not a regular file: " + relative;
        }
        if (!holdable(relative)) {
            return "a name the seal can't hold: " + relative;
        }
        // Tests the owner's execute bit, for files at any depth below the top "bin/". Only check()
        // asks for this; write() does not.
        if (executables && relative.starts_with("bin/") && !(info.st_mode & S_IXUSR)) {
            return "not executable: " + relative;
        }
        // The seal can't contain its own digest. It is left out only here, after the tests above,
        // so a seal that is a link is still refused.
        if (relative != kFileName) {
            files.emplace(relative, path);
        }
    }
    return files;
}

Result<std::size_t, std::string> sealFiles(const fs::path& bundle, const Files& files) {
    std::string text;
    for (const auto& [relative, path] : files) {
        // Every digest is taken before anything is written, so an unreadable file leaves an
        // existing seal as it was.
        auto digest = UpdateCheck::sha256(path);
        if (!digest) {
            return "can't read " + relative + ": " + digest.error().message();
        }
        // Two spaces part digest and path; check() relies on the path starting at offset 66.
        text += *digest + "  " + relative + "\n";
    }
    if (!AtomicFile::write(bundle / kFileName, text)) {
        return "can't write " + (bundle / kFileName).string();
    }
    return files.size();
}

} // namespace

Result<std::size_t, std::string> write(const fs::path& bundle) {
    auto files = regularFiles(bundle, false);
    if (!files) {
        return files.error();
    }
    return sealFiles(bundle, *files);
}

Result<std::size_t, std::string> write(const fs::path& bundle,
                                       const std::vector<std::string>& files) {
    Files listed;
    for (const std::string& file : files) {
        // Resolves "." and ".." by text alone, without touching the disk: "a/../b" becomes "b",
        // "a/.." becomes "." and "a/../../x" becomes "../x". The last two are refused below.
        const fs::path normal = fs::path(file).lexically_normal();
        const std::string relative = normal.generic_string();
        if (normal.empty() || normal.is_absolute() || relative == "." ||
            relative.starts_with("../") || relative == "..") {
            return "outside the folder: " + file;
        }
        if (!holdable(relative)) {
            return "a name the seal can't hold: " + relative;
        }
        // A list that names the seal is accepted, but the seal gets no entry.
        if (relative == kFileName) {
            continue;
        }
        // No link anywhere on the way: check() walks the folder and refuses links too.
        fs::path path = bundle;
        struct stat info {};
        for (const auto& part : normal) {
            path /= part;
            // lstat() follows links in all parts but the last, so each part is tested in turn as
            // the path grows.
            if (::lstat(path.c_str(), &info) != 0) {
                return "can't read " + relative;
            }
            if (S_ISLNK(info.st_mode)) {
                return "a link: " + path.lexically_relative(bundle).generic_string();
            }
        }
        // After the loop `info` describes the last part, which is the file itself.
        if (!S_ISREG(info.st_mode)) {
            return "not a regular file: " + relative;
        }
        // Names that normalize to the same path, such as "a" and "./a", are kept and counted once.
        listed.emplace(relative, bundle / normal);
    }
    return sealFiles(bundle, listed);
}

Result<std::size_t, std::string> check(const fs::path& bundle) {
    const auto text = AtomicFile::read(bundle / kFileName);
    if (!text) {
        return std::string("no seal");
    }
    std::map<std::string, std::string> sealed; // relative path -> digest
    // A view into `text`, which must stay alive while the lines are parsed.
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        // sealFiles() ends each line with a line feed, so a last line without one means the seal
        // is incomplete.
        if (end == std::string_view::npos) {
            return std::string("the seal's last line is cut off");
        }
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        // "<digest>  <path>", or "<digest> *<path>" as sha256sum writes in binary mode.
        if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*') ||
            !isHexDigest(line.substr(0, 64))) {
            // The least length is 64 digits, two separators and one character of path, so 67.
            // Testing it first keeps the indexing within the line.
            return "a line the seal can't hold: " + std::string(line);
        }
        // emplace() doesn't overwrite, so a second line for a path is reported instead of
        // replacing the first digest.
        if (!sealed.emplace(std::string(line.substr(66)), std::string(line.substr(0, 64))).second) {
            return "listed twice: " + std::string(line.substr(66));
        }
    }
    // Links, special files and files in "bin/" without the execute bit are reported from here,
    // before any digest is compared.
    auto files = regularFiles(bundle, true);
    if (!files) {
        return files.error();
    }
    for (const auto& [relative, digest] : sealed) {
        // Paths are compared as text, so a sealed "./a" doesn't match the file "a" and counts as
        // missing.
        if (!files->contains(relative)) {
            return "missing: " + relative;
        }
    }
    for (const auto& [relative, path] : *files) {
        // The other direction: a file added after sealing has no entry, even when every sealed
        // file is present.
        const auto it = sealed.find(relative);
        if (it == sealed.end()) {
            return "not sealed: " + relative;
        }
        auto digest = UpdateCheck::sha256(path);
        // A file that can't be hashed is reported as changed too.
        if (!digest || *digest != it->second) {
            return "changed: " + relative;
        }
    }
    // Both loops have passed, so this equals the number of sealed paths.
    return files->size();
}

} // namespace oblet::BundleSeal
