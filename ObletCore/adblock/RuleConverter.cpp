#include "ObletCore/adblock/RuleConverter.h"

#include "ObletCore/adblock/CssSelector.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include <glib.h>
#include <nlohmann/json.hpp>

namespace oblet::RuleConverter {

namespace {

struct ResourceTypeRow {
    std::string_view option;
    std::array<std::string_view, 2> types;
    int count;
};

constexpr std::array<ResourceTypeRow, 11> kResourceTypes = {{
    {"script", {"script"}, 1},
    {"image", {"image", "svg-document"}, 2},
    {"stylesheet", {"style-sheet"}, 1},
    {"font", {"font"}, 1},
    {"media", {"media"}, 1},
    {"xmlhttprequest", {"fetch"}, 1},
    {"websocket", {"websocket"}, 1},
    {"ping", {"ping"}, 1},
    {"other", {"other"}, 1},
    {"subdocument", {"document"}, 1},
    {"popup", {"popup"}, 1},
}};

// Every resource type but "popup", sorted.
constexpr std::array<std::string_view, 11> kAllTypes = {
    "document", "fetch",  "font",        "image",        "media",     "other",
    "ping",     "script", "style-sheet", "svg-document", "websocket",
};

constexpr std::array<std::string_view, 7> kLocalHosts = {
    "localhost", "localhost.localdomain", "local",        "broadcasthost",
    "0.0.0.0",   "ip6-localhost",         "ip6-loopback",
};

// Element-hiding syntax beyond plain CSS. All literals, so a substring search does
// what an alternation of them would.
constexpr std::array<std::string_view, 24> kExtendedMarkers = {
    ":-abp-",
    ":has-text",
    ":contains",
    ":xpath",
    ":style(",
    ":remove",
    ":upward",
    ":matches-",
    ":min-text",
    ":watch-attr",
    ":others",
    ":if",
    ":nth-ancestor",
    ":matches-path",
    ":matches-css",
    ":matches-attr",
    ":matches-prop",
    ":shadow",
    "{",
    "}",
    "#?#",
    "#$#",
    "#@?#",
    "#%#",
};

constexpr std::string_view kHostPrefix = "^[^:]+://+([^:/]+\\.)?";
// What may follow a host: the address always goes on with a port or a path there.
constexpr std::string_view kHostSuffix = "[/:?&=]";
// A separator elsewhere: any character but a letter, a digit or one of "_-.%".
constexpr std::string_view kSeparator = "[^a-zA-Z0-9_.%-]";
// A separator that ends a pattern may also be the end of the address. WebKit has no
// alternation, so it is an optional group before the end anchor.
constexpr std::string_view kSeparatorOrEnd = "([^a-zA-Z0-9_.%-].*)?$";
constexpr std::string_view kSeparatorThenEnd = "([^a-zA-Z0-9_.%-])?$";
constexpr std::string_view kHostCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.";

// Calls `f` with each line; LF, CR, CR LF, NEL, LS and PS end a line.
template <typename F> void forEachLine(std::string_view text, F&& f) {
    std::size_t start = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t terminator = 0;
        if (c == '\n') {
            terminator = 1;
        } else if (c == '\r') {
            terminator = (i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            terminator = 2;
        } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            terminator = 3;
        }
        if (terminator == 0) {
            ++i;
            continue;
        }
        f(text.substr(start, i - start));
        i += terminator;
        start = i;
    }
    if (start < n) {
        f(text.substr(start));
    }
}

// Length of the horizontal space character (tab or Unicode Zs) that starts at `at`,
// 0 when there is none.
std::size_t spaceAt(std::string_view s, std::size_t at) {
    auto b = [&](std::size_t k) {
        return at + k < s.size() ? static_cast<unsigned char>(s[at + k]) : 0;
    };
    unsigned char c = b(0);
    if (c == ' ' || c == '\t') {
        return 1;
    }
    if (c == 0xC2 && b(1) == 0xA0) {
        return 2;
    }
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) {
        return 3;
    }
    if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xAF)) {
        return 3;
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) {
        return 3;
    }
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) {
        return 3;
    }
    return 0;
}

// Length of the horizontal space character that ends just before `end`.
std::size_t spaceBefore(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (spaceAt(s, end - len) == len) {
            return len;
        }
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    std::size_t start = 0;
    while (std::size_t len = spaceAt(s, start)) {
        start += len;
    }
    std::size_t end = s.size();
    while (end > start) {
        std::size_t len = spaceBefore(s, end);
        if (len == 0) {
            break;
        }
        end -= len;
    }
    return s.substr(start, end - start);
}

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool hasNonAscii(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// An IPv4 or IPv6 address in the first field of a hosts line.
bool isAddress(std::string_view field) {
    return std::all_of(field.begin(), field.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ':'; });
}

