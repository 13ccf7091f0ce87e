/*
 * Runs the plug-in's modal alerts and its offer of the maker's other plug-ins. HVQBRunAlertPanel
 * records which of the optional buttons were added and maps the clicked one back to 1, 0 or -1.
 * checkForHalvornPlugins reads a property list from the plug-in bundle and keeps the entries whose
 * pluginClass is not a loaded class. It picks one of them with a replaceable random source and
 * shows an offer whose suppression checkbox is stored in the settings. A process-wide flag allows
 * only one attempt per process.
 */
#include "HVQuillboxAlerts.h"

#include "HVQuillboxLocalization.h"
#include "HVQuillboxSettings.h"

#include "appkit/Controls.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/PropertyList.h"
#include "foundation/URL.h"
#include "foundation/Workspace.h"
#include "objc/Runtime.h"

#include <random>

namespace {

// The pop-up-menu window level.
constexpr int kPopUpMenuWindowLevel = 101;

// These are function-local statics, so the default source is built on first use; setRandomSource
// replaces it for every later pick.
std::function<std::uint32_t()>& randomSource() {
    static std::function<std::uint32_t()> source = [] {
        static std::random_device device;
        return static_cast<std::uint32_t>(device());
    };
    return source;
}

bool gOffered = false;

// An image named by an entry: a file: URL, or a resource of the plug-in.
std::string iconPath(const std::string& address) {
    // A file: URL counts only if it names an existing file; any other text is looked up as a
    // bundle resource with no type. An empty path means neither gave a file.
    if (auto url = foundation::URL::fromString(address); url && url->isFileURL()) {
        const std::string file = url->path().value_or("");
        return foundation::fileExists(file) ? file : std::string();
    }
    const auto bundle = HVQBPluginBundle();
    const auto path = bundle ? bundle->pathForResource(address, "") : std::nullopt;
    return path ? path->string() : std::string();
}

} // namespace

int HVQBRunAlertPanel(const std::string& title, const std::string& message,
                      const std::optional<std::string>& defaultButton,
                      const std::optional<std::string>& alternateButton,
                      const std::optional<std::string>& otherButton) {
    appkit::NSAlert alert;
    alert.messageText = title;
    alert.informativeText = message;
    std::vector<int> results;
    // Results are recorded in the order the buttons are added, so a missing button shifts the ones
    // after it: with only the default and other buttons, the second button returns -1.
    for (const auto& [button, result] :
         {std::pair{&defaultButton, 1}, std::pair{&alternateButton, 0},
          std::pair{&otherButton, -1}}) {
        if (*button) {
            alert.addButtonWithTitle(**button);
            results.push_back(result);
        }
    }
    if (const auto bundle = HVQBPluginBundle()) {
        if (const auto icon = bundle->pathForResource("prefIcon", "png")) {
            alert.iconName = icon->string();
        }
    }
    // The zero-based index of the clicked button among the buttons that were added.
    const std::int64_t answer = alert.runModal() - appkit::NSAlertFirstButtonReturn;
    if (answer < 0 || answer >= static_cast<std::int64_t>(results.size())) {
        // An unexpected return value falls back to the first button's result, or to 1 when no
        // buttons were added.
        return results.empty() ? 1 : results.front();
    }
    return results[static_cast<std::size_t>(answer)];
}

void HVMailPluginHelper::setRandomSource(std::function<std::uint32_t()> source) {
    randomSource() = std::move(source);
}

void HVMailPluginHelper::resetForTesting() {
    gOffered = false;
}

void HVMailPluginHelper::checkForHalvornPlugins() {
    if (gOffered) {
        return;
    }
    // The flag is set before any check, so a missing list or a suppressed offer still counts as
    // this process's one attempt.
    gOffered = true;
    const auto bundle = HVQBPluginBundle();
    const auto path = bundle ? bundle->pathForResource("HalvornPluginInfo", "plist") : std::nullopt;
    const auto bytes = path ? foundation::readFile(*path) : std::nullopt;
    const auto info = bytes ? foundation::parsePropertyList(*bytes) : std::nullopt;
    const objc::Value list = info ? (*info)["HalvornPlugins"] : objc::Value();
    const objc::Array* plugins = list.array();
    if (!plugins || plugins->empty()) {
        return;
    }
    std::vector<objc::Dictionary> candidates;
    for (const objc::Value& entry : *plugins) {
        const objc::Dictionary* fields = entry.dictionary();
        // Entries that are not dictionaries are skipped, and a plug-in whose class is already
        // loaded is not offered.
        if (fields && !objc::lookUpClass(entry["pluginClass"].stringValue())) {
            candidates.push_back(*fields);
        }
    }
    if (HVQuillboxSettings::boolForKey(HalvornDontAskForPluginsKey) || candidates.empty()) {
        return;
    }
    // candidates is not empty here, so the modulo always yields a valid index.
    const objc::Value pick(candidates[randomSource()() % candidates.size()]);

    appkit::NSAlert alert;
    alert.messageText = HVQBLocalizedString("More Plugins from Halvorn");
    alert.addButtonWithTitle(HVQBLocalizedString("Yes"));
    alert.addButtonWithTitle(HVQBLocalizedString("Not now"));
    const std::string text = HVQBFormat(
        HVQBLocalizedString(
            "Halvorn offers more great plugins extending Mail's functionality. One of these "
            "plugins is '%@':\n\n%@\n\nDo you want to find our more about this plugin?"),
        {pick["name"].stringValue(), pick["description"].stringValue()});
    alert.informativeText = text;
    alert.iconName = iconPath(pick["iconURL"].stringValue());
    alert.windowLevel = kPopUpMenuWindowLevel;
    alert.showsSuppressionButton = true;
    const std::int64_t answer = alert.runModal();
    // The checkbox state is stored whichever button was pressed.
    HVQuillboxSettings::setBool(alert.suppressionButtonState, HalvornDontAskForPluginsKey);
    // Only the first button, "Yes", opens the product page.
    if (answer == appkit::NSAlertFirstButtonReturn) {
        if (auto url = foundation::URL::fromString(pick["productURL"].stringValue())) {
            foundation::Workspace::shared().openURL(*url);
        } else {
            foundation::NSLog("Quillbox: the plug-in offer has no valid product page");
        }
    }
}
