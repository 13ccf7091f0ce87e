#pragma once

// The service's own check of a note's content: well-formed XML whose root is
// en-note, valid against the ENML 2 definition from the service's resource
// copy. It shares nothing with the plug-in's converter, so it catches the
// plug-in's mistakes as the remote service would.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace evernote {

// Where the service's resources (enml2.dtd and the XHTML entity sets) are:
// $QUILLBOX_SERVICE_RESOURCES, else the copy the build made.
[[nodiscard]] std::filesystem::path serviceResourceDirectory();

enum class ENMLCheck {
    Valid,
    Invalid,     // the content breaks the definition; *problem says how
    Unavailable, // the service's own definition could not be read
};

[[nodiscard]] ENMLCheck checkENML(std::string_view enml, std::string* problem = nullptr);

// The text of a named entity of the ENML definition (nbsp, eacute...);
// nothing for a name it does not declare.
[[nodiscard]] std::optional<std::string> enmlEntityText(std::string_view name);

} // namespace evernote
