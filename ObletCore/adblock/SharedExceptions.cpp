#include "ObletCore/adblock/SharedExceptions.h"

#include "ObletCore/adblock/RuleConverter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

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

Joined withExceptions(std::string_view listJson, const std::vector<std::string_view>& others) {
    const std::vector<std::string_view> rules = rulesOf(listJson);
    Joined out;
    const std::size_t room =
        rules.size() < RuleConverter::kMaxRules ? RuleConverter::kMaxRules - rules.size() : 0;
    out.added = std::min(room, others.size());
    out.dropped = others.size() - out.added;
    const auto firstOwn = std::find_if(rules.begin(), rules.end(), [](std::string_view rule) {
        return isException(rule) || isImportant(rule);
    });

    std::size_t size = 2;
    for (std::string_view rule : rules) {
        size += rule.size() + 1;
    }
    for (std::size_t k = 0; k < out.added; ++k) {
        size += others[k].size() + 1;
    }
    out.json.reserve(size);
    out.json += '[';
    auto append = [&](std::string_view rule) {
        if (out.json.size() > 1) {
            out.json += ',';
        }
        out.json += rule;
    };
    for (auto it = rules.begin(); it != firstOwn; ++it) {
        append(*it);
    }
    for (std::size_t k = 0; k < out.added; ++k) {
        append(others[k]);
    }
    for (auto it = firstOwn; it != rules.end(); ++it) {
        append(*it);
    }
    out.json += ']';
    return out;
}

namespace {

// The exceptions of every list but `index`, in list order.
std::vector<std::string_view> othersExceptions(const std::vector<List>& lists, std::size_t index) {
    std::vector<std::string_view> out;
    for (std::size_t k = 0; k < lists.size(); ++k) {
        if (k != index) {
            auto own = exceptionsOf(lists[k].json);
            out.insert(out.end(), own.begin(), own.end());
        }
    }
    return out;
}

} // namespace

std::vector<std::string> identifiers(const std::vector<List>& lists) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < lists.size(); ++k) {
        std::string identifier = lists[k].name;
        const auto others = othersExceptions(lists, k);
        if (!others.empty()) {
            // FNV-1a (64 bits): stable across runs, unlike std::hash.
            std::uint64_t digest = 0xcbf29ce484222325ULL;
            for (std::string_view rule : others) {
                for (char c : rule) {
                    digest = (digest ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
                }
                digest = (digest ^ ',') * 0x100000001b3ULL;
            }
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
            identifier += "+x";
            identifier += hex;
        }
        out.push_back(std::move(identifier));
    }
    return out;
}

Joined joined(const std::vector<List>& lists, std::size_t index) {
    return withExceptions(lists[index].json, othersExceptions(lists, index));
}

} // namespace oblet::SharedExceptions
