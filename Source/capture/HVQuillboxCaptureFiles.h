#pragma once

// What note capture makes of an e-mail's parts as files and text: attachment
// files in the private temporary folder under names that are safe whatever
// the e-mail says, and the shown message's HTML cleaned for a note.

#include "foundation/Files.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// A path at which no file exists yet: the path itself, else "NAME-i.EXT" for
// i = 1, 2, ... (at most 998 tries; the last candidate is returned even if
// it exists). A name without extension gets a trailing dot ("name-1.").
[[nodiscard]] foundation::fs::path HVQBNextAvailableFilePath(const foundation::fs::path& path);

// A file name from an e-mail made safe as one path component: the last
// component only, control and bidi characters removed, "attachment" for an
// empty, "." or ".." name, at most 200 bytes (the extension kept), and the
// raw e-mail's reserved name numbered away.
[[nodiscard]] std::string HVQBSafeAttachmentName(std::string_view name);

// The numbers handed out so far per name in one folder, so that an e-mail
// with thousands of attachments of one name numbers them in linear time.
using HVQBTakenNames = std::unordered_map<std::string, std::uint64_t>;

// Saves the bytes in the folder under the safe name, numbered "NAME-i.EXT"
// when taken (as many as it takes; no trailing dot without an extension);
// the file is created exclusively (never through a link or over a file).
// The path, or nothing with the reason in *error.
[[nodiscard]] std::optional<foundation::fs::path>
HVQBSaveAttachment(const foundation::fs::path& folder, std::string_view name,
                   std::string_view bytes, std::string* error = nullptr,
                   HVQBTakenNames* taken = nullptr);
// The same with the contents written by fill: into the open file, or in
// its place at the path (within the folder).
[[nodiscard]] std::optional<foundation::fs::path> HVQBSaveAttachmentWith(
    const foundation::fs::path& folder, std::string_view name,
    const std::function<bool(int fd, const foundation::fs::path& path, std::string* why)>& fill,
    std::string* error = nullptr, HVQBTakenNames* taken = nullptr);

// The shown message's HTML as a note takes it: parsed leniently, the head,
// the comments and (unless the complete e-mail is wanted) the quoted earlier
// messages of a reply removed, written as XML with no-break spaces as
// "&nbsp;"; its style elements, wherever they were, in a head of their own.
// Nothing when it cannot be parsed.
[[nodiscard]] std::optional<std::string> HVQBHTMLForDocument(std::string_view html,
                                                             bool includeCompleteEmail);
