#include "ObletCore/adblock/SharedExceptions.h"

#include "ObletCore/adblock/RuleConverter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace oblet::SharedExceptions {

namespace {

bool isException(std::string_view rule) {
    return rule.ends_with(R"("action":{"type":"ignore-previous-rules"}})");
}

// RuleConverter writes important blocks action first (and of the other rules only the
// "generichide" one, which is no block).
bool isImportant(std::string_view rule) {
    return rule.starts_with(R"({"action":{"type":"block"})");
}

} // namespace

std::vector<std::string_view> rulesOf(std::string_view listJson) {
    std::vector<std::string_view> rules;
    std::size_t at = listJson.find_first_not_of(" \t\r\n");
    if (at == std::string_view::npos || listJson[at] != '[') {
        return {};
    }
    int depth = 0;
    bool inString = false;
    std::size_t start = 0;
    for (++at; at < listJson.size(); ++at) {
        const char c = listJson[at];
        if (inString) {
            if (c == '\\') {
                ++at; // the escaped character can't end the string
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '{':
        case '[':
            if (depth++ == 0) {
                start = at;
            }
            break;
        case '}':
        case ']':
            if (depth == 0) {
                return rules; // the closing bracket of the array
            }
            if (--depth == 0) {
                rules.push_back(listJson.substr(start, at + 1 - start));
            }
            break;
        default:
            break;
        }
    }
    return rules;
}

std::vector<std::string_view> exceptionsOf(std::string_view listJson) {
    std::vector<std::string_view> exceptions;
    for (std::string_view rule : rulesOf(listJson)) {
        if (isException(rule)) {
            exceptions.push_back(rule);
        }
    }
    return exceptions;
}

namespace {

// Generic hiding as RuleConverter writes it: no condition, so WebKit keeps it in one
// style sheet per compiled list.
bool isGenericHiding(std::string_view rule) {
    return rule.starts_with(
        R"({"trigger":{"url-filter":".*"},"action":{"type":"css-display-none",)");
}

// The "generichide" rule, written action first.
bool isGenericHideRule(std::string_view rule) {
    return rule.starts_with(R"({"action":{"type":"ignore-previous-rules"})");
}

// One list's rules in the parts a merge orders.
struct Sections {
    std::vector<std::string_view> genericHiding;
    std::optional<std::string_view> genericHide; // the "generichide" rule
    std::vector<std::string_view> body;          // blocks and site hiding
    std::vector<std::string_view> exceptions;
    std::vector<std::string_view> importants; // what follows the first exception or
                                              // important block, other than exceptions
    std::size_t size() const {
        return genericHiding.size() + (genericHide ? 1 : 0) + body.size() + exceptions.size() +
               importants.size();
    }
};

Sections sectionsOf(std::string_view listJson) {
    const std::vector<std::string_view> rules = rulesOf(listJson);
    Sections out;
    std::size_t k = 0;
    while (k < rules.size() && isGenericHiding(rules[k])) {
        out.genericHiding.push_back(rules[k++]);
    }
    if (k < rules.size() && isGenericHideRule(rules[k])) {
        out.genericHide = rules[k++];
    }
    while (k < rules.size() && !isException(rules[k]) && !isImportant(rules[k])) {
        out.body.push_back(rules[k++]);
    }
    for (; k < rules.size(); ++k) {
        (isException(rules[k]) ? out.exceptions : out.importants).push_back(rules[k]);
    }
    return out;
}

// The members merged, with as many of `others` (exceptions of lists outside them) as
// WebKit's rule limit leaves room for.
Joined merge(const std::vector<Sections>& members, const std::vector<std::string_view>& others) {
    std::size_t own = 0;
    std::size_t size = 2;
    for (const Sections& member : members) {
        own += member.size();
    }
    Joined out;
    const std::size_t room = own < RuleConverter::kMaxRules ? RuleConverter::kMaxRules - own : 0;
    out.added = std::min(room, others.size());
    out.dropped = others.size() - out.added;

    std::vector<std::string_view> order;
    order.reserve(own + out.added);
    auto take = [&order](const std::vector<std::string_view>& rules) {
        order.insert(order.end(), rules.begin(), rules.end());
    };
    // A "generichide" rule undoes what comes before it: only its own list's generic hiding.
    const auto withRule = std::find_if(members.begin(), members.end(),
                                       [](const Sections& member) { return member.genericHide; });
    if (withRule != members.end()) {
        take(withRule->genericHiding);
        order.push_back(*withRule->genericHide);
    }
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it != withRule) {
            take(it->genericHiding);
        }
    }
    for (const Sections& member : members) {
        take(member.body);
    }
    order.insert(order.end(), others.begin(), others.begin() + std::ptrdiff_t(out.added));
    for (const Sections& member : members) {
        take(member.exceptions);
    }
    for (const Sections& member : members) {
        take(member.importants);
    }

    for (std::string_view rule : order) {
        size += rule.size() + 1;
    }
    out.json.reserve(size);
    out.json += '[';
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k) {
            out.json += ',';
        }
        out.json += order[k];
    }
    out.json += ']';
    return out;
}

