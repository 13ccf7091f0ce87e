#pragma once

// Addresses and identifiers the plug-in names but does not own: the maker's
// product page and the external update tool's maker. Kept in one place.

#include <cstdlib>

// The maker's product information page ("About Quillbox").
inline constexpr const char* HVQuillboxProductPageURL = "https://quillbox.example.org/";

// The update tool maker's reverse-domain bundle-identifier prefix: the tool is
// PREFIX + "MailPluginTool", its manager PREFIX + "MailPluginManager".
inline constexpr const char* HVQuillboxToolMakerPrefix = "org.example.mailplugins.";
// Where the update tool's manager is downloaded from.
inline constexpr const char* HVQuillboxToolDownloadURL =
    "https://mailplugins.example.org/mail-plugin-manager/";

// The machine-wide Applications folder ($QUILLBOX_LOCAL_APPLICATIONS, else
// /Applications).
[[nodiscard]] inline const char* HVQuillboxLocalApplicationsFolder() {
    const char* folder = std::getenv("QUILLBOX_LOCAL_APPLICATIONS");
    return folder && *folder ? folder : "/Applications";
}
