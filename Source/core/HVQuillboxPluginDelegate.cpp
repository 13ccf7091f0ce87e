/*
 * Implements the plug-in's application-level singleton. Building it, once through sharedDelegate,
 * configures the shared Evernote session, records whether the session is already authenticated and
 * adds two items under one of the host's main menu items. showWelcome shows the welcome prompt
 * once, remembered in a setting, and on later calls checks for the maker's other plug-ins instead.
 * checkForUpdate looks for the external update tool. If the tool is there, it writes an XML
 * property-list action file for it into the library's Mail/MPT folder; otherwise it posts an alert
 * to the main run loop. Host classes and objects are reached by name through the runtime helpers.
 */
#include "HVQuillboxPluginDelegate.h"

#include "HVQuillboxAlerts.h"
#include "HVQuillboxConfiguration.h"
#include "HVQuillboxLocalization.h"
#include "HVQuillboxRuntime.h"
#include "HVQuillboxSettings.h"

#include "appkit/Controls.h"
#include "evernote/EvernoteSession.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/SystemVersion.h"
#include "foundation/Workspace.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <sys/stat.h>

namespace {

// The host's main menu item whose submenu takes the plug-in's items.
constexpr std::size_t kMainMenuIndex = 5;

// A name no other process or call of this one picks: the process's globally
// unique string.
std::string globallyUniqueString() {
    // The counter makes the names within one process differ, and the random seed and the process
    // id make them differ across processes. For example, the third call in process 412 gives "<16
    // hex digits>-412-3".
    static std::atomic<std::uint64_t> counter{0};
    // Drawn once per process, on the first call: the first draw fills the upper half and the
    // second the lower half.
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) | device();
    }();
    // 64 bytes hold the 16 hex digits, two dashes, the process id and a counter of up to 20
    // digits.
    char text[64];
    std::snprintf(text, sizeof text, "%016llX-%d-%llu", static_cast<unsigned long long>(seed),
                  static_cast<int>(getpid()), static_cast<unsigned long long>(++counter));
    return text;
}

} // namespace

HVQuillboxPluginDelegate& HVQuillboxPluginDelegate::sharedDelegate() {
    // As a function-local static, it is built on the first call only, so the session setup and
    // menu additions happen once per process.
    static HVQuillboxPluginDelegate delegate;
    return delegate;
}

HVQuillboxPluginDelegate::HVQuillboxPluginDelegate() {
    evernote::EvernoteSession::setSharedSessionHost(evernote::BootstrapServerBaseURLStringUS,
                                                    kConsumerKey, kConsumerSecret);
    // The initial linked state comes straight from the session; refreshAuthenticationState updates
    // it later.
    linked_ = evernote::EvernoteSession::sharedSession().isAuthenticated();
    addMainMenuItems();
}

unsigned HVQuillboxPluginDelegate::systemVersionMinor() {
    int minor = 0;
    // minor starts at 0, so 0 is returned if the call leaves it untouched.
    foundation::gestalt(foundation::gestaltSelector("sys2"), &minor);
    return static_cast<unsigned>(minor);
}

objc::Id HVQuillboxPluginDelegate::hostApplication() {
    objc::Class* app = HVQBClassFromString("MailApp");
    // Null when no class can be found under the name or its MF/MC forms, so callers must cope with
    // a null target.
    return app ? objc::send(objc::classHandle(app), "sharedApplication").object() : nullptr;
}

void HVQuillboxPluginDelegate::addMainMenuItems() {
    const auto& mainMenu = appkit::NSApplication::sharedApplication().mainMenu;
    // Bails out with a log when there is no main menu, when it has fewer than six items, or when
    // the sixth has no submenu; only after this check is indexing by 5 in range.
    if (!mainMenu || mainMenu->items.size() <= kMainMenuIndex ||
        !mainMenu->items[kMainMenuIndex]->submenu) {
        foundation::NSLog("Quillbox: the main menu has no submenu at index 5; no menu items added");
        return;
    }
    const auto& submenu = mainMenu->items[kMainMenuIndex]->submenu;
    // Matching by tag rather than by title keeps the check working whatever language the titles
    // were translated into.
    for (const auto& item : submenu->items) {
        if (item->tag == kQuickNoteMenuTag || item->tag == kNoteMenuTag) {
            return; // added by an earlier start in this process
        }
    }
    const objc::Id application = hostApplication();
    // The separator goes in first, so the plug-in's two items sit apart from the host's own.
    submenu->addItem(appkit::NSMenuItem::separatorItem());
    struct Entry {
        const char* title;
        std::int64_t tag;
        std::uint64_t mask;
    };
    // Both items share the createNote: action and the key equivalent B, and differ only in title,
    // tag and modifier mask, so the tag is what identifies the chosen item.
    for (const Entry& entry : {Entry{"Create quick note", kQuickNoteMenuTag, 0x120000},
                               Entry{"Create note", kNoteMenuTag, 0x1a0000}}) {
        auto item = appkit::NSMenuItem::make(HVQBLocalizedString(entry.title), "createNote:", "B");
        // The target may be null when the host application object was not found.
        item->target = application;
        item->tag = entry.tag;
        item->keyEquivalentModifierMask = entry.mask;
        submenu->addItem(item);
    }
}

