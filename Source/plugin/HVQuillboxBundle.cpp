/*
 * Starts the plug-in inside the mail client. It finds the bundle this shared library was loaded
 * from, registers the plug-in's runtime classes once, re-parents the principal class under the
 * client's bundle class and registers it. It then copies donor methods into the client's classes
 * and exchanges selectors; most exchanges swap a client selector with a replacement that a donor
 * copy has just put on that class, so the copies come first. Version 9 and versions 10 and later
 * get different list and header hooks, while the exchange table applies to all versions.
 * Afterwards it creates the singletons, loads fallback settings, schedules the welcome and the
 * update check, records the bundle version and starts a forced sync.
 */
#include "HVQuillboxBundle.h"

#include "HVQuillboxLocalization.h"

#include "ENResources.h"
#include "HVEverNoteController.h"
#include "HVQuillboxDonors.h"
#include "HVQuillboxEntryPoints.h"
#include "HVQuillboxPluginDelegate.h"
#include "HVQuillboxRuntime.h"
#include "HVQuillboxSettings.h"

#include "foundation/Log.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/Workspace.h"
#include "objc/Bridge.h"

#include <dlfcn.h>
#include <mutex>

namespace {

using objc::Id;
using objc::Value;

// Set by the first initialize, so every later send returns at once.
bool gStarted = false;
std::mutex gBundleLock;
std::shared_ptr<foundation::Bundle> gBundle;
// Records that the lookup has run, so a failed lookup that left the bundle null is not repeated on
// every call.
bool gBundleLooked = false;

// The host selectors and their replacements, in the order they are exchanged.
struct Exchange {
    const char* hostClass;
    const char* hostSelector;
    const char* replacement;
    // True for class-method exchanges; in the table only sharedPreferences is one.
    bool classMethod;
};

// Applied after the version-dependent exchanges, on every system version.
constexpr Exchange kExchanges[] = {
    {"NSPreferences", "sharedPreferences", "quillboxSharedPreferences", true},
    {"MailApp",
     "handleGURLAppleEvent:replyEvent:", "quillboxHandleGURLAppleEvent:replyEvent:", false},
    {"MailApp", "applicationDidBecomeActive:", "applicationDidBecomeActive_Quillbox:", false},
    {"MailApp", "validateMenuItem:", "validateMenuItem_Quillbox:", false},
    {"UserNotificationCenterController", "userNotificationCenter:didActivateNotification:",
     "userNotificationCenter_Quillbox:didActivateNotification:", false},
    {"MessageViewController", "_updateHeaderMouseOver", "_updateHeaderMouseOver_Quillbox", false},
    {"MessageViewer",
     "toolbarAllowedItemIdentifiers:", "toolbarAllowedItemIdentifiers_Quillbox:", false},
    {"MessageViewer",
     "toolbarDefaultItemIdentifiers:", "toolbarDefaultItemIdentifiers_Quillbox:", false},
    {"MessageViewer", "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
     "toolbar_Quillbox:itemForItemIdentifier:willBeInsertedIntoToolbar:", false},
    {"MessageViewer", "validateToolbarItem:", "validateToolbarItem_Quillbox:", false},
    {"NSBundle",
     "loadNibNamed:owner:topLevelObjects:", "quillboxLoadNibNamed:owner:topLevelObjects:", false},
};

void copyDonor(const char* donor, const char* host) {
    // The donor is found by the plain runtime lookup and the host by HVQBClassFromString, the same
    // way as for every exchange.
    quillboxAddAsCategoryToClass(objc::lookUpClass(donor), HVQBClassFromString(host));
}

void exchange(const char* hostClass, const char* hostSelector, const char* replacement,
              bool classMethod) {
    quillboxSwizzleMethod(HVQBClassFromString(hostClass), hostSelector, replacement, classMethod);
}

// Where this code was loaded from: .../X.mailbundle/Contents/Linux/X.so.
std::shared_ptr<foundation::Bundle> bundleOfThisCode() {
    Dl_info info{};
    // dladdr on a function of this library yields the path of the loaded file. A failure, or no
    // file name, gives null.
    if (!dladdr(reinterpret_cast<void*>(&bundleOfThisCode), &info) || !info.dli_fname) {
        return nullptr;
    }
    const foundation::fs::path library = foundation::fs::absolute(info.dli_fname);
    // Goes three levels up from the file: /p/X.mailbundle/Contents/Linux/X.so gives
    // /p/X.mailbundle.
    const foundation::fs::path root = library.parent_path().parent_path().parent_path();
    // Any other layout gives null.
    if (library.parent_path().filename() != "Linux" || root.extension() != ".mailbundle") {
        return nullptr;
    }
    return foundation::Bundle::bundleWithPath(root);
}

} // namespace

std::shared_ptr<foundation::Bundle> HVQuillboxBundle::pluginBundle() {
    // Held across the check and the lookup, so concurrent first calls do only one lookup.
    std::lock_guard guard(gBundleLock);
    if (!gBundle && !gBundleLooked) {
        gBundleLooked = true;
        gBundle = bundleOfThisCode();
    }
    return gBundle;
}

void HVQuillboxBundle::registerClasses() {
    static std::once_flag once;
    // call_once ensures the categories and bridged classes are registered only once, even though
    // both callers may reach this.
    std::call_once(once, [] {
        HVQuillboxRegisterRuntimeCategory();
        HVQuillboxRegisterDonors();
        HVQuillboxRegisterEntryPoints();
        // Declared under the root class; re-parented under the client's bundle
        // class at start-up.
        objc::bridge<objc::Object>("HVQuillboxBundle")
            .classMethod("initialize", &HVQuillboxBundle::initialize)
            .classMethod("hasPreferencesPanel", &HVQuillboxBundle::hasPreferencesPanel)
            .classMethod("preferencesOwnerClassName", &HVQuillboxBundle::preferencesOwnerClassName)
            .classMethod("preferencesPanelName", &HVQuillboxBundle::preferencesPanelName);
    });
}

