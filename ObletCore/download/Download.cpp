/*
 * Builds download records, computes their progress and converts them to and from JSON. toJson and
 * fromJson mirror each other key by key, so a stored field has to be changed in both. Reading goes
 * through small converters that return none for a value of the wrong type, and the read helper
 * gives the same none for a missing key; fromJson then picks the fallback in one place. Only the
 * id, url and file name have no fallback.
 */
#include "ObletCore/download/Download.h"

#include "ObletCore/base/ClockTime.h"

#include <cmath>
#include <limits>

namespace oblet {

namespace {

using Json = nlohmann::ordered_json;

std::optional<std::int64_t> asInt64(const Json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            // The JSON library keeps non-negative integers as unsigned 64-bit; one above the
            // signed maximum would turn negative in the cast, so it is refused.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(u);
        }
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        // A whole number written as 5.0 still reads; 5.5 does not.
        double d = v.get<double>();
        // The bound lies just under the int64 maximum of about 9.22e18, because casting a double
        // outside the range is undefined. The finite check turns away infinities, which equal
        // their own truncation.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e18) {
            return static_cast<std::int64_t>(d);
        }
    }
    return std::nullopt;
}

// Goes through the 64-bit form so that a number too large for int is refused, not cut down to its
// low bits.
std::optional<int> asInt(const Json& v) {
    auto wide = asInt64(v);
    if (!wide || *wide < std::numeric_limits<int>::min() ||
        *wide > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*wide);
}

std::optional<std::string> asString(const Json& v) {
    if (!v.is_string()) {
        return std::nullopt;
    }
    return v.get<std::string>();
}

// Milliseconds since 1970, whole or with a fraction; a far date is clamped.
std::optional<Download::Time> asTime(const Json& v) {
    if (!v.is_number()) {
        return std::nullopt;
    }
    return ClockTime::fromCount<std::milli>(v.get<double>());
}

// Whole milliseconds are written as an integer, anything finer as a fraction: 1,500,250,000 ns
// gives 1500 with 250,000 left over, so 1500.25. Before 1970 both parts are negative and still add
// up: -1,500,000 ns gives -1.5.
Json timeJson(Download::Time t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::int64_t ms = ns / 1'000'000;
    std::int64_t rest = ns % 1'000'000;
    if (rest == 0) {
        return ms;
    }
    return static_cast<double>(ms) + static_cast<double>(rest) / 1.0e6;
}

// The pointer refers into `object` and is good only while that object lives unchanged.
const Json* field(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Folds a missing key and an unusable value into the same none, which lets callers cover both with
// a single value_or.
template <typename T, typename F> std::optional<T> read(const Json& object, const char* key, F f) {
    const Json* v = field(object, key);
    return v ? f(*v) : std::nullopt;
}

} // namespace

Download Download::make(std::int64_t id, std::string url, std::string fileName, DlType type,
                        std::map<std::string, std::string> headers,
                        std::optional<std::string> pageUrl, std::optional<std::string> folder,
                        bool isPrivate, Time now) {
    Download d;
    d.id = id;
    d.url = std::move(url);
    d.fileName = std::move(fileName);
    d.type = type;
    d.headers = std::move(headers);
    d.pageUrl = std::move(pageUrl);
    d.folder = std::move(folder);
    d.isPrivate = isPrivate;
    d.createdAt = now;
    // Smaller orders start first, so a download with a larger id lines up behind the earlier ones.
    d.order = id;
    return d;
}

int Download::percent() const {
    double share = 0;
    if (type == DlType::hls) {
        if (segmentsTotal < 1) {
            return 0;
        }
        // Converted before multiplying, so the product is not limited to the range of int.
        share = static_cast<double>(segmentsDone) * 100.0 / segmentsTotal;
    } else {
        if (total < 1) {
            return 0;
        }
        share = static_cast<double>(downloaded) * 100.0 / static_cast<double>(total);
    }
    // Counts read from a stored list are not range-checked, so a negative one ends here as 0.
    if (!(share > 0)) {
        return 0;
    }
    // Cut off, not rounded: 199 of 200 segments is 99.5 and shows as 99, so 100 appears only once
    // the count reaches the total. Counts beyond the total stay at 100.
    return share >= 100 ? 100 : static_cast<int>(share);
}

