// Linking an account the way a user does it, on the real host stand-in with
// the bundle loaded: the preferences page's switch, the sign-in through the
// service's callback URL and the host's URL handler, then the sync. A process
// starts a host once, so each scenario runs in a child process.

#include "HostHarness.h"
#include "mail/MailHost.h"

#include "ChildProcess.h"
#include "LocalNoteService.h"
#include "TempDir.h"

#include "appkit/Controls.h"
#include "evernote/NoteServiceBackend.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "foundation/Workspace.h"
#include "objc/Runtime.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using objc::Id;
using objc::Value;

namespace {

struct Host {
    std::shared_ptr<evernote::LocalNoteService> service;
    Id module;
    Id linkSwitch;
    // A reference to appkit's process-wide alert history, so it sees every alert the plug-in
    // shows; run clears it before the scenario, which makes the counts in the tests start from
    // zero.
    std::vector<appkit::NSAlert>& alerts = appkit::NSAlert::history();

    // Opens the plug-in's page in the preferences window.
    void showPage() {
        const Value preferences =
            objc::send(objc::classHandle(objc::lookUpClass("NSPreferences")), "sharedPreferences");
        objc::send(preferences.object(), "showPreferencesPanelForOwner:", Value(module));
        // The switch is fetched again on every showing, through key-value coding on the module, so
        // it follows a page that was rebuilt; the first test asserts it is not null before using
        // it.
        linkSwitch = objc::valueForKey(module, "linkSwitch").object();
    }
    // Presses and releases the switch as a user would, then gives the main run loop one second so
    // that the whole chain it sets off has run before the caller asserts: the sign-in, the
    // callback URL through the host's handler and the sync.
    void click() {
        objc::send(linkSwitch, "mouseDown:", Value());
        objc::send(linkSwitch, "mouseUp:", Value());
        foundation::RunLoop::main().runFor(1.0);
    }
    bool on() { return objc::send(linkSwitch, "isOn").boolValue(); }
    bool enabled() { return objc::send(linkSwitch, "isEnabled").boolValue(); }
    // The module's own state, read apart from the switch's position, because the tests check that
    // the two agree.
    bool linked() { return objc::send(module, "linked").boolValue(); }
};

// Runs the scenario in a child with a started host, the plug-in loaded and
// the start-up timers run; its failures become the exit code.
void run(const std::function<void(Host&)>& scenario) {
    // The home folder is made in the parent and so outlives the child, which keeps the service's
    // database and the settings under it.
    testsupport::TempDir home;
    testsupport::expectPassesInChild([&] {
        Host host;
        // The service is opened before boot so that the factory given to the harness hands back
        // this same instance and ignores its string argument; the scenario then steers that
        // instance's authorization.
        host.service = evernote::LocalNoteService::open(home / "notes.sqlite", nullptr);
        const auto booted =
            harness::boot({.host = {.osMinorVersion = 10},
                           .bundleFolders = {QUILLBOX_BUILD_BUNDLES},
                           .home = home.path(),
                           .alertsAnswered = true,
                           .service = [&host](std::string*) { return host.service; }});
        // Exactly one bundle, the plug-in, must have loaded.
        EXPECT_EQ(booted.loaded, std::vector<std::string>{"Quillbox"});
        host.module = objc::send(objc::classHandle(objc::lookUpClass("HVQuillboxPreferenceModule")),
                                 "sharedInstance")
                          .object();
        // Alerts raised during boot are dropped, so the scenario counts only its own.
        host.alerts.clear();
        scenario(host);
    });
}

} // namespace

TEST(SignIn, TheSwitchLinksThroughTheCallbackURLThenSyncsAndUnlinksAtOnce) {
    run([](Host& host) {
        host.showPage();
        ASSERT_TRUE(host.linkSwitch);
        EXPECT_FALSE(host.on());
        EXPECT_TRUE(host.enabled());
        EXPECT_EQ(objc::valueForKey(host.linkSwitch, "title").stringValue(), "Link Evernote");

        // The capture starts just before the click, so the check below covers only how the
        // callback URL was dispatched.
        foundation::LogCapture log;
        host.click();
        EXPECT_TRUE(host.linked());
        EXPECT_TRUE(host.on());
        EXPECT_TRUE(host.enabled());
        EXPECT_TRUE(host.alerts.empty());
        EXPECT_FALSE(log.contains("MailApp: no handler")) << "the plug-in took its callback";
        // Notebook data in the defaults is the sign of the sync forced after linking; a count of
        // zero or more stored afterwards passes the next check.
        EXPECT_TRUE(foundation::UserDefaults::standard().dataForKey("HVQuillboxNotebooks"))
            << "the forced sync ran";
        EXPECT_GT(foundation::UserDefaults::standard().integerForKey("HVQuillboxLastUpdateCount"),
                  -1);

        // Shown again while linked: on, and nothing asked of the service.
        host.service->setAuthorization(evernote::AuthorizationMode::Refuse);
        host.showPage();
        EXPECT_TRUE(host.on());
        EXPECT_TRUE(host.linked());

        // Unlinking asks nothing.
        host.click();
        EXPECT_FALSE(host.linked());
        EXPECT_FALSE(host.on());
        EXPECT_TRUE(host.enabled());
        EXPECT_TRUE(host.alerts.empty());
    });
}

