/*
 * Tests for the plug-in delegate's startup alerts, plug-in offers and update requests, run in a
 * scripted environment. The Delegate fixture points the data home and the local Applications
 * folder at a temporary directory. It also resets user defaults, workspace and helper state, fixes
 * the random source and the clock, and installs an alert responder that answers from a queue.
 * Tests drive the shared delegate, then inspect alert history, opened URLs, stored settings and
 * the action files under Library/Mail/MPT. TearDown removes the responder, the plug-in bundle and
 * the environment variables.
 */
#include "HVQuillboxAlerts.h"
#include "HVQuillboxConfiguration.h"
#include "HVQuillboxLocalization.h"
#include "HVQuillboxPluginDelegate.h"
#include "HVQuillboxSettings.h"

#include "TempDir.h"

#include "appkit/Controls.h"
#include "foundation/Log.h"
#include "foundation/PropertyList.h"
#include "foundation/RunLoop.h"
#include "foundation/Workspace.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A fresh data home, the built bundle as the plug-in's own, and a scripted
// user who answers alerts from a list (first button when it runs out).
struct Delegate : testing::Test {
    // Deleted with the fixture; every path the delegate writes to lies under it.
    testsupport::TempDir home;
    // Button codes handed out in order; once the list is empty, every alert gets the first button.
    std::vector<std::int64_t> answers;
    // Copied into each alert's suppression checkbox before it is answered, like a user who ticks
    // the box.
    bool tickSuppression = false;

    void SetUp() override {
        // Set before the delegate runs so its settings and files land in the temporary home; the
        // third argument overwrites any value left by an earlier test.
        setenv("QUILLBOX_HOME", home.path().c_str(), 1);
        setenv("QUILLBOX_LOCAL_APPLICATIONS", (home / "Applications").c_str(), 1);
        foundation::UserDefaults::resetStandard(home / "defaults.plist");
        // A virtual clock keeps timers from firing on their own, so scheduled work runs only when
        // a test calls runPending.
        foundation::RunLoop::main().setClock(std::make_shared<foundation::VirtualClock>());
        // Points the plug-in at the bundle in the build tree, so its resources and strings are the
        // real ones.
        HVQBSetPluginBundle(
            foundation::Bundle::bundleWithPath(QUILLBOX_BUILD_BUNDLES "/Quillbox.mailbundle"));
        ASSERT_TRUE(HVQBPluginBundle());
        foundation::Workspace::shared().reset();
        // Helper state would otherwise carry over within the process; resetting it lets each test
        // start as if on a first run.
        HVMailPluginHelper::resetForTesting();
        // Always returning 1 makes the offer pick the same plug-in on every run.
        HVMailPluginHelper::setRandomSource([] { return 1u; });
        appkit::NSAlert::history().clear();
        // The responder captures this, so TearDown must clear it before the fixture is destroyed.
        appkit::NSAlert::setResponder([this](appkit::NSAlert& alert) {
            alert.suppressionButtonState = tickSuppression;
            if (answers.empty()) {
                return appkit::NSAlertFirstButtonReturn;
            }
            const std::int64_t answer = answers.front();
            // Removes the front entry so answers are used in the order the test listed them.
            answers.erase(answers.begin());
            return answer;
        });
    }
    void TearDown() override {
        appkit::NSAlert::setResponder(nullptr);
        HVQBSetPluginBundle(nullptr);
        unsetenv("QUILLBOX_HOME");
        unsetenv("QUILLBOX_LOCAL_APPLICATIONS");
    }

    // A missing folder is not an error here: the error_code overload yields an end iterator,
    // giving an empty list.
    std::vector<foundation::fs::path> actionFiles() const {
        std::vector<foundation::fs::path> files;
        std::error_code ec;
        for (const auto& entry :
             foundation::fs::directory_iterator(home / "Library/Mail/MPT", ec)) {
            files.push_back(entry.path());
        }
        return files;
    }
    // A process-wide singleton, so its state persists between tests except for what SetUp resets.
    HVQuillboxPluginDelegate& delegate = HVQuillboxPluginDelegate::sharedDelegate();
};

} // namespace