// The host a hosts-file line names, before any clean-up; empty when it names none.
std::string_view hostField(std::string_view line) {
    std::string_view first;
    std::string_view second;
    std::size_t i = 0;
    auto nextField = [&]() -> std::string_view {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        return line.substr(start, i - start);
    };
    first = nextField();
    if (first.empty()) {
        return {};
    }
    if (!isAddress(first)) {
        return first;
    }
    second = nextField();
    return second.empty() ? first : second;
}

// Calls `f` with each trimmed, non-empty piece of `list` between separators, in order,
// until it returns false; false when it did.
template <typename F> bool forEachPiece(std::string_view list, char separator, F&& f) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(separator, start);
        std::string_view piece =
            trim(list.substr(start, end == std::string_view::npos ? end : end - start));
        start = end == std::string_view::npos ? list.size() + 1 : end + 1;
        if (!piece.empty() && !f(piece)) {
            return false;
        }
    }
    return true;
}

struct DomainLists {
    std::vector<std::string> include; // "*" + domain, input order
    std::vector<std::string> exclude;
};

// "a.test|~b.test" as content-rule domain lists; none when an entry is not a host
// name WebKit would take.
std::optional<DomainLists> domains(std::string_view list) {
    DomainLists out;
    bool valid = forEachPiece(list, '|', [&](std::string_view piece) {
        bool negated = piece.front() == '~';
        if (negated) {
            piece.remove_prefix(1);
        }
        auto domain = asciiDomain(piece);
        if (domain) {
            (negated ? out.exclude : out.include).push_back("*" + *domain);
        }
        return domain.has_value();
    });
    if (!valid) {
        return std::nullopt;
    }
    return out;
}

// Owned or borrowed strings alike.
template <typename Str> std::string jsonArray(const std::vector<Str>& items) {
    std::string out = "[";
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k) {
            out += ',';
        }
        out += jsonString(items[k]);
    }
    out += ']';
    return out;
}

// The url-filter of every address on `host` (a host name of letters, digits, "-", "_"
// and ".") and its subdomains.
std::string hostRegex(std::string_view host) {
    std::string regex;
    regex.reserve(kHostPrefix.size() + host.size() * 2 + kHostSuffix.size());
    regex += kHostPrefix;
    for (char c : host) {
        if (c == '.') {
            regex += "\\.";
        } else {
            regex += c;
        }
    }
    regex += kHostSuffix;
    return regex;
}

std::vector<std::string> hosts(std::string_view text, Stats& stats) {
    std::vector<std::string> rules;
    rules.reserve(100000);
    std::unordered_set<std::string> seen;
    seen.reserve(100000);
    forEachLine(text, [&](std::string_view raw) {
        std::string_view line = trim(raw.substr(0, raw.find('#')));
        if (line.empty()) {
            return;
        }
        std::string_view field = hostField(line);
        if (field.empty()) {
            return;
        }
        std::string host = lower(field);
        std::size_t first = host.find_first_not_of('.');
        if (first == std::string::npos) {
            return;
        }
        std::size_t last = host.find_last_not_of('.');
        host = host.substr(first, last - first + 1);
        if (hasNonAscii(host)) {
            auto ascii = asciiDomain(host);
            if (!ascii) {
                return;
            }
            host = std::move(*ascii);
        }
        if (std::find(kLocalHosts.begin(), kLocalHosts.end(), host) != kLocalHosts.end() ||
            host.find('.') == std::string::npos ||
            !std::all_of(host.begin(), host.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
            })) {
            return;
        }
        stats.lines += 1;
        if (!seen.insert(host).second) {
            return;
        }
        rules.push_back("{\"trigger\":{\"url-filter\":" + jsonString(hostRegex(host)) +
                        "},\"action\":{\"type\":\"block\"}}");
    });
    return rules;
}

// What one network line turned into.
struct NetworkRule {
    enum class Kind {
        block,       // ordinary block rules
        important,   // block rules no exception may undo
        exception,   // "ignore-previous-rules" rules
        genericHide, // a site where generic element hiding stays off; no rule of its own
    };
    Kind kind = Kind::block;
    std::vector<std::string> json; // one rule, or two when one trigger can't say it all
    std::string site;              // genericHide: "*" + the site
};

// A pattern that is nothing but a host name or an address means that host and its
// subdomains, never a piece of any address.
bool isBareHost(std::string_view pattern) {
    if (pattern.empty() || pattern.find('.') == std::string_view::npos ||
        pattern.find_first_not_of(kHostCharacters) != std::string_view::npos) {
        return false;
    }
    auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    return alnum(pattern.front()) && alnum(pattern.back()) && !contains(pattern, "..");
}

// The site a "||site^" pattern names; none for any other pattern.
std::optional<std::string> siteOfPattern(std::string_view pattern) {
    if (!pattern.starts_with("||")) {
        return std::nullopt;
    }
    pattern.remove_prefix(2);
    if (pattern.ends_with('^')) {
        pattern.remove_suffix(1);
    }
    if (!isBareHost(pattern)) {
        return std::nullopt;
    }
    return asciiDomain(pattern);
}

