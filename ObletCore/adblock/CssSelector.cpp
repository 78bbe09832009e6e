/*
 * Checks a selector by walking over its characters; it builds no tree, and the result is only yes
 * or no. `isValid` refuses empty text and hands the rest to a `Parser`, whose rules descend from
 * selector list to complex selector, compound, and then attribute or pseudo-class, and return to
 * the list for arguments such as those of `:not()`. The rules share the position `i`, so each
 * starts where the last one stopped. The context travels down with the calls and says what is
 * allowed at this nesting, while a flag reports back that a pseudo-element has ended the selector.
 */
#include "ObletCore/adblock/CssSelector.h"

#include <algorithm>
#include <array>
#include <string>

namespace oblet::CssSelector {

namespace {

// Pseudo-classes without arguments that the engine parses.
constexpr std::array<std::string_view, 33> kPlainPseudoClasses = {
    "active",        "any-link",      "checked",      "default",      "defined",
    "disabled",      "empty",         "enabled",      "first-child",  "first-of-type",
    "focus",         "focus-visible", "focus-within", "hover",        "in-range",
    "indeterminate", "invalid",       "last-child",   "last-of-type", "link",
    "only-child",    "only-of-type",  "optional",     "out-of-range", "placeholder-shown",
    "read-only",     "read-write",    "required",     "root",         "scope",
    "target",        "valid",         "visited",
};
// Names are looked up here after `ident` has lower-cased them, so the entries of these tables must
// be lower-case.
constexpr std::array<std::string_view, 8> kPseudoElements = {
    "after",      "backdrop", "before",      "first-letter",
    "first-line", "marker",   "placeholder", "selection",
};
// CSS 2 allowed these four with one colon.
constexpr std::array<std::string_view, 4> kLegacyPseudoElements = {"after", "before",
                                                                   "first-letter", "first-line"};
constexpr std::array<std::string_view, 4> kNthPseudoClasses = {"nth-child", "nth-last-child",
                                                               "nth-last-of-type", "nth-of-type"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view name) {
    return std::find(table.begin(), table.end(), name) != table.end();
}

bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Bytes from 0x80 up belong to UTF-8 sequences. Counting each as a name character lets non-ASCII
// names through without decoding them.
bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool isNameChar(char c) {
    return isNameStart(c) || isDigit(c) || c == '-';
}

// Recursive descent over the characters; each rule consumes on success only as far as
// it matched, and the caller gives up on the first failure.
class Parser final {
public:
    explicit Parser(std::string_view text) : s(text) {}

    bool parse() {
        skipWs();
        if (!selectorList(Context::top)) {
            return false;
        }
        skipWs();
        // Leftover text refuses the selector: for "a)" the list ends before the ")", which nothing
        // here consumes.
        return atEnd();
    }

private:
    enum class Context {
        top,      // a whole rule's selector list
        inner,    // inside :is(), :not(), :where(), nth-child's "of": no pseudo-elements
        relative, // inside :has(): may start with a combinator, no nested :has()
    };

    bool atEnd() const { return i >= s.size(); }
    // The '\0' given past the end equals none of the characters the rules look for, so they can
    // test `peek()` without a bounds check.
    char peek(std::size_t ahead = 0) const { return i + ahead < s.size() ? s[i + ahead] : '\0'; }

    // Tells whether it moved, because `complex` has to know if whitespace stood between two
    // compounds.
    bool skipWs() {
        std::size_t start = i;
        while (!atEnd() && isWhitespace(s[i])) {
            ++i;
        }
        return i != start;
    }

    // A backslash at the very end or before a line break is no escape, so an identifier stops in
    // front of it.
    bool validEscapeAt(std::size_t at) const {
        return at + 1 < s.size() && s[at] == '\\' && s[at + 1] != '\n' && s[at + 1] != '\r' &&
               s[at + 1] != '\f';
    }

    // Expects `i` on a backslash with a character after it. A hex escape takes up to six digits
    // and one whitespace character that closes it: of "\31 23" it consumes "\31 " and leaves "23".
    // Left in place, that space would end the name and read as a descendant combinator.
    void consumeEscape() {
        ++i; // the backslash
        if (isHex(peek())) {
            for (int n = 0; n < 6 && isHex(peek()); ++n) {
                ++i;
            }
            if (isWhitespace(peek())) {
                ++i;
            }
        } else {
            ++i;
        }
    }

