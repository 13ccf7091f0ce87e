#pragma once

// A bundle: a folder with Contents/Info.plist and Contents/Resources/, its
// information dictionary, resources looked up by name and type, and string
// tables per language (<lang>.lproj/<Table>.strings).

#include "foundation/Files.h"
#include "foundation/StringsFile.h"
#include "objc/Value.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

class Bundle {
public:
    // The bundle at the path, or null when the path is not a folder. A bundle
    // without an Info.plist has an empty information dictionary; a damaged
    // one is logged and read as empty.
    static std::shared_ptr<Bundle> bundleWithPath(const fs::path& path);

    [[nodiscard]] const fs::path& bundlePath() const { return path_; }
    [[nodiscard]] fs::path resourcePath() const { return path_ / "Contents" / "Resources"; }
    [[nodiscard]] const objc::Dictionary& infoDictionary() const { return info_; }
    [[nodiscard]] objc::Value objectForInfoDictionaryKey(const std::string& key) const;
    [[nodiscard]] std::optional<std::string> bundleIdentifier() const;

    // The resource "name.type" (type may be empty, or already part of the
    // name): first among the resources, then in the preferred language
    // folders. Names that would leave the resource folder find nothing.
    [[nodiscard]] std::optional<fs::path> pathForResource(const std::string& name,
                                                          const std::string& type) const;

    // The text for key in the table (default "Localizable") of the best
    // language that has it; else value when not empty; else the key itself.
    [[nodiscard]] std::string localizedString(const std::string& key, const std::string& value = {},
                                              const std::string& table = {}) const;

    // Languages in order of preference, from LC_ALL, LC_MESSAGES or LANG,
    // ending with "en": "de_DE.UTF-8" gives de_DE, de, en.
    [[nodiscard]] static std::vector<std::string> preferredLanguages();

private:
    explicit Bundle(fs::path path);
    const StringTable* table(const std::string& language, const std::string& name) const;

    fs::path path_;
    objc::Dictionary info_;
    mutable std::map<std::string, std::optional<StringTable>> tables_;
};

} // namespace foundation