// Which documents a rule's types take in: top-level pages, frames, or both.
struct DocumentLoads {
    bool top = false;
    bool child = false;
};

// The resource-type part (and load context) of each rule one line needs, "" for a rule
// without one; none when every type is excluded.
std::optional<std::vector<std::string>> typeParts(std::vector<std::string_view> included,
                                                  const std::vector<std::string_view>& excluded,
                                                  DocumentLoads documents, bool everyType) {
    if (everyType) {
        return std::vector<std::string>{""};
    }
    std::sort(included.begin(), included.end());
    included.erase(std::unique(included.begin(), included.end()), included.end());
    if (documents.top && documents.child) {
        included.push_back("document");
        std::sort(included.begin(), included.end());
    }
    std::vector<std::string> parts;
    if (!included.empty()) {
        parts.push_back("\"resource-type\":" + jsonArray(included));
    }
    // A load context holds for a whole trigger, so frames or pages alone need a rule of
    // their own beside one for the other types.
    if (documents.top != documents.child) {
        parts.push_back(std::string(R"("resource-type":["document"],"load-context":[)") +
                        (documents.top ? R"("top-frame"])" : R"("child-frame"])"));
    }
    if (!parts.empty()) {
        return parts;
    }
    if (excluded.empty()) {
        return std::vector<std::string>{""};
    }
    std::vector<std::string_view> allowed;
    for (std::string_view type : kAllTypes) {
        if (std::find(excluded.begin(), excluded.end(), type) == excluded.end()) {
            allowed.push_back(type);
        }
    }
    if (allowed.empty()) {
        return std::nullopt; // nothing left to match
    }
    return std::vector<std::string>{"\"resource-type\":" + jsonArray(allowed)};
}

// A network line split as Adblock syntax reads it.
struct FilterParts {
    bool exception = false;   // "@@"
    std::string_view head;    // "@@" and the pattern, as written
    std::string_view pattern; // without "@@"
    std::string_view options; // after the last "$"
};

FilterParts partsOf(std::string_view rule) {
    FilterParts out;
    const std::string_view line = rule;
    out.exception = rule.starts_with("@@");
    if (out.exception) {
        rule.remove_prefix(2);
    }
    out.pattern = rule;
    if (rule.starts_with('/') && trim(rule).ends_with('/')) {
        // A regular-expression filter: its "$" belong to the expression.
    } else if (std::size_t dollar = rule.rfind('$'); dollar != std::string_view::npos) {
        out.pattern = rule.substr(0, dollar);
        out.options = rule.substr(dollar + 1);
    }
    out.head = line.substr(0, (out.exception ? 2 : 0) + out.pattern.size());
    return out;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `needle` in lower case.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       [](char a, char b) { return asciiLower(a) == b; }) != haystack.end();
}

// A network filter as "$badfilter" names it.
struct FilterName {
    std::string key;        // the head, "$" and the sorted options but "badfilter"
    bool badFilter = false; // the line is a "$badfilter" line itself
};

FilterName nameOf(const FilterParts& parts) {
    FilterName out;
    std::vector<std::string> options;
    forEachPiece(parts.options, ',', [&](std::string_view piece) {
        const bool negated = piece.front() == '~';
        const std::string_view body = negated ? piece.substr(1) : piece;
        const std::size_t eq = body.find('=');
        std::string option = (negated ? "~" : "") + lower(body.substr(0, eq));
        if (option == "badfilter") {
            out.badFilter = true;
            return true;
        }
        if (eq != std::string_view::npos) {
            option += body.substr(eq);
        }
        options.push_back(std::move(option));
        return true;
    });
    std::sort(options.begin(), options.end());
    out.key = std::string(parts.head) + "$";
    for (std::size_t k = 0; k < options.size(); ++k) {
        out.key += (k ? "," : "") + options[k];
    }
    return out;
}

bool isCosmetic(std::string_view line) {
    return contains(line, "##") || contains(line, "#@#") || contains(line, "#?#") ||
           contains(line, "#$#") || contains(line, "#%#");
}

