/*
 * Plans the byte ranges of a download and keeps its progress as JSON in the work folder. A fresh
 * download is cut up once by split; halve then adds parts while connections run, changing the same
 * list whose done counts stored adds up. Saving goes through toJson and an atomic file write, and
 * read passes the text to fromJson, which refuses a damaged state as a whole instead of repairing
 * it. The recorded file identity ties that state to one part file, before and after it is moved
 * into place.
 */
#include "ObletCore/download/FileJobState.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/download/FileName.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace oblet {

namespace {

using Json = nlohmann::ordered_json;

// Reading, writing and reserving must agree on this name: the room set aside by reserveRoom is
// looked up by the same path in writeInRoom.
constexpr const char* kStateFile = "state.json";
// Room for a state of some 1,400 parts; a larger one takes what else it needs.
constexpr std::int64_t kRoom = 64 << 10; // bytes

// True for signed and unsigned integers alike, so -1 passes for an unknown total or an open end; a
// fraction, a string or a missing key fails.
bool isInt(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer();
}

// The parser stores non-negative integers as unsigned, so a negative device or inode number is
// refused here.
bool isUnsigned(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_unsigned();
}

} // namespace

std::vector<FilePart> FileJobState::split(std::int64_t total, bool resumable, int connections) {
    if (total == 0) {
        return {};
    }
    if (!resumable || total < 1) {
        return {FilePart{0, -1, 0}};
    }
    // Whole minimum-size parts decide the count, capped by the connections and never below one.
    // With 3,500,000 bytes and 8 connections, 3 parts fit; a file under kMinPart gives 0, raised
    // to 1.
    const std::int64_t n = std::max<std::int64_t>(
        std::min<std::int64_t>(total / kMinPart, std::max(connections, 1)), 1);
    const std::int64_t size = total / n;
    std::vector<FilePart> parts;
    parts.reserve(static_cast<size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        // The last part takes the division's remainder: 3,500,000 bytes in 3 parts gives ends at
        // 1,166,665, 2,333,331 and 3,499,999, the last part being 2 bytes longer.
        parts.push_back({i * size, i + 1 == n ? total - 1 : (i + 1) * size - 1, 0});
    }
    return parts;
}

std::optional<size_t> FileJobState::halve(const std::vector<size_t>& running) {
    std::optional<size_t> biggest;
    for (size_t i : running) {
        // Indices beyond the list are skipped, and on a tie the part named first stays chosen.
        if (i < parts.size() && (!biggest || parts[i].left() > parts[*biggest].left())) {
            biggest = i;
        }
    }
    if (!biggest || parts[*biggest].end < 0) {
        return std::nullopt;
    }
    FilePart& picked = parts[*biggest];
    const std::int64_t left = picked.left();
    if (left < 2 * kMinPart) {
        return std::nullopt;
    }
    // The cut lies in the missing bytes, so nothing stored changes owner. A part 0 to 4,194,303
    // with 1,000,000 done lacks 3,194,304; mid is 2,597,152, where the new part starts.
    const std::int64_t mid = picked.start + picked.done + left / 2;
    const FilePart added{mid, picked.end, 0};
    // Shorten the old part before appending: push_back may move the vector's storage and leave
    // this reference dangling.
    picked.end = mid - 1;
    parts.push_back(added);
    return parts.size() - 1;
}

std::int64_t FileJobState::stored() const {
    std::int64_t sum = 0;
    for (const FilePart& p : parts) {
        sum += p.done;
    }
    return sum;
}

bool FileJobState::ownsPartFile(const std::filesystem::path& partFile) const {
    auto found = FileIdentity::of(partFile);
    if (!found) {
        return false;
    }
    return !partIdentity || found->sameFile(*partIdentity);
}

std::optional<std::string> FileJobState::placedIn(const std::filesystem::path& destDir) const {
    // Complete alone is enough to look, since the move may have happened before the placed name
    // was saved.
    if (!partIdentity || !(complete || placed)) {
        return std::nullopt;
    }
    return partIdentity->nameIn(destDir, name, placed);
}