TEST(SignIn, ARefusedSignInShowsOneAlertAndLeavesTheSwitchOffAndEnabled) {
    run([](Host& host) {
        host.service->setAuthorization(evernote::AuthorizationMode::Refuse,
                                       std::string("Your account is suspended"));
        host.showPage();
        host.click();
        // The refusal must give exactly one alert, with the service's own words after the fixed
        // lead-in.
        ASSERT_EQ(host.alerts.size(), 1u);
        EXPECT_EQ(host.alerts[0].messageText, "Linking to Evernote failed");
        EXPECT_EQ(host.alerts[0].informativeText,
                  "The following error occured during linking: Your account is suspended");
        EXPECT_FALSE(host.linked());
        EXPECT_FALSE(host.on());
        EXPECT_TRUE(host.enabled());

        // Without words of the service's own: the sentence for its code, not the code.
        host.service->setAuthorization(evernote::AuthorizationMode::Refuse);
        host.click();
        ASSERT_EQ(host.alerts.size(), 2u);
        EXPECT_EQ(host.alerts[1].informativeText,
                  "The following error occured during linking: You are not permitted to perform "
                  "the requested action.");

        // A cancelled sign-in adds no alert to the two already shown and leaves the switch off and
        // usable.
        host.service->setAuthorization(evernote::AuthorizationMode::Cancel);
        host.click();
        EXPECT_EQ(host.alerts.size(), 2u) << "a cancelled sign-in is silent";
        EXPECT_FALSE(host.on());
        EXPECT_TRUE(host.enabled());
    });
}

TEST(SignIn, OtherURLsGoToTheClientAndTheMenuItemsAreInPlace) {
    run([](Host&) {
        auto& workspace = foundation::Workspace::shared();
        foundation::LogCapture log;
        // The scheme is compared exactly: this one is not the plug-in's.
        workspace.setDefaultHandlerForURLScheme("EN-MXQPLVTA", mail::kMailBundleIdentifier);
        // openURL still reports success; the host's log line below shows that the URL reached the
        // host with no handler, not the plug-in.
        EXPECT_TRUE(workspace.openURL(*foundation::URL::fromString("EN-MXQPLVTA://x")));
        workspace.setDefaultHandlerForURLScheme("mailto", mail::kMailBundleIdentifier);
        EXPECT_TRUE(workspace.openURL(*foundation::URL::fromString("mailto:ann@example.org")));
        EXPECT_TRUE(log.contains("MailApp: no handler for URL mailto:ann@example.org"));
        EXPECT_TRUE(log.contains("MailApp: no handler for URL EN-MXQPLVTA://x"));

        // The plug-in's items are expected as the last three of the sixth main-menu submenu: a
        // separator, then the quick note and the full note entries.
        const auto& menu = appkit::NSApplication::sharedApplication().mainMenu->items.at(5);
        const auto& items = menu->submenu->items;
        ASSERT_GE(items.size(), 3u);
        EXPECT_TRUE(items[items.size() - 3]->separator);
        const auto quick = items[items.size() - 2];
        const auto full = items[items.size() - 1];
        EXPECT_EQ(quick->title, "Create quick note");
        EXPECT_EQ(quick->tag, 4121);
        EXPECT_EQ(quick->keyEquivalent, "B");
        // The modifier masks are compared as raw values.
        EXPECT_EQ(quick->keyEquivalentModifierMask, 0x120000u);
        EXPECT_EQ(full->title, "Create note");
        EXPECT_EQ(full->tag, 4122);
        EXPECT_EQ(full->keyEquivalentModifierMask, 0x1a0000u);
        EXPECT_EQ(full->action.name, "createNote:");
        // The target is held weakly; locking it must give the host's application object.
        EXPECT_EQ(full->target.lock(), mail::MailHost::shared().application());
    });
}
