#include "ObletCore/download/FileName.h"

#include <fstream>
#include <gio/gio.h>
#include <map>
#include <sstream>
#include <vector>

// MIME types and extensions from the system's shared-mime-info database (and the
// older /etc/mime.types), read once on first use.
namespace oblet::FileName {

namespace {

const std::map<std::string, std::string, std::less<>>& ownTable() {
    // Never destroyed, as the MIME data below: jobs may still name files while the
    // process exits.
    static const auto& table = *new std::map<std::string, std::string, std::less<>>{
        {"video/mp4", "mp4"},
        {"audio/mpeg", "mp3"},
        {"audio/mp4", "m4a"},
        {"video/webm", "webm"},
        {"audio/webm", "weba"},
        {"video/x-matroska", "mkv"},
        {"application/zip", "zip"},
        {"application/pdf", "pdf"},
        {"image/jpeg", "jpg"},
        {"text/plain", "txt"},
        {"application/x-apple-diskimage", "dmg"},
        {"video/quicktime", "mov"},
    };
    return table;
}

struct MimeData {
    std::map<std::string, std::string, std::less<>> aliases;   // alias -> canonical type
    std::map<std::string, std::string, std::less<>> extension; // type -> preferred extension
};

std::vector<std::string> mimeDirs() {
    // Earlier folders take precedence, as in the XDG base directory rules.
    std::vector<std::string> dirs{std::string(g_get_user_data_dir()) + "/mime"};
    for (const gchar* const* d = g_get_system_data_dirs(); *d; ++d) {
        dirs.push_back(std::string(*d) + "/mime");
    }
    return dirs;
}

bool plainExtension(const std::string& ext) {
    return !ext.empty() && ext.find_first_of("*?[]/") == std::string::npos;
}

// Calls `read` with the fields of each line that is neither empty nor a comment.
template <typename Read> void forEachEntry(const std::string& path, Read read) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        read(fields);
    }
}

// globs2 lines: "weight:type:pattern[:flags]", best weight first within a file.
void readGlobs(const std::string& path, MimeData& data, std::map<std::string, int>& weights) {
    forEachEntry(path, [&](std::istringstream& fields) {
        std::string weightText, type, pattern;
        if (!std::getline(fields, weightText, ':') || !std::getline(fields, type, ':') ||
            !std::getline(fields, pattern, ':') || !pattern.starts_with("*.")) {
            return;
        }
        std::string ext = pattern.substr(2);
        if (!plainExtension(ext)) {
            return;
        }
        int weight = std::atoi(weightText.c_str());
        auto known = weights.find(type);
        if (known == weights.end() || weight > known->second) {
            weights[type] = weight;
            data.extension[type] = ext;
        }
    });
}

void readAliases(const std::string& path, MimeData& data) {
    std::ifstream in(path);
    std::string alias, canonical;
    while (in >> alias >> canonical) {
        data.aliases.emplace(alias, canonical);
    }
}

// "type ext1 ext2 ...": the first extension is the preferred one.
void readMimeTypes(const std::string& path, MimeData& data) {
    forEachEntry(path, [&](std::istringstream& fields) {
        std::string type, ext;
        if (fields >> type >> ext && plainExtension(ext)) {
            data.extension.emplace(type, ext); // shared-mime-info wins where it spoke
        }
    });
}

const MimeData& mimeData() {
    static const MimeData& data = *new MimeData([] {
        MimeData d;
        std::vector<std::string> dirs = mimeDirs();
        // Read the least important folder first so that better ones overwrite it.
        for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
            std::map<std::string, int> folderWeights;
            MimeData folder;
            readGlobs(*it + "/globs2", folder, folderWeights);
            readAliases(*it + "/aliases", d);
            for (auto& [type, ext] : folder.extension) {
                d.extension[type] = ext;
            }
        }
        readMimeTypes("/etc/mime.types", d);
        return d;
    }());
    return data;
}

} // namespace

std::optional<std::string> preferredExtension(std::string_view mime) {
    const auto& own = ownTable();
    if (auto it = own.find(mime); it != own.end()) {
        return it->second;
    }
    const MimeData& data = mimeData();
    std::string type(mime);
    if (auto alias = data.aliases.find(type); alias != data.aliases.end()) {
        if (auto it = data.extension.find(type); it == data.extension.end()) {
            type = alias->second;
        }
    }
    if (auto it = data.extension.find(type); it != data.extension.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::optional<std::string> extensionType(std::string_view extension) {
    if (extension.empty()) {
        return std::nullopt;
    }
    std::string probe = "file." + std::string(extension);
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(probe.c_str(), nullptr, 0, &uncertain);
    if (!type) {
        return std::nullopt;
    }
    std::optional<std::string> out;
    if (!g_content_type_is_unknown(type)) {
        if (gchar* mime = g_content_type_get_mime_type(type)) {
            out = mime;
            g_free(mime);
        }
    }
    g_free(type);
    return out;
}

} // namespace oblet::FileName