    // A hyphen alone doesn't start a name: "-a" and "--x" do, "-1" doesn't.
    bool identStartsAt(std::size_t at) const {
        char c = at < s.size() ? s[at] : '\0';
        if (c == '-') {
            char next = at + 1 < s.size() ? s[at + 1] : '\0';
            return next == '-' || isNameStart(next) || validEscapeAt(at + 1);
        }
        return isNameStart(c) || validEscapeAt(at);
    }

    // An identifier (CSS Syntax Level 3, 4.3.11); its lower-cased text in `name`.
    bool ident(std::string* name = nullptr) {
        if (!identStartsAt(i)) {
            return false;
        }
        std::size_t start = i;
        while (!atEnd()) {
            if (isNameChar(s[i])) {
                ++i;
            } else if (validEscapeAt(i)) {
                consumeEscape();
            } else {
                break;
            }
        }
        if (name) {
            // Escapes stay in `name` as they were written, so a pseudo-class spelled with one
            // matches no table and is refused.
            name->assign(s.substr(start, i - start));
            for (char& c : *name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        return true;
    }

    // After an opening quote, a failure leaves `i` at a line break or at the end. No identifier
    // starts there, so the `ident()` that callers try next fails too.
    bool string() {
        char quote = peek();
        if (quote != '"' && quote != '\'') {
            return false;
        }
        ++i;
        while (!atEnd()) {
            char c = s[i];
            if (c == quote) {
                ++i;
                return true;
            }
            if (c == '\n' || c == '\r' || c == '\f') {
                return false;
            }
            if (c == '\\') {
                if (i + 1 < s.size() &&
                    (s[i + 1] == '\n' || s[i + 1] == '\r' || s[i + 1] == '\f')) {
                    // A backslash before a line break continues the string on the next line; both
                    // characters are skipped.
                    i += 2;
                } else if (i + 1 < s.size()) {
                    consumeEscape();
                } else {
                    // A lone backslash at the end: stepping over it ends the loop, and the string
                    // counts as unterminated.
                    ++i;
                }
                continue;
            }
            ++i;
        }
        return false; // unterminated
    }

    // Each pass needs a selector, so "a,", ",a" and an empty list all fail. It stops at the first
    // character that isn't a comma, and the caller checks what that is: `parse` wants the end,
    // `pseudo` wants ")".
    bool selectorList(Context context) {
        do {
            skipWs();
            if (!complex(context)) {
                return false;
            }
            skipWs();
        } while (peek() == ',' && (++i, true));
        return true;
    }

    static bool isCombinator(char c) { return c == '>' || c == '+' || c == '~'; }

    bool complex(Context context) {
        if (context == Context::relative && isCombinator(peek())) {
            ++i;
            skipWs();
        }
        bool pseudoElement = false;
        if (!compound(context, pseudoElement)) {
            return false;
        }
        for (;;) {
            // Whitespace is a combinator only if another compound follows. Before a comma, a ")"
            // or the end it is handed back.
            std::size_t mark = i;
            bool spaced = skipWs();
            char c = peek();
            if (atEnd() || c == ',' || c == ')') {
                i = mark;
                return true;
            }
            if (isCombinator(c)) {
                ++i;
                skipWs();
            } else if (!spaced) {
                // Two compounds need whitespace or a combinator between them. In "a*" the first
                // compound stops at the "*" with neither, so the selector is refused.
                return false;
            }
            // A pseudo-element ends the selector: nothing may follow it.
            if (pseudoElement || !compound(context, pseudoElement)) {
                return false;
            }
        }
    }

    // Takes at most one type name or "*", which must come first, then any number of ids, classes,
    // attributes and pseudo-classes. Matching nothing is a failure, which is what refuses "a > >
    // b".
    bool compound(Context context, bool& pseudoElement) {
        bool any = false;
        if (peek() == '*') {
            ++i;
            any = true;
        } else if (identStartsAt(i)) {
            ident();
            any = true;
        }
        if (peek() == '|') {
            return false; // namespaces are never used by filter lists; refuse them
        }
        for (;;) {
            char c = peek();
            // Once a pseudo-element is read, this compound must be over: "a::before.x" is refused
            // at the ".".
            if (pseudoElement && c != '\0' && !isWhitespace(c) && c != ',' && c != ')') {
                return false;
            }
            if (c == '#') {
                ++i;
                if (!ident()) {
                    return false;
                }
            } else if (c == '.') {
                ++i;
                if (!ident()) {
                    return false;
                }
            } else if (c == '[') {
                if (!attribute()) {
                    return false;
                }
            } else if (c == ':') {
                if (!pseudo(context, pseudoElement)) {
                    return false;
                }
            } else {
                break;
            }
            any = true;
        }
        return any;
    }

    // [name], [name op value], [name op value i] (Selectors Level 4, 6.1).
    bool attribute() {
        ++i;
        skipWs();
        if (!ident()) {
            return false;
        }
        skipWs();
        if (peek() == ']') {
            ++i;
            return true;
        }
        if (peek() == '=') {
            ++i;
        } else if ((peek() == '~' || peek() == '|' || peek() == '^' || peek() == '$' ||
                    peek() == '*') &&
                   peek(1) == '=') {
            i += 2;
        } else {
            return false;
        }
        skipWs();
        // An unquoted value has to be an identifier, so [a=b] passes and [a=1] is refused.
        if (!string() && !ident()) {
            return false;
        }
        skipWs();
        std::string flag;
        // The flag comes back lower-cased, so "I" and "S" pass as well.
        if (ident(&flag)) {
            if (flag != "i" && flag != "s") {
                return false;
            }
            skipWs();
        }
        if (peek() != ']') {
            return false;
        }
        ++i;
        return true;
    }

    bool pseudo(Context context, bool& pseudoElement) {
        ++i; // ':'
        if (peek() == ':') {
            ++i;
            std::string name;
            // Only the outermost list takes pseudo-elements: ":is(a::before)" arrives here with
            // the inner context and fails.
            if (context != Context::top || !ident(&name) || !contains(kPseudoElements, name) ||
                peek() == '(') {
                return false;
            }
            pseudoElement = true;
            return true;
        }
        std::string name;
        if (!ident(&name)) {
            return false;
        }
        if (peek() != '(') {
            if (contains(kLegacyPseudoElements, name)) {
                if (context != Context::top) {
                    return false;
                }
                // The one-colon form sets the same flag as "::before", so nothing may follow it
                // either.
                pseudoElement = true;
                return true;
            }
            return contains(kPlainPseudoClasses, name);
        }
        ++i; // '('
        skipWs();
        bool ok;
        if (name == "not" || name == "is" || name == "where") {
            // Inside `:has()` the relative context is passed on, so that a `:has()` buried deeper,
            // as in ":has(:is(:has(a)))", is still refused.
            ok = selectorList(context == Context::relative ? Context::relative : Context::inner);
        } else if (name == "has") {
            ok = context != Context::relative && selectorList(Context::relative);
        } else if (contains(kNthPseudoClasses, name)) {
            ok = anPlusB();
            skipWs();
            std::string word;
            // Only the two child forms go on with "of" and a selector list. With no word there, as
            // in "2n+1)", the position returns to the mark and the ")" is checked below.
            std::size_t mark = i;
            if (ok && (name == "nth-child" || name == "nth-last-child") && ident(&word)) {
                ok = word == "of" && skipWs() && selectorList(Context::inner);
            } else {
                i = mark;
            }
        } else if (name == "lang") {
            ok = true;
            do {
                skipWs();
                ok = string() || ident();
                skipWs();
            } while (ok && peek() == ',' && (++i, true));
        } else if (name == "dir") {
            std::string dir;
            ok = ident(&dir) && (dir == "ltr" || dir == "rtl");
        } else {
            return false;
        }
        skipWs();
        if (!ok || peek() != ')') {
            return false;
        }
        ++i;
        return true;
    }

    // The An+B microsyntax (CSS Syntax Level 3, 6), written out by characters.
    bool anPlusB() {
        std::string word;
        std::size_t mark = i;
        if (ident(&word) && (word == "odd" || word == "even")) {
            return true;
        }
        // "n" and "-n" read as identifiers too, so the position goes back and they are matched by
        // characters.
        i = mark;
        if (peek() == '+' || peek() == '-') {
            ++i;
        }
        bool digits = false;
        while (isDigit(peek())) {
            ++i;
            digits = true;
        }
        if (peek() != 'n' && peek() != 'N') {
            return digits;
        }
        ++i;
        std::size_t afterN = i;
        skipWs();
        if (peek() == '+' || peek() == '-') {
            ++i;
            skipWs();
            // A sign after the "n" needs a number: "2n+" is refused.
            if (!isDigit(peek())) {
                return false;
            }
            while (isDigit(peek())) {
                ++i;
            }
        } else {
            // The whitespace has to be handed back. For "2n of .a" the last check would otherwise
            // see the "o" and refuse, though it is there to refuse "2nx".
            i = afterN;
        }
        return !isNameChar(peek());
    }

    std::string_view s;
    std::size_t i = 0;
};

} // namespace

bool isValid(std::string_view selector) {
    if (selector.empty()) {
        return false;
    }
    return Parser(selector).parse();
}

} // namespace oblet::CssSelector