std::optional<NetworkRule> networkRule(const FilterParts& filter, Stats& stats) {
    const bool exception = filter.exception;
    std::string_view pattern = filter.pattern;
    const std::string_view options = filter.options;

    std::vector<std::string> parts;
    std::vector<std::string_view> included;
    std::vector<std::string_view> excluded;
    DocumentLoads documents;
    bool everyType = false;
    bool important = false;
    bool genericHide = false;
    bool hasDomains = false;
    std::size_t start = 0;
    while (!options.empty() && start <= options.size()) {
        std::size_t comma = options.find(',', start);
        std::string_view piece =
            trim(options.substr(start, comma == std::string_view::npos ? comma : comma - start));
        start = comma == std::string_view::npos ? options.size() + 1 : comma + 1;
        if (piece.empty()) {
            continue;
        }
        bool negated = piece.front() == '~';
        if (negated) {
            piece.remove_prefix(1);
        }
        std::size_t eq = piece.find('=');
        std::string name = lower(piece.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? "" : piece.substr(eq + 1);
        if (name == "third-party") {
            parts.push_back(negated ? R"("load-type":["first-party"])"
                                    : R"("load-type":["third-party"])");
            continue;
        }
        if (name == "match-case") {
            parts.push_back(R"("url-filter-is-case-sensitive":true)");
            continue;
        }
        if (name == "domain" && !value.empty()) {
            // A second domain option could add "unless-domain" beside "if-domain", and
            // WebKit refuses a whole list for one trigger that holds both.
            auto lists = hasDomains ? std::nullopt : domains(value);
            hasDomains = true;
            if (!lists) {
                stats.skippedOptions += 1;
                return std::nullopt;
            }
            if (!lists->include.empty()) {
                parts.push_back("\"if-domain\":" + jsonArray(lists->include));
            } else if (!lists->exclude.empty()) {
                parts.push_back("\"unless-domain\":" + jsonArray(lists->exclude));
            }
            continue;
        }
        if (name == "important" && !negated) {
            important = true;
            continue;
        }
        if (name == "all" && !negated) {
            everyType = true;
            continue;
        }
        if (name == "document" && !negated) {
            documents.top = true;
            continue;
        }
        if (name == "subdocument" && !negated) {
            documents.child = true;
            continue;
        }
        if (name == "generichide" && !negated && exception) {
            genericHide = true;
            continue;
        }
        auto row = std::find_if(kResourceTypes.begin(), kResourceTypes.end(),
                                [&](const ResourceTypeRow& r) { return r.option == name; });
        if (row == kResourceTypes.end()) {
            stats.skippedOptions += 1;
            return std::nullopt;
        }
        for (int k = 0; k < row->count; ++k) {
            (negated ? excluded : included).push_back(row->types[static_cast<std::size_t>(k)]);
        }
    }

    std::string hostPattern;
    if (isBareHost(pattern)) {
        hostPattern = "||" + std::string(pattern) + "^";
        pattern = hostPattern;
    }

    if (genericHide) {
        // Only a whole site can turn generic hiding off: WebKit knows no page patterns there.
        auto site = siteOfPattern(pattern);
        if (!site || !parts.empty() || !included.empty() || !excluded.empty() || everyType ||
            documents.top || documents.child) {
            stats.skippedOptions += 1;
            return std::nullopt;
        }
        return NetworkRule{NetworkRule::Kind::genericHide, {}, "*" + *site};
    }

    auto regex = regexFromPattern(pattern);
    if (!regex) {
        stats.skippedPatterns += 1;
        return std::nullopt;
    }

    // An exception for a whole page lifts every rule on pages at that address; WebKit
    // says so with a top-URL condition, which takes no domain condition beside it.
    std::optional<std::string> pageException;
    if (exception && documents.top) {
        documents.top = false;
        if (parts.empty()) {
            pageException = "{\"trigger\":{\"url-filter\":\".*\",\"if-top-url\":[" +
                            jsonString(*regex) +
                            "]},\"action\":{\"type\":\"ignore-previous-rules\"}}";
        }
        if (!pageException && !documents.child && included.empty()) {
            stats.skippedOptions += 1;
            return std::nullopt;
        }
    }

    NetworkRule out;
    out.kind = exception   ? NetworkRule::Kind::exception
               : important ? NetworkRule::Kind::important
                           : NetworkRule::Kind::block;
    if (pageException) {
        out.json.push_back(std::move(*pageException));
        if (!documents.child && included.empty()) {
            return out;
        }
    }
    auto types = typeParts(std::move(included), excluded, documents, everyType);
    if (!types) {
        return std::nullopt;
    }
    // An important block is written action first: the same rule to WebKit, and how a
    // list joined with other lists' exceptions tells it apart (see SharedExceptions).
    const bool actionFirst = out.kind == NetworkRule::Kind::important;
    std::string head = actionFirst ? "{\"action\":{\"type\":\"block\"},\"trigger\":{\"url-filter\":"
                                   : "{\"trigger\":{\"url-filter\":";
    head += jsonString(*regex);
    for (const std::string& part : parts) {
        head += ',';
        head += part;
    }
    const std::string_view end = actionFirst ? "}}"
                                 : exception ? "},\"action\":{\"type\":\"ignore-previous-rules\"}}"
                                             : "},\"action\":{\"type\":\"block\"}}";
    for (const std::string& type : *types) {
        std::string json = head;
        if (!type.empty()) {
            json += ',';
            json += type;
        }
        json += end;
        out.json.push_back(std::move(json));
    }
    return out;
}

// `condition`: "" or a domain condition with its leading comma; `urlFilter`: the JSON
// string of the trigger's url-filter.
std::string cssRule(const std::vector<std::string_view>& selectors, std::size_t from,
                    std::size_t to, std::string_view urlFilter, const std::string& condition) {
    std::string group;
    for (std::size_t k = from; k < to; ++k) {
        if (k != from) {
            group += ", ";
        }
        group += selectors[k];
    }
    std::string rule = "{\"trigger\":{\"url-filter\":";
    rule += urlFilter;
    rule += condition;
    rule += "},\"action\":{\"type\":\"css-display-none\",\"selector\":";
    rule += jsonString(group);
    rule += "}}";
    return rule;
}

// Selectors that share one trigger, in the order first seen.
struct CssGroup {
    std::string urlFilter = "\".*\"";
    std::string condition; // "" or ",\"if-domain\":[...]" / ",\"unless-domain\":[...]"
    std::vector<std::string_view> selectors;
};

struct AbpOutput {
    std::vector<std::string> blocks;
    std::vector<std::string> importants;
    std::vector<std::string> exceptions;
    std::vector<std::string_view> generic;
    // Domain-specific selectors with their sorted "*domain" lists, in line order.
    std::vector<std::pair<std::vector<std::string>, std::string_view>> specific;
    std::unordered_set<std::string_view> genericExceptions; // "#@#selector"
    // "domain#@#selector": the "*domain" entries each selector is not hidden on.
    std::unordered_map<std::string_view, std::vector<std::string>> hideExceptions;
    std::vector<std::string> genericHideSites; // "*" + site
};

// The domain list of an element-hiding line. A "name.*" entry (any top-level domain) has
// no content-rule form: it is left out, and a line left with no domain is dropped, as is
// one that excludes such an entry (leaving it out would hide more).
std::optional<DomainLists> cosmeticDomains(std::string_view part) {
    std::string kept;
    bool valid = forEachPiece(part, ',', [&](std::string_view piece) {
        if (!piece.ends_with(".*")) {
            kept += piece;
            kept += '|';
        }
        return !(piece.ends_with(".*") && piece.starts_with('~'));
    });
    if (!valid) {
        return std::nullopt;
    }
    auto lists = domains(kept);
    if (!lists || lists->include.empty()) {
        return std::nullopt;
    }
    return lists;
}

// True when the line was used: a selector kept or an exception noted.
bool cosmeticLine(std::string_view line, AbpOutput& out) {
    for (std::string_view marker : kExtendedMarkers) {
        if (contains(line, marker)) {
            return false;
        }
    }
    if (std::size_t split = line.find("#@#"); split != std::string_view::npos) {
        std::string_view selector = line.substr(split + 3);
        if (selector.empty()) {
            return false;
        }
        if (split == 0) {
            out.genericExceptions.insert(selector);
            return true;
        }
        auto lists = cosmeticDomains(line.substr(0, split));
        if (!lists || !lists->exclude.empty()) {
            return false;
        }
        auto& sites = out.hideExceptions[selector];
        sites.insert(sites.end(), lists->include.begin(), lists->include.end());
        return true;
    }
    std::size_t split = line.find("##");
    if (split == std::string_view::npos) {
        return false;
    }
    std::string_view domainPart = line.substr(0, split);
    std::string_view selector = line.substr(split + 2);
    // WebKit skips a whole css-display-none rule for one selector it can't parse, so
    // a bad selector must never join a group of good ones.
    if (selector.empty() || hasNonAscii(selector) || !CssSelector::isValid(selector)) {
        return false;
    }
    if (domainPart.empty()) {
        out.generic.push_back(selector);
        return true;
    }
    auto lists = cosmeticDomains(domainPart);
    if (!lists || !lists->exclude.empty()) {
        return false;
    }
    std::sort(lists->include.begin(), lists->include.end());
    out.specific.emplace_back(std::move(lists->include), selector);
    return true;
}

// Element hiding as WebKit runs it cheaply. A rule that matches every address and has a
// domain condition is looked at on every load of every page, so such rules are kept few:
// - generic selectors without exceptions of their own have no condition, which puts them
//   in the style sheet WebKit builds once per list; they come first, and the sites of
//   "generichide" turn them off with an ignore-previous-rules right after them (written
//   action first, so it is told apart from the exceptions; see SharedExceptions), before
//   any block it could undo;
// - generic selectors with exceptions of their own keep "unless-domain" (those sites and
//   the "generichide" ones, for the list alone: merged, SharedExceptions moves them
//   before the "generichide" rules of every list) and match only the loads of documents
//   (pages and frames): the document's own load hides them in it, and the rule is no
//   longer looked at, its domains checked and its selector added again on each
//   subresource's load;
// - domain-specific selectors are grouped per domain, each group under a url-filter for
//   that domain's addresses besides its "if-domain": only loads from the site's own
//   addresses (its pages and frames) look at them.
constexpr const char* kOnDocuments = ",\"resource-type\":[\"document\"]";

struct CssPlan {
    std::vector<CssGroup> leading;     // before the blocks: no condition
    std::optional<std::string> offOn;  // the "generichide" rule, after `leading`
    std::vector<CssGroup> conditional; // after the blocks
};

CssPlan cssPlan(const AbpOutput& out) {
    CssPlan plan;
    std::unordered_map<std::string, std::size_t> index;
    // The group last added to is looked up first: selectors of one condition come in runs.
    std::size_t last = 0;
    auto add = [&](const std::string& condition, std::string_view selector) {
        auto& groups = plan.conditional;
        if (groups.empty() || groups[last].condition != condition) {
            auto [it, fresh] = index.try_emplace(condition, groups.size());
            if (fresh) {
                groups.push_back({.condition = condition});
            }
            last = it->second;
        }
        groups[last].selectors.push_back(selector);
    };
    auto exceptedOn = [&](std::string_view selector) -> const std::vector<std::string>* {
        auto it = out.hideExceptions.find(selector);
        return it == out.hideExceptions.end() ? nullptr : &it->second;
    };
    auto sorted = [](std::vector<std::string> sites) {
        std::sort(sites.begin(), sites.end());
        sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
        return sites;
    };
    CssGroup everywhere;
    for (std::string_view selector : out.generic) {
        if (out.genericExceptions.contains(selector)) {
            continue;
        }
        const auto* sites = exceptedOn(selector);
        if (!sites) {
            everywhere.selectors.push_back(selector);
            continue;
        }
        std::vector<std::string> off = out.genericHideSites;
        off.insert(off.end(), sites->begin(), sites->end());
        add(",\"unless-domain\":" + jsonArray(sorted(std::move(off))) + kOnDocuments, selector);
    }
    if (!everywhere.selectors.empty()) {
        plan.leading.push_back(std::move(everywhere));
    }
    // Written even without generic hiding of the list's own: merged with other lists, it
    // turns theirs off too (see SharedExceptions).
    if (!out.genericHideSites.empty()) {
        plan.offOn = "{\"action\":{\"type\":\"ignore-previous-rules\"},\"trigger\":{"
                     "\"url-filter\":\".*\",\"if-domain\":" +
                     jsonArray(sorted(out.genericHideSites)) + "}}";
    }
    std::unordered_map<std::string_view, std::size_t> byDomain;
    std::vector<CssGroup> specific;
    for (const auto& [sites, selector] : out.specific) {
        const auto* off = exceptedOn(selector);
        for (const std::string& site : sites) {
            if (off && std::find(off->begin(), off->end(), site) != off->end()) {
                continue;
            }
            auto [it, fresh] = byDomain.try_emplace(site, specific.size());
            if (fresh) {
                specific.push_back(
                    {.urlFilter = jsonString(hostRegex(std::string_view(site).substr(1))),
                     .condition = ",\"if-domain\":" + jsonArray(std::vector{site})});
            }
            specific[it->second].selectors.push_back(selector);
        }
    }
    plan.conditional.insert(plan.conditional.end(), std::make_move_iterator(specific.begin()),
                            std::make_move_iterator(specific.end()));
    return plan;
}

std::vector<std::string> abp(std::string_view text, Stats& stats, const FilterKeys& off) {
    AbpOutput out;
    // Only a line with one of these heads can be switched off: the rest skip the key.
    std::unordered_set<std::string_view> offHeads;
    for (const std::string& key : off) {
        offHeads.insert(std::string_view(key).substr(0, key.rfind('$')));
    }
    forEachLine(text, [&](std::string_view raw) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '!' || line.front() == '[') {
            return;
        }
        stats.lines += 1;
        if (isCosmetic(line)) {
            if (!cosmeticLine(line, out)) {
                stats.skippedCosmetic += 1;
            }
            return;
        }
        const FilterParts parts = partsOf(line);
        if (containsIgnoringCase(parts.options, "badfilter") || offHeads.contains(parts.head)) {
            const FilterName name = nameOf(parts);
            if (name.badFilter) {
                stats.badFilters += 1; // what it names is in `off`
                return;
            }
            if (off.contains(name.key)) {
                stats.switchedOff += 1;
                return;
            }
        }
        auto rule = networkRule(parts, stats);
        if (!rule) {
            return;
        }
        using Kind = NetworkRule::Kind;
        if (rule->kind == Kind::genericHide) {
            out.genericHideSites.push_back(std::move(rule->site));
            return;
        }
        auto& into = rule->kind == Kind::exception   ? out.exceptions
                     : rule->kind == Kind::important ? out.importants
                                                     : out.blocks;
        for (std::string& json : rule->json) {
            into.push_back(std::move(json));
        }
    });

    const CssPlan plan = cssPlan(out);
    // Which rules fit under WebKit's limit: exceptions, important blocks and element
    // hiding first, since they are few; block rules past the limit are dropped from the
    // end of the list.
    auto chunks = [](std::size_t count) {
        return (count + kSelectorsPerRule - 1) / kSelectorsPerRule;
    };
    std::size_t cssCount = plan.offOn ? 1 : 0;
    for (const auto* groups : {&plan.leading, &plan.conditional}) {
        for (const CssGroup& group : *groups) {
            cssCount += chunks(group.selectors.size());
        }
    }
    std::size_t room = kMaxRules;
    auto fit = [&room](std::size_t count) {
        std::size_t kept = std::min(count, room);
        room -= kept;
        return kept;
    };
    const std::size_t exceptionsKept = fit(out.exceptions.size());
    const std::size_t importantsKept = fit(out.importants.size());
    const std::size_t cssKept = fit(cssCount);
    const std::size_t blocksKept = fit(out.blocks.size());
    stats.skippedOverLimit += static_cast<std::int64_t>(
        (out.exceptions.size() - exceptionsKept) + (out.importants.size() - importantsKept) +
        (cssCount - cssKept) + (out.blocks.size() - blocksKept));

    // Order: hiding everywhere and the sites it is off on, blocks, the rest of the
    // hiding, exceptions (which undo only what comes before them), then the important
    // blocks that no exception may undo.
    std::vector<std::string> rules;
    rules.reserve(blocksKept + cssKept + exceptionsKept + importantsKept);
    std::size_t cssMade = plan.offOn && cssKept > 0 ? 1 : 0; // the first kept, the last made
    auto hide = [&](const std::vector<CssGroup>& groups) {
        for (const CssGroup& group : groups) {
            const auto& selectors = group.selectors;
            for (std::size_t from = 0; from < selectors.size() && cssMade < cssKept;
                 from += kSelectorsPerRule) {
                std::size_t to = std::min(selectors.size(), from + kSelectorsPerRule);
                rules.push_back(cssRule(selectors, from, to, group.urlFilter, group.condition));
                stats.cssSelectors += static_cast<std::int64_t>(to - from);
                stats.cssRules += 1;
                ++cssMade;
            }
        }
    };
    hide(plan.leading);
    if (plan.offOn && cssKept > 0) {
        rules.push_back(*plan.offOn);
        stats.exceptionRules += 1;
    }
    for (std::size_t k = 0; k < blocksKept; ++k) {
        rules.push_back(std::move(out.blocks[k]));
    }
    hide(plan.conditional);
    for (std::size_t k = 0; k < exceptionsKept; ++k) {
        rules.push_back(std::move(out.exceptions[k]));
    }
    for (std::size_t k = 0; k < importantsKept; ++k) {
        rules.push_back(std::move(out.importants[k]));
    }
    stats.blockRules += static_cast<std::int64_t>(blocksKept + importantsKept);
    stats.exceptionRules += static_cast<std::int64_t>(exceptionsKept);
    return rules;
}

} // namespace