std::string FileJobState::toJson() const {
    Json json;
    json["total"] = total;
    json["resumable"] = resumable;
    // An absent value leaves its key out; fromJson would refuse a null here, as it accepts only a
    // string.
    if (mime) {
        json["mime"] = *mime;
    }
    json["name"] = name;
    if (validator) {
        json["validator"] = *validator;
    }
    Json list = Json::array();
    for (const FilePart& p : parts) {
        list.push_back({{"start", p.start}, {"end", p.end}, {"done", p.done}});
    }
    json["parts"] = std::move(list);
    if (partIdentity) {
        json["partDevice"] = partIdentity->device;
        json["partInode"] = partIdentity->inode;
        if (partIdentity->born) {
            json["partBorn"] = *partIdentity->born;
        }
    }
    if (complete) {
        json["complete"] = true;
    }
    if (placed) {
        json["placed"] = *placed;
    }
    return json.dump();
}

std::optional<FileJobState> FileJobState::fromJson(const std::string& text) {
    // With exceptions turned off, malformed text comes back as a discarded value, tested first
    // below.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !isInt(json, "total") ||
        !json.contains("resumable") || !json["resumable"].is_boolean() || !json.contains("name") ||
        !json["name"].is_string() || !json.contains("parts") || !json["parts"].is_array()) {
        return std::nullopt;
    }
    FileJobState state;
    try {
        state.total = json["total"].get<std::int64_t>();
        state.resumable = json["resumable"].get<bool>();
        state.name = json["name"].get<std::string>();
        if (json.contains("mime")) {
            if (!json["mime"].is_string()) {
                return std::nullopt;
            }
            state.mime = json["mime"].get<std::string>();
        }
        if (json.contains("validator")) {
            if (!json["validator"].is_string()) {
                return std::nullopt;
            }
            state.validator = json["validator"].get<std::string>();
        }
        if (json.contains("complete")) {
            if (!json["complete"].is_boolean()) {
                return std::nullopt;
            }
            state.complete = json["complete"].get<bool>();
        }
        if (json.contains("placed")) {
            if (!json["placed"].is_string()) {
                return std::nullopt;
            }
            state.placed = json["placed"].get<std::string>();
        }
        const bool hasDevice = json.contains("partDevice");
        // Device and inode identify a file only as a pair, so one without the other marks a
        // damaged state.
        if (hasDevice != json.contains("partInode")) {
            return std::nullopt;
        }
        if (hasDevice) {
            if (!isUnsigned(json, "partDevice") || !isUnsigned(json, "partInode")) {
                return std::nullopt;
            }
            FileIdentity id{json["partDevice"].get<std::uint64_t>(),
                            json["partInode"].get<std::uint64_t>(), std::nullopt};
            if (json.contains("partBorn")) {
                if (!isInt(json, "partBorn")) {
                    return std::nullopt;
                }
                id.born = json["partBorn"].get<std::int64_t>();
            }
            state.partIdentity = id;
        } else if (json.contains("partBorn")) {
            return std::nullopt;
        }
        for (const Json& item : json["parts"]) {
            if (!item.is_object() || !isInt(item, "start") || !isInt(item, "end") ||
                !isInt(item, "done")) {
                return std::nullopt;
            }
            FilePart p{item["start"].get<std::int64_t>(), item["end"].get<std::int64_t>(),
                       item["done"].get<std::int64_t>()};
            // A damaged count must not make the job write outside its part or the file.
            if (p.start < 0 || p.done < 0 || (p.end >= 0 && p.start + p.done > p.end + 1) ||
                (state.total >= 0 && p.end >= state.total)) {
                return std::nullopt;
            }
            state.parts.push_back(p);
        }
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    // The name also names the part file, so it must be a single path component: a slash would
    // point into another folder.
    if (state.name.empty() || state.name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    return state;
}

std::optional<FileJobState> FileJobState::read(const std::filesystem::path& workDir) {
    // Saved every few seconds while the job runs: the file a kill most often interrupts.
    AtomicFile::removeStaleTemporaries(workDir / kStateFile);
    auto text = AtomicFile::read(workDir / kStateFile);
    if (!text) {
        return std::nullopt;
    }
    return fromJson(*text);
}

bool FileJobState::write(const std::filesystem::path& workDir) const {
    return AtomicFile::write(workDir / kStateFile, toJson());
}

bool FileJobState::reserveRoom(const std::filesystem::path& workDir) {
    return AtomicFile::reserve(workDir / kStateFile, kRoom);
}

std::error_code FileJobState::writeInRoom(const std::filesystem::path& workDir) const {
    return AtomicFile::tryWriteReserved(workDir / kStateFile, toJson());
}

} // namespace oblet
