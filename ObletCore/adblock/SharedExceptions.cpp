#include "ObletCore/adblock/SharedExceptions.h"

#include "ObletCore/adblock/RuleConverter.h"
#include "ObletCore/base/StableDigest.h"

#include <algorithm>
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

// Generic hiding as RuleConverter writes it: a url-filter of every address, with no
// condition (WebKit keeps those in one style sheet per compiled list) or with the sites it
// is not hidden on. Site hiding has its site's addresses as url-filter.
bool isGenericHiding(std::string_view rule) {
    return rule.starts_with(R"({"trigger":{"url-filter":".*")") &&
           rule.find(R"(},"action":{"type":"css-display-none",)") != std::string_view::npos;
}

// The "generichide" rule, written action first.
bool isGenericHideRule(std::string_view rule) {
    return rule.starts_with(R"({"action":{"type":"ignore-previous-rules"})");
}

// One list's rules in the parts a merge orders.
struct Sections {
    std::vector<std::string_view> genericHiding; // with or without conditions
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
    // Hiding and blocks never act on each other, so the generic hiding a list writes after
    // its blocks may join the generic hiding before them.
    for (; k < rules.size() && !isException(rules[k]) && !isImportant(rules[k]); ++k) {
        if (isGenericHiding(rules[k])) {
            out.genericHiding.push_back(rules[k]);
        } else if (!out.genericHide && isGenericHideRule(rules[k])) {
            out.genericHide = rules[k];
        } else {
            out.body.push_back(rules[k]);
        }
    }
    for (; k < rules.size(); ++k) {
        (isException(rules[k]) ? out.exceptions : out.importants).push_back(rules[k]);
    }
    return out;
}

// What a group takes in of the lists outside it.
struct Outside {
    std::vector<std::string_view> hides;      // their "generichide" rules
    std::vector<std::string_view> exceptions; // their exceptions
};

// The members merged, with the outside "generichide" rules and as many of the outside
// exceptions as WebKit's rule limit leaves room for, then `last` unless empty.
Joined merge(const std::vector<Sections>& members, const Outside& outside,
             std::string_view last = {}) {
    std::size_t own = outside.hides.size() + (last.empty() ? 0 : 1);
    std::size_t size = 2;
    for (const Sections& member : members) {
        own += member.size();
    }
    Joined out;
    const std::size_t room = own < RuleConverter::kMaxRules ? RuleConverter::kMaxRules - own : 0;
    const std::size_t exceptions = std::min(room, outside.exceptions.size());
    out.added = outside.hides.size() + exceptions;
    out.dropped = outside.exceptions.size() - exceptions;

    std::vector<std::string_view> order;
    order.reserve(own + exceptions);
    auto take = [&order](const std::vector<std::string_view>& rules) {
        order.insert(order.end(), rules.begin(), rules.end());
    };
    // A "generichide" rule undoes what comes before it: the generic hiding of every list,
    // and nothing else.
    for (const Sections& member : members) {
        take(member.genericHiding);
    }
    for (const Sections& member : members) {
        if (member.genericHide) {
            order.push_back(*member.genericHide);
        }
    }
    take(outside.hides);
    for (const Sections& member : members) {
        take(member.body);
    }
    order.insert(order.end(), outside.exceptions.begin(),
                 outside.exceptions.begin() + std::ptrdiff_t(exceptions));
    for (const Sections& member : members) {
        take(member.exceptions);
    }
    for (const Sections& member : members) {
        take(member.importants);
    }
    if (!last.empty()) {
        order.push_back(last);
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

// The "generichide" rules and exceptions of every list outside the group, in list order.
Outside outsideOf(const std::vector<List>& lists, const Group& group) {
    Outside out;
    for (std::size_t k = 0; k < lists.size(); ++k) {
        if (std::find(group.begin(), group.end(), k) != group.end()) {
            continue;
        }
        const Sections sections = sectionsOf(lists[k].json);
        if (sections.genericHide) {
            out.hides.push_back(*sections.genericHide);
        }
        out.exceptions.insert(out.exceptions.end(), sections.exceptions.begin(),
                              sections.exceptions.end());
    }
    return out;
}

// Longer names give way to a digest: WebKit makes a file name of the identifier.
constexpr std::size_t kMaxNamesLength = 120;

} // namespace

Joined withExceptions(std::string_view listJson, const std::vector<std::string_view>& others) {
    return merge({sectionsOf(listJson)}, Outside{.exceptions = others});
}

std::vector<Group> groups(const std::vector<List>& lists) {
    struct Counts {
        std::size_t rules = 0;
        std::size_t exceptions = 0;
        std::size_t hides = 0; // "generichide" rules
    };
    std::vector<Counts> counts;
    Counts all;
    for (const List& list : lists) {
        const Sections sections = sectionsOf(list.json);
        counts.push_back({sections.size(), sections.exceptions.size(),
                          std::size_t(sections.genericHide ? 1 : 0)});
        all.exceptions += counts.back().exceptions;
        all.hides += counts.back().hides;
    }
    std::vector<Group> out;
    Counts current;
    for (std::size_t k = 0; k < lists.size(); ++k) {
        const Counts& list = counts[k];
        const std::size_t outside = all.exceptions - current.exceptions - list.exceptions +
                                    all.hides - current.hides - list.hides;
        const bool fits = current.rules + list.rules + outside <= RuleConverter::kMaxRules;
        if (out.empty() || !fits) {
            out.emplace_back();
            current = {};
        }
        out.back().push_back(k);
        current.rules += list.rules;
        current.exceptions += list.exceptions;
        current.hides += list.hides;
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
                         StableDigest::fnv1a(names, ',');
        }
        const Outside outside = outsideOf(lists, group);
        std::vector<std::string_view> others = outside.exceptions;
        others.insert(others.end(), outside.hides.begin(), outside.hides.end());
        if (!others.empty()) {
            identifier += "+x" + StableDigest::fnv1a(others, ',');
        }
        out.push_back(std::move(identifier));
    }
    return out;
}

Joined joined(const std::vector<List>& lists, const Group& group, std::string_view last) {
    std::vector<Sections> members;
    for (std::size_t k : group) {
        members.push_back(sectionsOf(lists[k].json));
    }
    return merge(members, outsideOf(lists, group), last);
}

} // namespace oblet::SharedExceptions
