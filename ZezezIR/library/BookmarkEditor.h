#pragma once

#include "ObletCore/library/Bookmark.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Gtk {
class Window;
}

namespace oblet {
class Bookmarks;
}

namespace zezezir {

// The dialog that changes one bookmark's name and address.
namespace BookmarkEditor {

inline constexpr const char* kNotWebAddress = "That isn't a web address.";
inline constexpr const char* kTaken = "Another bookmark has this address.";
// Followed by the reason and a full stop; the dialog stays open with what was typed.
inline constexpr const char* kNotSaved = "The bookmark could not be saved: ";

// The typed text as an absolute http or https address, "https://" put in front when it
// has no "://"; none for empty text, white space inside, another scheme (also one typed
// without "//", as in "mailto:me@example.com"), no host, or a host without a dot other
// than "localhost".
std::optional<std::string> webAddress(std::string_view text);

// One run of the dialog over one bookmark, without widgets: what each Save does.
class Edit final {
public:
    Edit(oblet::Bookmarks& store, oblet::Bookmark bookmark, std::function<void()> done);

    // The error line to show, none when saved: the name is trimmed of spaces and tabs
    // (empty takes the address) and the store changes and is written; `done` then runs,
    // once. After a save, further calls change nothing.
    std::optional<std::string> save(std::string_view name, std::string_view address);

private:
    oblet::Bookmarks& store;
    oblet::Bookmark bookmark; // as it was when the dialog opened
    std::function<void()> done;
    bool saved = false;
};

// Shows the dialog for `bookmark`, modal on `parent` (or alone without one). It stays
// open with the error line until a valid, free address is saved or it is cancelled;
// `done` runs after a save, never on Cancel.
void edit(const oblet::Bookmark& bookmark, Gtk::Window* parent, std::function<void()> done,
          oblet::Bookmarks& store);

} // namespace BookmarkEditor

} // namespace zezezir