// FNV-1a (64 bits) of the texts, each ended by a comma, in hex: stable across runs,
// unlike std::hash.
template <typename Texts> std::string digest(const Texts& texts) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::string_view text : texts) {
        for (char c : text) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        }
        hash = (hash ^ ',') * 0x100000001b3ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

// The exceptions of every list outside the group, in list order.
std::vector<std::string_view> outsideExceptions(const std::vector<List>& lists,
                                                const Group& group) {
    std::vector<std::string_view> out;
    for (std::size_t k = 0; k < lists.size(); ++k) {
        if (std::find(group.begin(), group.end(), k) == group.end()) {
            auto own = exceptionsOf(lists[k].json);
            out.insert(out.end(), own.begin(), own.end());
        }
    }
    return out;
}

// Longer names give way to a digest: WebKit makes a file name of the identifier.
constexpr std::size_t kMaxNamesLength = 120;

} // namespace

Joined withExceptions(std::string_view listJson, const std::vector<std::string_view>& others) {
    return merge({sectionsOf(listJson)}, others);
}

std::vector<Group> groups(const std::vector<List>& lists) {
    struct Counts {
        std::size_t rules = 0;
        std::size_t exceptions = 0;
        bool genericHide = false;
    };
    std::vector<Counts> counts;
    std::size_t allExceptions = 0;
    for (const List& list : lists) {
        const Sections sections = sectionsOf(list.json);
        counts.push_back(
            {sections.size(), sections.exceptions.size(), sections.genericHide.has_value()});
        allExceptions += sections.exceptions.size();
    }
    std::vector<Group> out;
    Counts current;
    for (std::size_t k = 0; k < lists.size(); ++k) {
        const Counts& list = counts[k];
        const std::size_t outside = allExceptions - current.exceptions - list.exceptions;
        const bool fits = current.rules + list.rules + outside <= RuleConverter::kMaxRules;
        if (out.empty() || !fits || (current.genericHide && list.genericHide)) {
            out.emplace_back();
            current = {};
        }
        out.back().push_back(k);
        current.rules += list.rules;
        current.exceptions += list.exceptions;
        current.genericHide = current.genericHide || list.genericHide;
    }
    return out;
}

std::vector<std::string> identifiers(const std::vector<List>& lists,
                                     const std::vector<Group>& groups) {
    std::vector<std::string> out;
    for (const Group& group : groups) {
        std::vector<std::string_view> names;
        std::string identifier;
        for (std::size_t k : group) {
            names.push_back(lists[k].name);
            identifier += (identifier.empty() ? "" : "+") + lists[k].name;
        }
        if (identifier.size() > kMaxNamesLength) {
            identifier = lists[group.front()].name + "+" + std::to_string(group.size() - 1) + "+h" +
                         digest(names);
        }
        const auto others = outsideExceptions(lists, group);
        if (!others.empty()) {
            identifier += "+x" + digest(others);
        }
        out.push_back(std::move(identifier));
    }
    return out;
}

Joined joined(const std::vector<List>& lists, const Group& group) {
    std::vector<Sections> members;
    for (std::size_t k : group) {
        members.push_back(sectionsOf(lists[k].json));
    }
    return merge(members, outsideExceptions(lists, group));
}

} // namespace oblet::SharedExceptions
