#pragma once

#include "ObletCore/base/Result.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace oblet::FileName {

// Longest name `sanitize` returns, in user-perceived characters.
inline constexpr size_t kMaxLength = 100;
// Longest name in bytes: NAME_MAX less what the hidden part file adds around the
// name ("." + name + ".zezezir-part"), so that the part file can always be made.
inline constexpr size_t kMaxBytes = 255 - 14;

// The hidden file a download is written into before it gets its final name.
std::string partFileName(std::string_view name);

// A safe, readable name that stays inside its folder: no "/", no leading dot, no
// control or direction-override characters, valid UTF-8, at most kMaxLength
// characters and kMaxBytes bytes. Never empty ("download").
std::string sanitize(std::string_view text);

// `name` when neither the folder nor `taken` (lower-case names promised to other
// files) has it, else the first free "base (n).ext", its base shortened when needed
// to stay within kMaxBytes. Only a snapshot: moving a file in must still refuse to
// overwrite (see moveToFree).
std::string free(std::string_view name, const std::filesystem::path& folder,
                 const std::set<std::string>& taken = {});
// The numbered names `free` tries after `name` itself: "base (n).ext" for n from 1 to
// kMaxNumber (a number `name` already ends in is replaced).
inline constexpr int kMaxNumber = 999;
std::string numberedName(std::string_view name, int n);

// Renames `from` to `folder`/`name`, or to the next free numbered name when that is
// taken or becomes taken meanwhile; never replaces an existing file. The name
// used, or the error of the failed move.
Result<std::string, std::error_code> moveToFree(const std::filesystem::path& from,
                                                const std::filesystem::path& folder,
                                                std::string_view name);

// Gives the open unnamed file `fd` (O_TMPFILE) in `folder` the name `name`, or the next
// free numbered name, through /proc; never replaces an existing file. The name used,
// or the error of the failed link.
Result<std::string, std::error_code> linkToFree(int fd, const std::filesystem::path& folder,
                                                std::string_view name);

// Renames without ever replacing what is at `to`: errc::file_exists when taken.
std::error_code moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// The file name a Content-Disposition header carries (RFC 6266, with the RFC 5987
// filename* form preferred), sanitized; none when it carries none.
std::optional<std::string> fromDisposition(std::optional<std::string_view> value);

// The name from the Content-Disposition, else from the URL's last path segment,
// with the extension the MIME type calls for.
std::string guess(std::string_view url, std::optional<std::string_view> disposition,
                  std::optional<std::string_view> mime);

// `name` with an extension fitting `mime` (parameters after ";" ignored), sanitized.
std::string withExtension(std::string_view name, std::optional<std::string_view> mime);

// The extension for a lower-case MIME type: our table first, then the system's
// shared-mime-info data or /etc/mime.types; none when unknown.
std::optional<std::string> preferredExtension(std::string_view mime);

// The system's MIME type for an extension; none when it knows none.
std::optional<std::string> extensionType(std::string_view extension);

// True when the name, less its extension and lower-cased, says nothing about the
// content ("video", "download", ...).
bool isLinkName(std::string_view name);

// The text after the last "." (empty when none) and the name without "." and it.
std::string extensionOf(std::string_view name);
std::string baseOf(std::string_view name);

} // namespace oblet::FileName