void HVQuillboxBundle::initialize() {
    // 1. Once, even when sent again (through a subclass, say).
    if (gStarted) {
        return;
    }
    // Set before any work is done, so a re-entrant send during start-up returns at once.
    gStarted = true;
    registerClasses();
    // Looked up only after registerClasses has declared the class.
    objc::Class* principal = objc::lookUpClass("HVQuillboxBundle");
    if (auto bundle = pluginBundle()) {
        // Resource lookups and plug-in images depend on these settings; without a bundle, neither
        // is set.
        ENResources::setResourceDirectory(bundle->resourcePath());
        HVQBSetPluginBundle(bundle);
    }

    // 2. Re-parent under the client's bundle class; 3. register with it.
    objc::Class* mailBundle = HVQBClassFromString("MVMailBundle");
    // Skipped when the class is already re-parented or when the client has no such class.
    if (mailBundle && objc::superclassOf(principal) != mailBundle) {
        objc::setSuperclass(principal, mailBundle);
    }
    // Sent after re-parenting, so the client already sees the principal class under its bundle
    // class.
    objc::sendFromHost(objc::classHandle(principal), "registerBundle");

    // 4.-6. Methods into the client's classes, by system version.
    const unsigned minor = HVQuillboxPluginDelegate::systemVersionMinor();
    copyDonor("HVQuillboxPreferences", "NSPreferences");
    copyDonor("HVQuillboxMailApp", "MailApp");
    copyDonor("HVQuillboxMessageViewController", "MessageViewController");
    copyDonor("HVQuillboxMessageViewer", "MessageViewer");
    copyDonor("HVQuillboxUserNotificationCenterController", "UserNotificationCenterController");
    // Exactly 9 gets the cell and header hooks, and 10 and later get the list proxy's flagImages.
    // Earlier versions get neither and receive only the common exchanges.
    if (minor == 9) {
        copyDonor("HVQuillboxRichTableCellView", "RichTableCellView");
        copyDonor("HVQuillboxHeaderViewController", "HeaderViewController");
        exchange("RichTableCellView", "setObjectValue:", "setObjectValue_Quillbox:", false);
        exchange("HeaderViewController",
                 "setRepresentedObject:", "setRepresentedObject_Quillbox:", false);
    } else if (minor >= 10) {
        copyDonor("HVQuillboxMessageListObjectProxy", "MessageListObjectProxy");
        exchange("MessageListObjectProxy", "flagImages", "flagImages_Quillbox", false);
    }

    // 7. The exchanges every system gets.
    for (const Exchange& e : kExchanges) {
        // The replacement selectors come from the donor copies above or from the NSBundle category
        // added in registerClasses.
        exchange(e.hostClass, e.hostSelector, e.replacement, e.classMethod);
    }

    // 8. The client handles the service's sign-in callback scheme.
    foundation::Workspace::shared().setDefaultHandlerForURLScheme(
        std::string("en-") + HVQuillboxPluginDelegate::kConsumerKey, "com.apple.mail");

    // 9. The singletons: delegate, the client's preferences (with the pane), controller.
    HVQuillboxPluginDelegate& delegate = HVQuillboxPluginDelegate::sharedDelegate();
    // Goes through the exchanged sharedPreferences, so this first call is where the plug-in's pane
    // gets added.
    objc::sendFromHost(objc::classHandle(HVQBClassFromString("NSPreferences")),
                       "sharedPreferences");
    HVEverNoteController& controller = HVEverNoteController::sharedController();

    // 10. Fallback settings from the bundle's "Defaults" resource.
    if (auto bundle = pluginBundle()) {
        if (auto path = bundle->pathForResource("Defaults", "plist")) {
            std::string problem;
            // problem collects the read or parse error for the log line.
            const auto bytes = foundation::readFile(*path, &problem);
            const auto defaults =
                bytes ? foundation::parsePropertyList(*bytes, &problem) : std::nullopt;
            // A property list whose root is not a dictionary is logged the same way as a read
            // failure.
            if (defaults && defaults->dictionary()) {
                HVQuillboxSettings::store().registerDefaults(*defaults->dictionary());
            } else {
                foundation::NSLog("Quillbox: could not read the Defaults resource: " + problem);
            }
        }
    }

    // 11. The welcome and the update request, once each, soon after start.
    foundation::RunLoop::main().scheduleTimer(
        2.0, false, [&delegate](foundation::Timer&) { delegate.showWelcome(); });
    foundation::RunLoop::main().scheduleTimer(
        3.5, false, [&delegate](foundation::Timer&) { delegate.checkForUpdate(); });

    // 12. Remember the bundle version seen, writing only when it changed.
    if (auto bundle = pluginBundle()) {
        if (const auto version = bundle->objectForInfoDictionaryKey("CFBundleVersion");
            version.string()) {
            // Comparing first avoids a write when the stored version already matches.
            if (HVQuillboxSettings::quillboxVersion() != *version.string()) {
                HVQuillboxSettings::store().setString(*version.string(), HVQuillboxVersionKey);
            }
        }
    }

    // 13.-15.
    delegate.refreshAuthenticationState();
    // Notes that earlier runs queued for the rate limit go once the account is known.
    controller.updateWithForce(
        true, [&controller] { controller.retryDueNotes(); }, [](const foundation::NSError&) {});
    // Logged only after the whole sequence has run.
    foundation::NSLog("Loaded Bundle Quillbox");
}
