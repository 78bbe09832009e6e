#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// WebKit's "ignore-previous-rules" undoes only the rules before it in its own compiled
// list, so an exception of one filter list could never undo a block of another. The
// enabled lists are merged into as few compiled lists as WebKit takes (each compiled list
// costs every load a lookup of its own), and each compiled list carries the exceptions of
// the lists outside it before its own exceptions (its important blocks stay after them
// all). A site with "generichide" in any list gets no generic hiding from any list, so
// every compiled list carries, right after all its generic hiding, the "generichide"
// rules of every list. Works on the JSON that RuleConverter writes: one rule object after
// another, the generic hiding first (then the one "generichide" rule, written action
// first), blocks, generic hiding with exceptions of its own and site hiding, exceptions,
// then important blocks (written action first).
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

struct Joined {
    std::string json;
    std::size_t added = 0;   // rules of other lists taken in: "generichide" and exceptions
    std::size_t dropped = 0; // exceptions of other lists left out for WebKit's rule limit
};

// Indexes of lists compiled together, in list order.
using Group = std::vector<std::size_t>;

// The lists in groups, in order: consecutive lists share a group while it stays within
// WebKit's rule limit (counting the exceptions and "generichide" rules of the lists
// outside it). Each list is in exactly one group.
std::vector<Group> groups(const std::vector<List>& lists);

// The store identifier of each group: its lists' names joined by "+" (a digest of them
// when long), then "+x" and a digest of the exceptions and "generichide" rules of the
// lists outside it when they have any, so that a group compiles again when those change
// and only then.
std::vector<std::string> identifiers(const std::vector<List>& lists,
                                     const std::vector<Group>& groups);

// The group's lists merged: every list's generic hiding, the "generichide" rules of its
// lists and of those outside it, every list's blocks and site hiding, the exceptions of
// the lists outside the group, its own, then every important block, and `last` (a rule,
// or empty for none) after them all, within WebKit's rule limit as its own rules are.
Joined joined(const std::vector<List>& lists, const Group& group, std::string_view last = {});

// The list with `others` (exception rules of the other lists) before its own first
// exception or important block, or at its end when it has neither; no more rules than
// WebKit takes.
Joined withExceptions(std::string_view listJson, const std::vector<std::string_view>& others);

} // namespace oblet::SharedExceptions
