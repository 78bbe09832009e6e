#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// WebKit's "ignore-previous-rules" undoes only the rules before it in its own compiled
// list, so an exception of one filter list could never undo a block of another. Each
// list is compiled with the exceptions of every other enabled list spliced in before its
// own exceptions (its important blocks stay after them all). Works on the JSON that
// RuleConverter writes: one rule object after another, exceptions after the blocks and
// element hiding, important blocks last and written action first (as is the one
// "generichide" rule, which is no exception).
namespace oblet::SharedExceptions {

// The rule objects of a content-rule JSON array, as written; empty for text that is
// not an array of objects.
std::vector<std::string_view> rulesOf(std::string_view listJson);

// The "ignore-previous-rules" rules of a list, in order.
std::vector<std::string_view> exceptionsOf(std::string_view listJson);

// One enabled list: its store name "<id>@<version>" and its rule JSON.
struct List {
    std::string name;
    std::string_view json;
};

// The store identifier of each list: its name, then "+x" and a digest of the other lists'
// exceptions when they have any, so that the list compiles again when those change and
// only then.
std::vector<std::string> identifiers(const std::vector<List>& lists);

struct Joined {
    std::string json;
    std::size_t added = 0;   // exceptions of other lists taken in
    std::size_t dropped = 0; // exceptions of other lists left out for WebKit's rule limit
};

// List `index` joined with the exceptions of the others, in list order.
Joined joined(const std::vector<List>& lists, std::size_t index);

// The list with `others` (exception rules of the other lists) before its own first
// exception or important block, or at its end when it has neither; no more rules than
// WebKit takes.
Joined withExceptions(std::string_view listJson, const std::vector<std::string_view>& others);

} // namespace oblet::SharedExceptions