std::string_view formatName(Format format) {
    return format == Format::hosts ? "hosts" : "abp";
}

std::optional<Format> formatFromName(std::string_view name) {
    if (name == "hosts") {
        return Format::hosts;
    }
    if (name == "abp") {
        return Format::abp;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& j, const Stats& s) {
    j = nlohmann::json{{"lines", s.lines},
                       {"blockRules", s.blockRules},
                       {"exceptionRules", s.exceptionRules},
                       {"cssSelectors", s.cssSelectors},
                       {"cssRules", s.cssRules},
                       {"skippedOptions", s.skippedOptions},
                       {"skippedPatterns", s.skippedPatterns},
                       {"skippedCosmetic", s.skippedCosmetic},
                       {"skippedOverLimit", s.skippedOverLimit},
                       {"badFilters", s.badFilters},
                       {"switchedOff", s.switchedOff},
                       {"totalRules", s.totalRules}};
}

void from_json(const nlohmann::json& j, Stats& s) {
    s = Stats{};
    s.lines = j.value("lines", std::int64_t{0});
    s.blockRules = j.value("blockRules", std::int64_t{0});
    s.exceptionRules = j.value("exceptionRules", std::int64_t{0});
    s.cssSelectors = j.value("cssSelectors", std::int64_t{0});
    s.cssRules = j.value("cssRules", std::int64_t{0});
    s.skippedOptions = j.value("skippedOptions", std::int64_t{0});
    s.skippedPatterns = j.value("skippedPatterns", std::int64_t{0});
    s.skippedCosmetic = j.value("skippedCosmetic", std::int64_t{0});
    s.skippedOverLimit = j.value("skippedOverLimit", std::int64_t{0});
    s.badFilters = j.value("badFilters", std::int64_t{0});
    s.switchedOff = j.value("switchedOff", std::int64_t{0});
    s.totalRules = j.value("totalRules", std::int64_t{0});
}

FilterKeys badFilters(std::string_view text, Format format) {
    FilterKeys keys;
    // Most lists have none: one pass over the text tells.
    if (format != Format::abp || !containsIgnoringCase(text, "badfilter")) {
        return keys;
    }
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    forEachLine(text, [&](std::string_view raw) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '!' || line.front() == '[' ||
            !containsIgnoringCase(line, "badfilter") || isCosmetic(line)) {
            return;
        }
        const FilterParts parts = partsOf(line);
        if (!containsIgnoringCase(parts.options, "badfilter")) {
            return;
        }
        FilterName name = nameOf(parts);
        if (name.badFilter) {
            keys.insert(std::move(name.key));
        }
    });
    return keys;
}