// Two calls stand for two starts. The first shows the welcome and sets its flag whatever the
// answer; the second finds the flag and shows an offer instead; the third shows nothing.
TEST_F(Delegate, TheWelcomeComesOnTheFirstStartAndTheOfferOnLaterOnes) {
    answers = {appkit::NSAlertSecondButtonReturn}; // "Not now"
    delegate.showWelcome();
    ASSERT_EQ(appkit::NSAlert::history().size(), 1u);
    EXPECT_EQ(appkit::NSAlert::history()[0].messageText, "Welcome to Quillbox");
    EXPECT_EQ(appkit::NSAlert::history()[0].buttons, (std::vector<std::string>{"Yes", "Not now"}));
    EXPECT_TRUE(HVQuillboxSettings::boolForKey(QuillboxShowedWelcomeKey)) << "whatever the answer";

    // The next start: no welcome; one of the plug-ins that is not loaded is
    // offered ("Not now", box clear).
    answers = {appkit::NSAlertSecondButtonReturn};
    delegate.showWelcome();
    ASSERT_EQ(appkit::NSAlert::history().size(), 2u);
    const appkit::NSAlert& offer = appkit::NSAlert::history()[1];
    EXPECT_EQ(offer.messageText, "More Plugins from Halvorn");
    EXPECT_NE(offer.informativeText.find("'Reply Later'"), std::string::npos)
        << "the random pick: 1 of 2";
    EXPECT_TRUE(offer.showsSuppressionButton);
    EXPECT_NE(offer.iconName.find("ReplyLaterIcon.png"), std::string::npos);
    // Read from the store directly rather than through boolForKey, to tell a stored false apart
    // from an absent key.
    const objc::Value stored =
        HVQuillboxSettings::store().objectForKey(HalvornDontAskForPluginsKey);
    EXPECT_EQ(stored, objc::Value(false)) << "stored as NO, so the offer may come again";
    EXPECT_TRUE(foundation::Workspace::shared().openedURLs().empty());

    delegate.showWelcome(); // at most once a process
    EXPECT_EQ(appkit::NSAlert::history().size(), 2u);
}

// With the welcome already marked as shown, the default first-button answer accepts the offer and
// the ticked box sets the do-not-ask key. A later check, even after a helper reset, then shows no
// further alert.
TEST_F(Delegate, AnAcceptedOfferOpensThePageAndATickedBoxEndsTheOffers) {
    HVQuillboxSettings::setBool(true, QuillboxShowedWelcomeKey);
    tickSuppression = true;
    delegate.showWelcome();
    ASSERT_EQ(foundation::Workspace::shared().openedURLs().size(), 1u);
    EXPECT_EQ(foundation::Workspace::shared().openedURLs()[0],
              "https://quillbox.example.org/reply-later/");
    EXPECT_TRUE(HVQuillboxSettings::boolForKey(HalvornDontAskForPluginsKey));
    HVMailPluginHelper::resetForTesting();
    HVMailPluginHelper::checkForHalvornPlugins();
    EXPECT_EQ(appkit::NSAlert::history().size(), 1u);
}

TEST_F(Delegate, NoOfferWhenEveryListedPlugInIsLoaded) {
    // In a child: the classes stay defined for the rest of a process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        objc::defineClass("HVLetterboxBundle", objc::rootClass());
        objc::defineClass("HVReplyLaterBundle", objc::rootClass());
        HVMailPluginHelper::checkForHalvornPlugins();
        _exit(appkit::NSAlert::history().empty() ? 0 : 1);
    }
    int status = 0;
    // The test requires both a normal exit and a zero status, so a crash in the child also fails
    // it.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Registering the tool under its identifier makes it findable. The request is then written as a
// property list, and the test reads back its action, plugin path and beta flag.
TEST_F(Delegate, TheUpdateRequestIsAnActionFileForTheTool) {
    foundation::fs::create_directories(home / "Library/Mail");
    foundation::Workspace::shared().registerApplication(std::string(HVQuillboxToolMakerPrefix) +
                                                            "MailPluginTool",
                                                        home / "Tools/MailPluginTool.app");
    HVQuillboxSettings::setBool(true, HVDownloadBetaUpdatesKey);
    delegate.checkForUpdate();
    const auto files = actionFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".mtperform");
    const auto action = foundation::parsePropertyList(*foundation::readFile(files[0]));
    ASSERT_TRUE(action);
    EXPECT_EQ((*action)["action"], objc::Value("-update"));
    EXPECT_EQ((*action)["plugin-path"], objc::Value(HVQBPluginBundle()->bundlePath().string()));
    EXPECT_EQ((*action)["-sparkle-value"]["beta"], objc::Value("1"));
    // A second request must add a file rather than overwrite the first.
    delegate.checkForUpdate();
    EXPECT_EQ(actionFiles().size(), 2u) << "each request under a name of its own";
}

