#pragma once

#include <string>
#include <string_view>

namespace oblet {

// The five characters HTML text and attribute values may need written as entities.
inline constexpr std::string_view kHtmlSpecials = "&<>\"'";

// Appends text with each of `specials` written as its entity (&amp; &lt; &gt; &quot; &#39;);
// "&" is escaped even where it already starts an entity. Callers whose readers expect fewer
// entities pass a subset.
void appendHtmlEscaped(std::string& out, std::string_view text,
                       std::string_view specials = kHtmlSpecials);

std::string htmlEscaped(std::string_view text, std::string_view specials = kHtmlSpecials);

} // namespace oblet
