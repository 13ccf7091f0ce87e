/*
 * Reads an application bundle folder. Its Contents/Info.plist is read once into a dictionary.
 * Resource files are looked up first in the resource folder, then in per-language ".lproj"
 * folders. Localized strings come from ".strings" tables, which are loaded on first use and cached
 * by language and table name. The preferred languages come from the locale environment variables,
 * with "en" added when absent.
 */
#include "foundation/Bundle.h"

#include "foundation/Log.h"
#include "foundation/PropertyList.h"

#include <algorithm>
#include <cstdlib>

namespace foundation {

namespace {

// Accepts a single path component only: no separator, not "." or "..", and no embedded NUL, so
// joining it to a folder names an entry of that folder.
bool isPlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." &&
           name.find('\0') == std::string::npos;
}

} // namespace

std::shared_ptr<Bundle> Bundle::bundleWithPath(const fs::path& path) {
    if (!directoryExists(path)) {
        return nullptr;
    }
    return std::shared_ptr<Bundle>(new Bundle(path));
}

Bundle::Bundle(fs::path path)
    : path_(std::move(path)) {
    const fs::path infoFile = path_ / "Contents" / "Info.plist";
    // A bundle without Info.plist is not an error: info_ stays empty and nothing is logged.
    if (!fileExists(infoFile)) {
        return;
    }
    std::string problem;
    if (auto bytes = readFile(infoFile, &problem)) {
        if (auto root = parsePropertyList(*bytes, &problem); root && root->dictionary()) {
            info_ = *root->dictionary();
            return;
        }
    }
    // Reached when the read or the parse failed, or when the root was not a dictionary. When no
    // step wrote a problem, the log uses the not-a-dictionary text.
    NSLog("Bundle: could not read " + infoFile.string() + ": " +
          (problem.empty() ? "the top level is not a dictionary" : problem));
}

objc::Value Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    auto it = info_.find(key);
    return it == info_.end() ? objc::Value() : it->second;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    const objc::Value id = objectForInfoDictionaryKey("CFBundleIdentifier");
    if (const std::string* text = id.string()) {
        return *text;
    }
    return std::nullopt;
}

std::optional<fs::path> Bundle::pathForResource(const std::string& name,
                                                const std::string& type) const {
    const std::string file = type.empty() ? name : name + "." + type;
    if (!isPlainName(file)) {
        return std::nullopt;
    }
    // The unlocalized resource folder is searched first, then each preferred language's folder in
    // order; the first file that exists wins.
    std::vector<fs::path> folders{resourcePath()};
    for (const std::string& language : preferredLanguages()) {
        folders.push_back(resourcePath() / (language + ".lproj"));
    }
    for (const fs::path& folder : folders) {
        if (fileExists(folder / file)) {
            return folder / file;
        }
    }
    return std::nullopt;
}

const StringTable* Bundle::table(const std::string& language, const std::string& name) const {
    const std::string cacheKey = language + "/" + name;
    auto it = tables_.find(cacheKey);
    if (it == tables_.end()) {
        std::optional<StringTable> loaded;
        const fs::path file = resourcePath() / (language + ".lproj") / (name + ".strings");
        if (fileExists(file)) {
            std::string problem;
            if (auto bytes = readFile(file, &problem)) {
                loaded = parseStringsFile(*bytes, &problem);
            }
            if (!loaded) {
                NSLog("Bundle: could not read string table " + file.string() + ": " + problem);
            }
        }
        // Failures are cached too (as nothing), so a missing or broken table is read and logged
        // only once per language and name.
        it = tables_.emplace(cacheKey, std::move(loaded)).first;
    }
    return it->second ? &*it->second : nullptr;
}

std::string Bundle::localizedString(const std::string& key, const std::string& value,
                                    const std::string& tableName) const {
    // A table name that is not a plain name skips every lookup and falls through to the default.
    const std::string name = tableName.empty() ? "Localizable" : tableName;
    if (isPlainName(name)) {
        for (const std::string& language : preferredLanguages()) {
            if (const StringTable* t = table(language, name)) {
                if (auto hit = t->find(key); hit != t->end()) {
                    return hit->second;
                }
            }
        }
    }
    // When nothing is found, the given value is returned, or the key itself when that value is
    // empty.
    return value.empty() ? key : value;
}

std::vector<std::string> Bundle::preferredLanguages() {
    std::string locale;
    // The first of these variables that is set and non-empty wins.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(variable); v && *v) {
            locale = v;
            break;
        }
    }
    // The encoding and modifier are cut off: "de_DE.UTF-8@euro" becomes "de_DE", which yields the
    // languages "de_DE", "de", "en".
    locale = locale.substr(0, locale.find_first_of(".@"));
    std::vector<std::string> languages;
    if (!locale.empty() && locale != "C" && locale != "POSIX" && isPlainName(locale)) {
        languages.push_back(locale);
        if (const auto cut = locale.find('_'); cut != std::string::npos) {
            languages.push_back(locale.substr(0, cut));
        }
    }
    // English is the last fallback, unless the locale already listed it.
    if (std::find(languages.begin(), languages.end(), "en") == languages.end()) {
        languages.emplace_back("en");
    }
    return languages;
}

} // namespace foundation