void HVQuillboxPluginDelegate::refreshAuthenticationState() {
    // With a refresher installed, linked_ is not read from the session here; it changes only
    // through what the refresher does.
    if (refresher_) {
        refresher_();
    } else {
        linked_ = evernote::EvernoteSession::sharedSession().isAuthenticated();
    }
}

void HVQuillboxPluginDelegate::showWelcome() {
    // Once the welcome has been shown, later calls offer the maker's other plug-ins instead.
    if (HVQuillboxSettings::boolForKey(QuillboxShowedWelcomeKey)) {
        HVMailPluginHelper::checkForHalvornPlugins();
        return;
    }
    offerPreferences(
        HVQBLocalizedString("Welcome to Quillbox"),
        HVQBLocalizedString("Welcome to Quillbox, your Evernote email plugin from Halvorn.\n\n"
                            "Before you can start using the plugin, you need to configure it. "
                            "Do you want to open its preferences now?"));
    // The flag is set after the panel returns, whatever the answer, so the welcome appears only
    // once even if the user declines.
    HVQuillboxSettings::setBool(true, QuillboxShowedWelcomeKey);
}

void HVQuillboxPluginDelegate::offerPreferences(const std::string& title,
                                                const std::string& message) {
    // A return of 1 is taken as the Yes button; any other answer, including Not now, does nothing.
    if (HVQBRunAlertPanel(title, message, HVQBLocalizedString("Yes"),
                          HVQBLocalizedString("Not now"), std::nullopt) == 1) {
        showPreferencesPane();
    }
}

void HVQuillboxPluginDelegate::showPreferencesPane() {
    // The host's panel is opened first. The plug-in's page is then selected only if both the
    // shared preferences object and the module class exist; otherwise the panel is left as it
    // opened.
    objc::send(hostApplication(), "showPreferencesPanel:", objc::Value());
    objc::Class* preferences = HVQBClassFromString("NSPreferences");
    const objc::Value shared = preferences
                                   ? objc::send(objc::classHandle(preferences), "sharedPreferences")
                                   : objc::Value();
    objc::Class* module = objc::lookUpClass("HVQuillboxPreferenceModule");
    if (shared.object() && module) {
        objc::send(shared.object(), "showPreferencesPanelForOwner:",
                   objc::send(objc::classHandle(module), "sharedInstance"));
    }
}

void HVQuillboxPluginDelegate::log(const std::string& macro, const std::string& message) const {
    foundation::NSLog("[HVQuillboxPluginDelegate checkForUpdate] Macro(" + macro + "): " + message);
}