nlohmann::ordered_json Download::toJson() const {
    // ordered_json keeps keys in the order they are first assigned, so the order of the statements
    // below is the order in the file.
    Json j = Json::object();
    j["id"] = id;
    j["url"] = url;
    j["fileName"] = fileName;
    j["type"] = std::string(toString(type));
    // Set before the loop so that a download without headers still stores an empty object.
    j["headers"] = Json::object();
    for (const auto& [name, value] : headers) {
        j["headers"][name] = value;
    }
    auto optional = [&j](const char* key, const std::optional<std::string>& v) {
        if (v) {
            j[key] = *v;
        }
    };
    optional("pageUrl", pageUrl);
    optional("audioUrl", audioUrl);
    j["status"] = std::string(toString(status));
    j["total"] = total;
    j["downloaded"] = downloaded;
    j["segmentsDone"] = segmentsDone;
    j["segmentsTotal"] = segmentsTotal;
    optional("error", error);
    optional("savedPath", savedPath);
    optional("mime", mime);
    optional("folder", folder);
    j["createdAt"] = timeJson(createdAt);
    if (finishedAt) {
        j["finishedAt"] = timeJson(*finishedAt);
    }
    j["order"] = order;
    j["isPrivate"] = isPrivate;
    j["later"] = later;
    if (retryAt) {
        j["retryAt"] = timeJson(*retryAt);
    }
    return j;
}

std::optional<Download> Download::fromJson(const nlohmann::ordered_json& j, Time readAt) {
    if (!j.is_object()) {
        return std::nullopt;
    }
    auto id = read<std::int64_t>(j, "id", asInt64);
    auto url = read<std::string>(j, "url", asString);
    auto fileName = read<std::string>(j, "fileName", asString);
    // Checked before the optionals are dereferenced below.
    if (!id || !url || !fileName) {
        return std::nullopt;
    }
    Download d;
    d.id = *id;
    d.url = std::move(*url);
    d.fileName = std::move(*fileName);
    auto type = read<std::string>(j, "type", asString);
    d.type = type ? dlTypeFromString(*type).value_or(DlType::file) : DlType::file;
    if (const Json* h = field(j, "headers"); h && h->is_object()) {
        bool allStrings = true;
        for (const auto& [name, value] : h->items()) {
            if (!value.is_string()) {
                allStrings = false;
                break;
            }
            d.headers[name] = value.get<std::string>();
        }
        if (!allStrings) {
            d.headers.clear(); // one bad value spoils the map, as for any other key
        }
    }
    d.pageUrl = read<std::string>(j, "pageUrl", asString);
    d.audioUrl = read<std::string>(j, "audioUrl", asString);
    // Unknown or missing: wait for the user rather than start by itself.
    auto status = read<std::string>(j, "status", asString);
    d.status = status ? dlStatusFromString(*status).value_or(DlStatus::paused) : DlStatus::paused;
    // -1 means the size is unknown; percent answers 0 for it.
    d.total = read<std::int64_t>(j, "total", asInt64).value_or(-1);
    d.downloaded = read<std::int64_t>(j, "downloaded", asInt64).value_or(0);
    d.segmentsDone = read<int>(j, "segmentsDone", asInt).value_or(0);
    d.segmentsTotal = read<int>(j, "segmentsTotal", asInt).value_or(0);
    d.error = read<std::string>(j, "error", asString);
    d.savedPath = read<std::string>(j, "savedPath", asString);
    d.mime = read<std::string>(j, "mime", asString);
    d.folder = read<std::string>(j, "folder", asString);
    d.createdAt = read<Time>(j, "createdAt", asTime).value_or(readAt);
    d.finishedAt = read<Time>(j, "finishedAt", asTime);
    // The same order that make gives a new record.
    d.order = read<std::int64_t>(j, "order", asInt64).value_or(d.id);
    auto boolean = [&j](const char* key) {
        const Json* v = field(j, key);
        // The type is tested first because get<bool> throws on anything else; a stored 1 or "true"
        // therefore reads as false.
        return v && v->is_boolean() && v->get<bool>();
    };
    d.isPrivate = boolean("isPrivate");
    d.later = boolean("later");
    d.retryAt = read<Time>(j, "retryAt", asTime);
    return d;
}

} // namespace oblet
