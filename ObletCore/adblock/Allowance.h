#pragma once

#include <optional>
#include <set>
#include <string>

// The sites the user turned blocking off on, as rules inside a compiled list. Pages that
// share a content manager (an opener and the pages it opened by script) share its lists,
// so a list that must block on one page and not on another lifts itself on the allowed
// sites' pages: a last "ignore-previous-rules" rule whose trigger is the top page's address.
// It undoes only the rules of its own compiled list, so each list carries it.
namespace oblet::Allowance {

// The rule that lifts every earlier rule of its list on pages whose top address is on one
// of the sites or a subdomain of one (case ignored); none for no sites. A site that is no
// host name is left out (its pages stay blocked).
std::optional<std::string> rule(const std::set<std::string>& sites);

// What a store identifier adds for the sites: "+a" and a digest of them, lower-cased;
// empty for no sites.
std::string suffix(const std::set<std::string>& sites);

// The sites lower-cased, as the allow list compares them.
std::set<std::string> normalized(const std::set<std::string>& sites);

} // namespace oblet::Allowance