Conversion convert(std::string_view text, Format format, const FilterKeys& switchedOff) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3); // a byte-order mark is not part of the first line
    }
    Conversion result;
    std::vector<std::string> rules;
    if (format == Format::hosts) {
        rules = hosts(text, result.stats);
    } else {
        // A "$badfilter" line may come after the filter it switches off.
        result.badFilters = badFilters(text, format);
        FilterKeys off = switchedOff;
        off.insert(result.badFilters.begin(), result.badFilters.end());
        rules = abp(text, result.stats, off);
    }
    if (format == Format::hosts) {
        std::size_t kept = std::min(rules.size(), kMaxRules);
        result.stats.skippedOverLimit += static_cast<std::int64_t>(rules.size() - kept);
        rules.resize(kept);
        result.stats.blockRules += static_cast<std::int64_t>(kept);
    }
    std::size_t size = 2;
    for (const std::string& rule : rules) {
        size += rule.size() + 1;
    }
    result.json.reserve(size);
    result.json += '[';
    for (std::size_t k = 0; k < rules.size(); ++k) {
        if (k) {
            result.json += ',';
        }
        result.json += rules[k];
    }
    result.json += ']';
    result.stats.totalRules = static_cast<std::int64_t>(rules.size());
    return result;
}

std::optional<std::string> regexFromPattern(std::string_view pattern) {
    if (pattern.size() >= 3 && pattern.front() == '/' && pattern.back() == '/') {
        return std::nullopt;
    }
    std::string_view prefix;
    const bool hostAnchored = pattern.starts_with("||");
    if (hostAnchored) {
        pattern.remove_prefix(2);
        prefix = kHostPrefix;
    } else if (pattern.starts_with('|')) {
        pattern.remove_prefix(1);
        prefix = "^";
    }
    std::string_view suffix;
    if (pattern.ends_with('|')) {
        pattern.remove_suffix(1);
        suffix = "$";
    }
    // Up to here the pattern names only a host: a separator there is followed by more.
    const std::size_t hostEnd =
        hostAnchored ? pattern.find_first_not_of(kHostCharacters) : std::string_view::npos;
    if (pattern.ends_with('^') && pattern.size() - 1 != hostEnd) {
        pattern.remove_suffix(1);
        suffix = suffix.empty() ? kSeparatorOrEnd : kSeparatorThenEnd;
    }
    std::string body;
    body.reserve(pattern.size() * 2);
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        const char c = pattern[at];
        switch (c) {
        case '*':
            body += ".*";
            break;
        case '^':
            body += at == hostEnd ? kHostSuffix : kSeparator;
            break;
        case '.':
        case '+':
        case '?':
        case '(':
        case ')':
        case '[':
        case ']':
        case '{':
        case '}':
        case '\\':
        case '$':
        case '|':
            body += '\\';
            body += c;
            break;
        default:
            body += c;
        }
    }
    if (prefix.empty()) {
        while (body.starts_with(".*")) {
            body.erase(0, 2);
        }
    }
    if (suffix.empty()) {
        while (body.ends_with(".*")) {
            body.erase(body.size() - 2);
        }
    }
    if (body.empty() && prefix.empty()) {
        body = ".*";
    }
    if (hasNonAscii(body)) {
        return std::nullopt;
    }
    // A control character is no URL character and outside WebKit's subset.
    if (std::any_of(body.begin(), body.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(prefix.size() + body.size() + suffix.size());
    out += prefix;
    out += body;
    out += suffix;
    // A lone anchor is an empty expression to WebKit; it matches every URL anyway.
    if (out == "^") {
        return ".*";
    }
    return out;
}

std::optional<std::string> asciiDomain(std::string_view domain) {
    std::string name = lower(trimSpaces(domain));
    if (hasNonAscii(name)) {
        gchar* ascii = g_hostname_to_ascii(name.c_str());
        if (!ascii) {
            return std::nullopt;
        }
        name = lower(ascii);
        g_free(ascii);
    }
    if (name.empty() || name.front() == '.' || name.back() == '.') {
        return std::nullopt;
    }
    bool hostChars = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    });
    if (!hostChars) {
        return std::nullopt;
    }
    return name;
}

std::string jsonString(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

} // namespace oblet::RuleConverter