void HVQuillboxPluginDelegate::checkForUpdate() {
    // Merged into the action file below, with beta as "1" or "0" depending on the setting.
    const objc::Dictionary extra{
        {"-sparkle-value",
         objc::Dictionary{
             {"beta", HVQuillboxSettings::boolForKey(HVDownloadBetaUpdatesKey) ? "1" : "0"}}}};
    const auto bundle = HVQBPluginBundle();
    if (!bundle) {
        log("MPTLaunchCommandForBundle",
            "ERROR in MPTLaunchCommandForBundle() Macro: Cannot pass a nil bundle");
        return;
    }

    auto& workspace = foundation::Workspace::shared();
    const std::string prefix = HVQuillboxToolMakerPrefix;
    const auto toolPath = workspace.pathForApplication(prefix + "MailPluginTool");
    std::optional<foundation::fs::path> managerPath;
    const foundation::fs::path localManager =
        foundation::fs::path(HVQuillboxLocalApplicationsFolder()) / "Mail Plugin Manager.app";
    // A manager in the local Applications folder wins over the workspace's lookup by name.
    if (foundation::fs::exists(localManager)) {
        managerPath = localManager;
    } else {
        managerPath = workspace.pathForApplication(prefix + "MailPluginManager");
    }
    bool found = true;
    // found turns false only when the workspace has no tool and no manager holds
    // Contents/Resources/MailPluginTool.app. A tool located outside the manager still counts as
    // found.
    if (!toolPath || (managerPath && !toolPath->string().starts_with(managerPath->string()))) {
        const foundation::fs::path candidate =
            (managerPath ? *managerPath : foundation::fs::path()) / "Contents/Resources" /
            "MailPluginTool.app";
        found = toolPath.has_value() || (managerPath && foundation::fs::exists(candidate));
    }

    if (!found) {
        log("MPTLaunchCommandForBundle", "ERROR in MPTLaunchCommandForBundle() Macro: "
                                         "MailPluginTool application wasn't found anywhere");
        // A user who ticked the suppression box gets only the log line.
        if (HVQuillboxSettings::boolForKey(MPTSuppressMissingMPMAlertKey)) {
            return;
        }
        const std::string name = bundle->objectForInfoDictionaryKey("CFBundleName").stringValue();
        const std::string message = HVQBFormat(
            HVQBLocalizedString("The Plugin \u2018%@\u2019 is trying to update, however the "
                                "\u2018Mail Plugin Manager\u2019 app is missing.\n\nIt is "
                                "required by '%@' to look for updates.\n"),
            {name, name});
        log("MPTPresentDialogForMissingPluginManager",
            "Mail Plugin Manager or the tool are not available during update.");
        const std::string icon = bundle->bundlePath().string();
        // Shown once the timer that asked has returned.
        foundation::RunLoop::main().post([message, icon] {
            // The lambda holds its own copies of message and icon, since this function has already
            // returned when it runs.
            appkit::NSAlert alert;
            alert.messageText = message;
            alert.addButtonWithTitle(HVQBLocalizedString("Download"));
            alert.addButtonWithTitle(HVQBLocalizedString("Cancel"));
            alert.informativeText = HVQBLocalizedString(
                "Click \u2018Download\u2019 to download the latest version, then put it into your "
                "Applications folder.");
            alert.iconName = icon;
            alert.showsSuppressionButton = true;
            // Only the first button, Download, opens the download page; Cancel just closes the
            // alert.
            if (alert.runModal() == appkit::NSAlertFirstButtonReturn) {
                foundation::Workspace::shared().openURL(
                    *foundation::URL::fromString(HVQuillboxToolDownloadURL));
            }
            // The suppression checkbox is honoured whichever button was pressed.
            if (alert.suppressionButtonState) {
                HVQuillboxSettings::setBool(true, MPTSuppressMissingMPMAlertKey);
            }
        });
        return;
    }

    // Entries from extra overwrite keys of the same name; here they only add -sparkle-value.
    objc::Dictionary action{{"action", "-update"}, {"plugin-path", bundle->bundlePath().string()}};
    for (const auto& [key, value] : extra) {
        action.insert_or_assign(key, value);
    }
    const foundation::fs::path folder = foundation::libraryDirectory() / "Mail" / "MPT";
    std::error_code ec;
    // When the folder is missing and cannot be created, nothing is written and the update request
    // is dropped with a log.
    if (!foundation::fs::is_directory(folder, ec) &&
        ::mkdir(folder.c_str(), 0755) != 0) { // missing parents are not made
        log("MPTLaunchCommandForBundle", "Unable to create the action file, since the required "
                                         "folder doesn't exist and I can't create it");
        return;
    }
    const auto xml = foundation::xmlPropertyList(objc::Value(action));
    // A unique name per request keeps two requests from writing to the same file.
    const foundation::fs::path file = folder / (globallyUniqueString() + ".mtperform");
    // Mode "wx" fails if the file already exists, so no existing file is overwritten. A failed
    // conversion to XML skips the open altogether.
    std::FILE* out = xml ? std::fopen(file.c_str(), "wx") : nullptr;
    // A short write counts as a failure; the file is closed either way.
    const bool written = out && std::fwrite(xml->data(), 1, xml->size(), out) == xml->size();
    if (out) {
        std::fclose(out);
    }
    if (!written) {
        log("MPTLaunchCommandForBundle", "Unable to write the contents of the action file");
    }
}
