/*
 * Decides which boosts apply to a host and stores them as JSON. make() reduces the typed site to a
 * bare lowercase host, the form that appliesTo() compares with the lowercased host, while
 * fromJSON() takes the site as stored.
 */
#include "ObletCore/library/Boost.h"

#include "ObletCore/library/JsonReader.h"
#include "ObletCore/library/UnicodeText.h"

namespace oblet {

namespace {

// The first piece of `text` split at `separator`, dropping empty pieces.
std::string_view firstPiece(std::string_view text, char separator) {
    // Leading separators are skipped, so "//a/b" gives "a", and a text of separators alone gives
    // an empty view.
    std::size_t begin = text.find_first_not_of(separator);
    if (begin == std::string_view::npos) {
        return {};
    }
    std::size_t end = text.find(separator, begin);
    return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

} // namespace

Boost Boost::make(std::string id, std::string name, std::string_view site, std::string css,
                  std::string js, bool enabled) {
    return Boost{std::move(id),  std::move(name), clean(site),
                 std::move(css), std::move(js),   enabled};
}

std::string Boost::clean(std::string_view text) {
    std::string lowered = UnicodeText::lower(UnicodeText::trimWhitespace(text));
    std::string_view rest = lowered;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
    }
    rest = firstPiece(rest, '/');
    rest = firstPiece(rest, ':');
    if (rest.starts_with("www.")) {
        rest.remove_prefix(4);
    }
    return std::string(rest);
}

bool Boost::appliesTo(std::string_view host) const {
    // An empty site is a suffix of everything and would match a host ending in a dot.
    if (!enabled || site.empty()) {
        return false;
    }
    std::string h = UnicodeText::lower(host);
    if (h == site) {
        return true;
    }
    // For "example.com", "news.example.com" has its dot at 16 - 11 - 1 = 4 and matches;
    // "notexample.com" has a 't' there and doesn't. The size test keeps the index from wrapping
    // below zero.
    return h.size() > site.size() && h.ends_with(site) && h[h.size() - site.size() - 1] == '.';
}

std::vector<Boost> Boost::matching(const std::vector<Boost>& boosts, std::string_view host) {
    std::vector<Boost> out;
    for (const auto& b : boosts) {
        if (b.appliesTo(host)) {
            out.push_back(b);
        }
    }
    return out;
}

nlohmann::json Boost::toJSON() const {
    return {{"id", id},   {"name", name}, {"site", site},
            {"css", css}, {"js", js},     {"enabled", enabled}};
}

std::optional<Boost> Boost::fromJSON(const nlohmann::json& json) {
    JsonReader in(json);
    Boost out{in.string("id"),  in.string("name"), in.string("site"),
              in.string("css"), in.string("js"),   in.boolean("enabled")};
    if (!in.ok()) {
        return std::nullopt;
    }
    return out;
}

} // namespace oblet
