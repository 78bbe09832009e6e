#pragma once

#include "ObletCore/library/Boost.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zezezir {

// The rules of the Boosts window's form, without its widgets: which Boost a request shows,
// the Boost the fields describe, which sites may be saved and what the status line says.
namespace BoostForm {

inline constexpr const char* kExampleSite = "example.com";
inline constexpr const char* kNewStatus = "New, not saved yet";

// What the fields hold, as typed.
struct Fields {
    std::string site;
    std::string name;
    std::string css;
    std::string js;
    bool enabled = true;
};

// The Boost to show for a request. With a site: the first Boost that applies to it, else
// the first (disabled one) whose site is that site cleaned, else a new one for it. Without:
// the one being edited, else the first of the list, else a new blank one.
oblet::Boost choose(const std::vector<oblet::Boost>& all, const std::optional<std::string>& site,
                    const std::optional<oblet::Boost>& editing);

// The Boost the form describes: the edited one's id, the name without spaces and tabs at
// its ends, the site cleaned, CSS and JavaScript as they stand.
oblet::Boost draft(const oblet::Boost& editing, const Fields& fields);

// Only a cleaned site with a dot, or "localhost", may be saved.
bool acceptsSite(std::string_view site);
std::string enterSiteStatus();
std::string savedStatus(std::string_view site);

// The status shown when a Boost is put in the form: new until the store holds its id.
std::string shownStatus(const std::vector<oblet::Boost>& all, const oblet::Boost& boost);

// The index of the Boost with that id in the list; none for an unsaved one.
std::optional<std::size_t> indexOf(const std::vector<oblet::Boost>& all, std::string_view id);

// A row of the list: the name, else the site, then " (off)" when disabled.
std::string rowLabel(const oblet::Boost& boost);

} // namespace BoostForm
} // namespace zezezir