TEST_F(Delegate, AnActionFolderThatCannotBeMadeIsLogged) {
    foundation::Workspace::shared().registerApplication(std::string(HVQuillboxToolMakerPrefix) +
                                                            "MailPluginTool",
                                                        home / "Tools/MailPluginTool.app");
    foundation::LogCapture log;
    delegate.checkForUpdate(); // Library/Mail is missing: parents are not made
    EXPECT_TRUE(log.contains("[HVQuillboxPluginDelegate checkForUpdate] "
                             "Macro(MPTLaunchCommandForBundle): Unable to create the action file"));
    // A failed request leaves no action file behind.
    EXPECT_TRUE(actionFiles().empty());
}

// Three phases. While suppressed, the missing tool gives only a log line. Once unsuppressed, an
// alert waits for the run loop, the first button opens the download page, and the ticked box is
// stored. Finally, a manager app in the local Applications folder with the tool inside it lets the
// request be written.
TEST_F(Delegate, AMissingToolIsToldOnceUnlessSuppressed) {
    foundation::fs::create_directories(home / "Library/Mail");
    HVQuillboxSettings::setBool(true, MPTSuppressMissingMPMAlertKey);
    {
        foundation::LogCapture log;
        delegate.checkForUpdate();
        // The missing-tool report is scheduled on the main run loop and only appears after
        // runPending.
        foundation::RunLoop::main().runPending();
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains("MailPluginTool application wasn't found anywhere"));
        EXPECT_TRUE(appkit::NSAlert::history().empty());
        EXPECT_TRUE(actionFiles().empty());
    }
    HVQuillboxSettings::setBool(false, MPTSuppressMissingMPMAlertKey);
    tickSuppression = true;
    delegate.checkForUpdate();
    EXPECT_TRUE(appkit::NSAlert::history().empty()) << "shown after the timer returns";
    foundation::RunLoop::main().runPending();
    ASSERT_EQ(appkit::NSAlert::history().size(), 1u);
    EXPECT_NE(appkit::NSAlert::history()[0].messageText.find("\u2018Quillbox\u2019"),
              std::string::npos);
    EXPECT_EQ(foundation::Workspace::shared().openedURLs(),
              std::vector<std::string>{HVQuillboxToolDownloadURL});
    EXPECT_TRUE(HVQuillboxSettings::boolForKey(MPTSuppressMissingMPMAlertKey));

    // A manager in the local Applications folder with the tool inside it.
    HVQuillboxSettings::setBool(false, MPTSuppressMissingMPMAlertKey);
    // Only directories are created; the test shows their presence is enough for the tool to be
    // found.
    foundation::fs::create_directories(home /
                                       "Applications/Mail Plugin Manager.app/Contents/Resources/"
                                       "MailPluginTool.app");
    delegate.checkForUpdate();
    EXPECT_EQ(actionFiles().size(), 1u);
}

// HVQBRunAlertPanel maps the first, second and third buttons to 1, 0 and -1, and shows the
// informative text as given, without expanding percent signs or format specifiers.
TEST(AlertPanel, ButtonsAnswerOneZeroMinusOneAndPercentShowsAsItIs) {
    std::vector<std::int64_t> answers = {appkit::NSAlertFirstButtonReturn,
                                         appkit::NSAlertSecondButtonReturn,
                                         appkit::NSAlertThirdButtonReturn};
    appkit::NSAlert::history().clear();
    appkit::NSAlert::setResponder([&](appkit::NSAlert&) {
        const auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });
    for (const int expected : {1, 0, -1}) {
        EXPECT_EQ(HVQBRunAlertPanel("T", "100% sure %@ %d", "OK", "Cancel", "Other"), expected);
    }
    EXPECT_EQ(appkit::NSAlert::history()[0].informativeText, "100% sure %@ %d");
    // Without a fixture, the test must remove the responder itself before the captured vector goes
    // out of scope.
    appkit::NSAlert::setResponder(nullptr);
}
