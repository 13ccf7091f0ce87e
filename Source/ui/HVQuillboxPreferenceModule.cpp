/*
 * Drives the plug-in's page in the mail client's preferences window. The host reaches it through
 * the runtime class that registerClass bridges, gets the single module from sharedInstance, and
 * loads its view from the interface file on the first request. willBeDisplayed runs each time the
 * page shows: it binds the shortcut recorders, sets labels and refreshes the link switch. The link
 * flag itself lives in the plug-in delegate, which the module reads and writes while keeping the
 * switch in step with the session. Flipping the switch signs out at once, or starts an
 * asynchronous sign-in whose callback settles the switch.
 */
#include "HVQuillboxPreferenceModule.h"

#include "HVEverNoteController.h"
#include "HVQuillboxAlerts.h"
#include "HVQuillboxConfiguration.h"
#include "HVQuillboxLocalization.h"
#include "HVQuillboxNibLocalization.h"
#include "HVQuillboxPluginDelegate.h"
#include "HVQuillboxRuntime.h"

#include "appkit/AppKit.h"
#include "appkit/InterfaceLoader.h"
#include "evernote/EvernoteSession.h"
#include "foundation/Log.h"
#include "foundation/Workspace.h"
#include "objc/Bridge.h"

#include <mutex>

namespace {

// The toolkit's shared user-defaults controller, the object the recorders
// bind to.
objc::Value sharedUserDefaultsController() {
    // Made on first use and kept for the process, so every call hands out the same controller.
    static const objc::Id controller =
        objc::createInstance(objc::lookUpClass("NSUserDefaultsController"));
    return controller;
}

// The preferences window: the parent of the sign-in sheet.
objc::Id preferencesWindow() {
    // The class is looked up by name and asked only when it answers the selector, so a host
    // without it yields no parent window.
    objc::Class* preferences = HVQBClassFromString("NSPreferences");
    if (!preferences ||
        !objc::respondsToSelector(objc::classHandle(preferences), "quillboxSharedPreferences")) {
        return nullptr;
    }
    const objc::Value shared =
        objc::send(objc::classHandle(preferences), "quillboxSharedPreferences");
    // A nil shared instance also yields no parent window.
    return shared.object() ? objc::send(shared.object(), "quillboxPreferenceWindow").object()
                           : nullptr;
}

} // namespace

HVQuillboxPreferenceModule::HVQuillboxPreferenceModule(objc::Class* isa)
    : Object(isa) {
    if (const auto bundle = HVQBPluginBundle()) {
        prefIcon = appkit::NSImage::imageNamed("prefIcon", *bundle);
    }
    // The refresher goes through sharedInstance, not this object, so the delegate's later
    // refreshes reach the module the host uses.
    HVQuillboxPluginDelegate::sharedDelegate().setAuthenticationRefresher(
        [] { sharedInstance()->refreshAuthenticationState(); });
    // Seeds the delegate's link flag from the session before the page is ever shown.
    setLinked(evernote::EvernoteSession::sharedSession().isAuthenticated());
}

std::shared_ptr<HVQuillboxPreferenceModule> HVQuillboxPreferenceModule::sharedInstance() {
    // registerClass must run before objc::make can instantiate kClassName; the static then fixes
    // one module for the process.
    registerClass();
    static const auto shared = objc::make<HVQuillboxPreferenceModule>(kClassName);
    return shared;
}

bool HVQuillboxPreferenceModule::linked() const {
    return HVQuillboxPluginDelegate::sharedDelegate().linked();
}

void HVQuillboxPreferenceModule::setLinked(bool isLinked) {
    HVQuillboxPluginDelegate::sharedDelegate().setLinked(isLinked);
}

std::string HVQuillboxPreferenceModule::pluginVersion() const {
    const auto bundle = HVQBPluginBundle();
    // Without a bundle the version is empty. Otherwise a short version of 2.1 and a build of 340
    // give "2.1 (340)".
    if (!bundle) {
        return {};
    }
    return bundle->objectForInfoDictionaryKey("CFBundleShortVersionString").stringValue() + " (" +
           bundle->objectForInfoDictionaryKey("CFBundleVersion").stringValue() + ")";
}

std::shared_ptr<appkit::NSView>
HVQuillboxPreferenceModule::viewForPreferenceNamed(const std::string&) {
    // Later calls return the cached page.
    if (view) {
        return view;
    }
    const auto bundle = HVQBPluginBundle();
    if (!bundle) {
        foundation::NSLog("Quillbox: the preferences page cannot be loaded without its bundle");
        return nullptr;
    }
    // The interface file connects its outlets to this module as its owner, which may set view
    // directly; the first top-level object is used only when it did not.
    const auto objects = HVQBLoadInterface(preferencesNibName(), shared_from_this());
    if (!objects) {
        foundation::NSLog("Quillbox: could not load the preferences page");
        return nullptr;
    }
    if (!view && !objects->empty()) {
        // If the first object is not a view, view stays null and the next call loads the file
        // again.
        view = std::dynamic_pointer_cast<appkit::NSView>(objects->front());
    }
    return view;
}

void HVQuillboxPreferenceModule::willBeDisplayed() {
    const objc::Value controller = sharedUserDefaultsController();
    // The recorders are held weakly; a recorder already gone is skipped.
    if (auto control = noteShortcutControl.lock()) {
        // Binding to "values." keys makes each recorded shortcut write straight into the user
        // defaults under HVQBNoteShortcut and HVQBQuickNoteShortcut.
        control->bind("value", controller, "values.HVQBNoteShortcut");
    }
    if (auto control = quickNoteShortcutControl.lock()) {
        control->bind("value", controller, "values.HVQBQuickNoteShortcut");
    }
    if (websiteButton) {
        websiteButton->title = HVQBLocalizedString("About Quillbox");
        // The width is estimated from the title's length: 12 points plus 7 per character, so a
        // 14-character title gets 12 + 98 = 110 points.
        websiteButton->frame.width = 12.0 + 7.0 * static_cast<double>(websiteButton->title.size());
    }
    if (linkSwitch) {
        linkSwitch->title = HVQBLocalizedString("Link Evernote");
    }
    if (versionLabel) {
        versionLabel->stringValue = pluginVersion();
    }
    refreshAuthenticationState();
}

