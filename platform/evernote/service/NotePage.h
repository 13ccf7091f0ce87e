#pragma once

// A note of the local account as a read-only web page: its ENML turned into
// XHTML (en-note the body, pictures as images and other resources as links
// to files written beside the page, to-do boxes as disabled check boxes,
// encrypted text as a placeholder), in a private folder of its own. This is
// what opening a note link does with the embedded service.

#include "LocalNoteService.h"

#include "foundation/Files.h"

#include <optional>
#include <string>

namespace evernote {

// The note's guid in a note link ("evernote:///view/USER/SHARD/GUID/GUID/").
[[nodiscard]] std::optional<Guid> noteGuidOfLink(const std::string& link);

// The page's XHTML for the note; resources are named resource-N.EXT, N from 1
// in the note's order.
[[nodiscard]] std::string notePageHTML(const EDAMNote& note);

// Writes the page (note.html) and its resources into a new private folder
// under base; the page's path, or nothing with the reason in *error.
[[nodiscard]] std::optional<foundation::fs::path>
writeNotePage(const EDAMNote& note, const foundation::fs::path& base, std::string* error);

} // namespace evernote
