#include "ObletCore/download/DownloadStore.h"

#include "ObletCore/base/AtomicFile.h"

#include <glib.h>
#include <string_view>

namespace oblet::DownloadStore {

namespace {

using Json = nlohmann::ordered_json;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where the top-level value starting at `from` ends: just past its closing
// bracket, or npos when the text ends first. Strings are skipped whole.
size_t valueEnd(std::string_view text, size_t from) {
    int depth = 0;
    bool inString = false;
    for (size_t i = from; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth <= 0) {
                return i + 1;
            }
        } else if (depth == 0 && (c == ',')) {
            return i;
        }
    }
    return std::string_view::npos;
}

void decodeInto(const Json& element, Download::Time readAt, Loaded& out) {
    if (auto d = Download::fromJson(element, readAt)) {
        out.downloads.push_back(std::move(*d));
    } else {
        out.damaged = true;
    }
}

// The array could not be parsed as a whole: take it apart element by element,
// and after an element that does not parse, start again at the next object.
void salvage(std::string_view text, Download::Time readAt, Loaded& out) {
    size_t pos = text.find('[');
    if (pos == std::string_view::npos) {
        return;
    }
    ++pos;
    while (pos < text.size()) {
        while (pos < text.size() && (isSpace(text[pos]) || text[pos] == ',')) {
            ++pos;
        }
        if (pos >= text.size() || text[pos] == ']') {
            return;
        }
        size_t end = valueEnd(text, pos);
        std::string_view piece =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        Json element = Json::parse(piece, nullptr, false);
        if (!element.is_discarded()) {
            decodeInto(element, readAt, out);
            if (end == std::string_view::npos) {
                return;
            }
            pos = end;
            continue;
        }
        size_t next = text.find('{', pos + 1);
        if (next == std::string_view::npos) {
            return;
        }
        pos = next;
    }
}

} // namespace

Loaded read(const std::filesystem::path& file, Download::Time readAt) {
    AtomicFile::removeStaleTemporaries(file);
    Loaded out;
    auto bytes = AtomicFile::read(file);
    if (!bytes || bytes->empty()) {
        return out;
    }
    std::string text = std::move(*bytes);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        // Bad bytes become U+FFFD so that the records around them still read.
        gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        text = valid;
        g_free(valid);
        out.damaged = true;
    }
    Json all = Json::parse(text, nullptr, false);
    if (all.is_discarded()) {
        out.damaged = true;
        salvage(text, readAt, out);
        return out;
    }
    if (!all.is_array()) {
        return out;
    }
    out.downloads.reserve(all.size());
    for (const auto& element : all) {
        decodeInto(element, readAt, out);
    }
    return out;
}

std::vector<Download> load(const std::filesystem::path& file) {
    return read(file, std::chrono::system_clock::now()).downloads;
}

std::string encode(const std::vector<Download>& downloads) {
    std::string text = "[";
    for (size_t i = 0; i < downloads.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        // Replace, not throw, if a string holds bytes that are not UTF-8.
        text += downloads[i].toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    text += ']';
    return text;
}

bool save(const std::vector<Download>& downloads, const std::filesystem::path& file) {
    return AtomicFile::write(file, encode(downloads));
}

} // namespace oblet::DownloadStore
