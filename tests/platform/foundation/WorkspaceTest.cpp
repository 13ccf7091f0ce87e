/*
 * Tests the shared Workspace singleton: routing URLs by scheme to the receiver of the application
 * registered for it, and finding and launching applications by bundle identifier. The fixture
 * resets the singleton before and after every test, since its state outlives each test, and turns
 * the desktop opener off so a URL with no handler returns false.
 */
#include "foundation/Workspace.h"

#include <gtest/gtest.h>

using namespace foundation;

namespace {
struct WorkspaceFixture : testing::Test {
    Workspace& ws = Workspace::shared();
    void SetUp() override {
        ws.reset();
        // With the desktop opener off, an unhandled URL reports failure instead of being passed
        // on.
        ws.setUsesDesktopOpener(false);
    }
    void TearDown() override { ws.reset(); }
};
} // namespace

TEST_F(WorkspaceFixture, RoutesARegisteredSchemeToItsApplicationsReceiver) {
    std::vector<std::string> received;
    ws.setDefaultHandlerForURLScheme("en-mxqplvta", "com.apple.mail");
    ws.setURLReceiver("com.apple.mail",
                      [&](const URL& url) { received.push_back(url.absoluteString()); });

    EXPECT_TRUE(ws.openURL(*URL::fromString("en-mxqplvta://callback?oauth_token=t")));
    // The scheme matches regardless of case, but the receiver gets the URL exactly as given.
    EXPECT_TRUE(ws.openURL(*URL::fromString("EN-MXQPLVTA://x"))) << "system schemes ignore case";
    EXPECT_FALSE(ws.openURL(*URL::fromString("evernote:///view/1/s1/g/g/")))
        << "no handler and no desktop opener";
    EXPECT_EQ(received, (std::vector<std::string>{"en-mxqplvta://callback?oauth_token=t",
                                                  "EN-MXQPLVTA://x"}));
    // The failed URL is recorded too, making three.
    EXPECT_EQ(ws.openedURLs().size(), 3u) << "every URL is recorded";
    // Handler lookup is case-insensitive as well.
    EXPECT_EQ(ws.defaultHandlerForURLScheme("En-MxqPlvta"), "com.apple.mail");
}

TEST_F(WorkspaceFixture, FindsAndLaunchesApplicationsByBundleIdentifier) {
    // Before registration, neither lookup nor launch succeeds.
    EXPECT_FALSE(ws.pathForApplication("com.evernote.Evernote"));
    EXPECT_FALSE(ws.launchApplication("com.evernote.Evernote"));
    ws.registerApplication("com.evernote.Evernote", "/opt/notes/Notes.app");
    EXPECT_EQ(ws.pathForApplication("com.evernote.Evernote"), fs::path("/opt/notes/Notes.app"));
    EXPECT_TRUE(ws.launchApplication("com.evernote.Evernote"));
    // Each launch is recorded by bundle identifier.
    EXPECT_EQ(ws.launchedApplications(), (std::vector<std::string>{"com.evernote.Evernote"}));
}