void HVQuillboxPreferenceModule::refreshAuthenticationState() {
    // The session decides. Its state is copied into the delegate's flag, then the switch is
    // re-enabled (a sign-in disables it) and set from that flag.
    setLinked(evernote::EvernoteSession::sharedSession().isAuthenticated());
    if (linkSwitch) {
        linkSwitch->setEnabled(true);
        linkSwitch->setOn(linked());
    }
}

void HVQuillboxPreferenceModule::linkToEvernote(const objc::Value&) {
    auto& session = evernote::EvernoteSession::sharedSession();
    // Already signed in: the flip means unlink, and that completes synchronously.
    if (session.isAuthenticated()) {
        session.logout();
        if (linkSwitch) {
            linkSwitch->setEnabled(true);
            linkSwitch->setOn(false);
        }
        setLinked(false);
        return;
    }
    if (linkSwitch) {
        // While sign-in runs, the switch shows on but is disabled, so it cannot be flipped again
        // in the middle.
        linkSwitch->setEnabled(false);
        linkSwitch->setOn(true);
    }
    // The callback captures a strong reference, so the module stays alive until sign-in ends.
    auto self = std::static_pointer_cast<HVQuillboxPreferenceModule>(shared_from_this());
    session.authenticateWithWindow(
        preferencesWindow(), [self](const std::optional<foundation::NSError>& error) {
            auto& session = evernote::EvernoteSession::sharedSession();
            if (error) {
                // The service's own words when it gave some, else the
                // sentence for its code (never the code's name).
                const objc::Value reason =
                    error->userInfoValue(foundation::NSLocalizedFailureReasonErrorKey);
                const auto mapped = HVEverNoteController::errorFromError(error);
                const std::string said = reason.string() ? *reason.string()
                                         : mapped        ? mapped->localizedDescription()
                                                         : std::string();
                const std::string text = HVQBFormat(
                    HVQBLocalizedString("The following error occured during linking: %@"), {said});
                HVQBRunAlertPanel(HVQBLocalizedString("Linking to Evernote failed"), text,
                                  HVQBLocalizedString("OK"), std::nullopt, std::nullopt);
            } else if (session.isAuthenticated()) {
                if (self->linkSwitch) {
                    self->linkSwitch->setEnabled(true);
                    self->linkSwitch->setOn(true);
                }
                self->setLinked(true);
                // A new link forces an update of the account data; both of its callbacks are left
                // empty.
                HVEverNoteController::sharedController().updateWithForce(true, nullptr, nullptr);
                return;
            }
            // Reached after an error and after a sign-in that ended unauthenticated; both cases
            // reset to unlinked with the switch off.
            session.logout();
            if (self->linkSwitch) {
                self->linkSwitch->setEnabled(true);
                self->linkSwitch->setOn(false);
            }
            self->setLinked(false);
        });
}

void HVQuillboxPreferenceModule::gotoWebsite(const objc::Value&) {
    foundation::Workspace::shared().openURL(*foundation::URL::fromString(HVQuillboxProductPageURL));
}

void HVQuillboxPreferenceModule::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The switch and recorder classes are registered first, because the interface file
        // instantiates them.
        TGSwitch::registerClass();
        SRRecorderControl::registerClass();
        // A bare NSUserDefaultsController is bridged only when the runtime lacks one, so the
        // lookup in sharedUserDefaultsController finds a class once this has run.
        if (!objc::lookUpClass("NSUserDefaultsController")) {
            objc::bridge<objc::Object>("NSUserDefaultsController");
        }
        using Module = HVQuillboxPreferenceModule;
        // The module subclasses the host's NSPreferencesModule when it exists and NSObject
        // otherwise, so it registers either way.
        objc::bridge<Module>(kClassName, objc::lookUpClass("NSPreferencesModule")
                                             ? "NSPreferencesModule"
                                             : "NSObject")
            .classMethod("sharedInstance", [](objc::Class*) { return sharedInstance(); })
            .property("prefIcon", &Module::prefIcon)
            .property("linkSwitch", &Module::linkSwitch)
            .property("websiteButton", &Module::websiteButton)
            .weak("noteShortcutControl", &Module::noteShortcutControl)
            .weak("quickNoteShortcutControl", &Module::quickNoteShortcutControl)
            .property("versionLabel", &Module::versionLabel)
            .property("view", &Module::view)
            .method("linked", &Module::linked)
            .method("setLinked:", &Module::setLinked)
            .method("pluginVersion", &Module::pluginVersion)
            .method("preferencesNibName", [](Module&) { return preferencesNibName(); })
            .method("viewForPreferenceNamed:", &Module::viewForPreferenceNamed)
            .method("willBeDisplayed", &Module::willBeDisplayed)
            .method("refreshAuthenticationState", &Module::refreshAuthenticationState)
            .method("linkToEvernote:", &Module::linkToEvernote)
            .method("gotoWebsite:", &Module::gotoWebsite)
            .method("preferencesWindowShouldClose", [](Module&) { return true; })
            .method("isResizable", [](Module&) { return false; })
            .method("imageForPreferenceNamed:",
                    [](Module& self, const objc::Value&) { return self.prefIcon; });
    });
}
