/*
 * Saves and reads back the JSON note about a stream job's placed file, and turns it into a
 * finished result. write leaves optional members out when they are unset, and read accepts a note
 * only if the required members are there and each has the right type. resultIn then looks for the
 * noted file in the download folder and takes its size from the disk, as the note holds none.
 */
#include "ObletCore/hls/HlsPlaced.h"

#include "ObletCore/base/AtomicFile.h"

#include <nlohmann/json.hpp>

namespace oblet {

namespace {

using Json = nlohmann::json;

// The contains test must come first: operator[] on a const Json requires the key to exist.
bool isText(const Json& json, const char* key) {
    return json.contains(key) && json[key].is_string();
}

bool isUnsigned(const Json& json, const char* key) {
    return json.contains(key) && json[key].is_number_unsigned();
}

} // namespace

std::error_code HlsPlaced::write(const std::filesystem::path& workDir) const {
    Json json{
        {"name", name}, {"device", identity.device}, {"inode", identity.inode}, {"mime", mime}};
    if (identity.born) {
        json["born"] = *identity.born;
    }
    if (placed) {
        json["placed"] = *placed;
    }
    if (note) {
        json["note"] = *note;
    }
    return AtomicFile::tryWrite(workDir / kFile, json.dump());
}

std::optional<HlsPlaced> HlsPlaced::read(const std::filesystem::path& workDir) {
    AtomicFile::removeStaleTemporaries(workDir / kFile);
    const auto text = AtomicFile::read(workDir / kFile);
    if (!text) {
        return std::nullopt;
    }
    // With exceptions turned off, broken JSON comes back as a discarded value, which the next test
    // rejects.
    const Json json = Json::parse(*text, nullptr, false);
    // Each type is settled here, so the get calls below can't throw for a mismatch. An optional
    // member may be absent, but one of the wrong type voids the whole note.
    if (json.is_discarded() || !json.is_object() || !isText(json, "name") ||
        !isText(json, "mime") || !isUnsigned(json, "device") || !isUnsigned(json, "inode") ||
        (json.contains("born") && !json["born"].is_number_integer()) ||
        (json.contains("placed") && !isText(json, "placed")) ||
        (json.contains("note") && !isText(json, "note"))) {
        return std::nullopt;
    }
    HlsPlaced mark;
    mark.name = json["name"].get<std::string>();
    mark.identity.device = json["device"].get<std::uint64_t>();
    mark.identity.inode = json["inode"].get<std::uint64_t>();
    if (json.contains("born")) {
        mark.identity.born = json["born"].get<std::int64_t>();
    }
    if (json.contains("placed")) {
        mark.placed = json["placed"].get<std::string>();
    }
    mark.mime = json["mime"].get<std::string>();
    if (json.contains("note")) {
        mark.note = json["note"].get<std::string>();
    }
    return mark;
}

std::optional<JobResult> HlsPlaced::resultIn(const std::filesystem::path& destDir) const {
    const auto found = identity.nameIn(destDir, name, placed);
    if (!found) {
        return std::nullopt;
    }
    std::error_code ec;
    // The file can vanish after it was found; the error code turns that into no result instead of
    // an exception.
    const auto size = std::filesystem::file_size(destDir / *found, ec);
    if (ec) {
        return std::nullopt;
    }
    JobResult result;
    result.path = (destDir / *found).string();
    result.name = *found;
    result.mime = mime;
    result.size = static_cast<std::int64_t>(size);
    result.note = note;
    return result;
}

} // namespace oblet
