#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oblet::MatchScore {

// The text after its first "://", less a leading lowercase "www.".
std::string_view bare(std::string_view text);

// A query prepared once for scoring many pages.
struct Query {
    explicit Query(std::string_view text);

    std::string text;               // trimmed, lowercased, bare
    std::string wordStart;          // " " + text
    std::vector<std::string> words; // text split at spaces
    bool substringAllowed = false;  // at least two user-perceived characters
};

// 0 (no match) to 3: 3 when the bare URL begins with the query, 2 when the title
// begins with it or a word of the title does, 1 when a query of two or more characters
// occurs anywhere or every word of a multi-word query occurs in the title or URL.
// Case is ignored by Unicode lowercasing.
int score(const Query& query, std::string_view title, std::string_view url);
int score(std::string_view query, std::string_view title, std::string_view url);

} // namespace oblet::MatchScore
