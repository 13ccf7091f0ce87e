// The plug-in's start-up against the real host stand-in, with the bundle
// loaded by dlopen. A process starts a host once, so every scenario runs in a
// child process of its own.

#include "HostHarness.h"
#include "mail/MailHost.h"

#include "ChildProcess.h"
#include "TempDir.h"

#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "objc/Runtime.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using objc::Id;
using objc::Value;

namespace {

// beforeLoading is handed to the harness as afterHostStart, so it runs once the host is up but
// before the bundle loads, and can capture the host's implementations or prepare its state;
// afterLoading gets the log capture opened at the child's start.
struct Scenario {
    mail::HostOptions options;
    // Both steps default to doing nothing, so a scenario sets only the ones it needs.
    std::function<void()> beforeLoading = [] {};
    std::function<void(foundation::LogCapture&)> afterLoading = [](foundation::LogCapture&) {};
};

// Runs the scenario in a child process; its failures become the exit code.
void run(const Scenario& scenario) {
    testsupport::TempDir home;
    testsupport::expectPassesInChild([&] {
        // Opened before boot, so it holds the start-up lines such as "Loaded Bundle Quillbox".
        foundation::LogCapture log;
        const auto booted = harness::boot({.host = scenario.options,
                                           .bundleFolders = {QUILLBOX_BUILD_BUNDLES},
                                           .settle = false,
                                           .afterHostStart = scenario.beforeLoading,
                                           .home = home.path()});
        EXPECT_EQ(booted.loaded, std::vector<std::string>{"Quillbox"});
        scenario.afterLoading(log);
    });
}

// Turns a base class name into the one the host uses; with classPrefix "MF", "MailApp" itself does
// not exist, yet lookups made through this still find the host's class.
std::string hostName(const std::string& base) {
    return mail::MailHost::shared().className(base);
}

// Whether the host's selector now runs the plug-in's body: after an exchange
// the replacement selector holds the host's original implementation.
bool exchanged(const std::string& cls, const char* selector, const char* replacement,
               const std::shared_ptr<const objc::Imp>& original, bool classMethod = false) {
    objc::Class* c = objc::lookUpClass(hostName(cls));
    objc::Method* host =
        classMethod ? objc::classMethod(c, selector) : objc::instanceMethod(c, selector);
    objc::Method* plugin =
        classMethod ? objc::classMethod(c, replacement) : objc::instanceMethod(c, replacement);
    // All four conditions must hold. Example: before loading, flagImages held implementation A,
    // captured as original; after the exchange flagImages_Quillbox holds A and flagImages holds
    // the plug-in's body, so the check is true. A selector left unswapped still holds A and fails.
    return host && plugin && plugin->imp == original && host->imp != original;
}

std::shared_ptr<const objc::Imp> impOf(const std::string& cls, const char* selector) {
    objc::Method* m = objc::instanceMethod(objc::lookUpClass(hostName(cls)), selector);
    // Null when the class has no such instance method; a null original then makes exchanged fail.
    return m ? m->imp : nullptr;
}

// Reads the toolbar of the private preferences panel and returns its item identifiers in order, so
// the tests can count the pane and check where it sits.
std::vector<std::string> preferencesToolbarItems() {
    const Value preferences =
        objc::send(objc::classHandle(objc::lookUpClass("NSPreferences")), "sharedPreferences");
    const Id window = objc::valueForKey(preferences.object(), "_preferencesPanel").object();
    const Value items = objc::send(objc::send(window, "toolbar").object(), "items");
    std::vector<std::string> names;
    for (const Value& item : *items.array()) {
        names.push_back(objc::send(item.object(), "itemIdentifier").stringValue());
    }
    return names;
}

} // namespace

TEST(StartUp, OnMinorTenTheListProxyIsHookedAndEverythingRunsOnce) {
    // The slot is shared through a pointer because both lambdas capture by copy: beforeLoading
    // writes the host's original into it and afterLoading reads it back in the same child.
    auto proxyOriginal = std::make_shared<std::shared_ptr<const objc::Imp>>();
    run({.options = {.osMinorVersion = 10},
         .beforeLoading = [=] { *proxyOriginal = impOf("MessageListObjectProxy", "flagImages"); },
         .afterLoading =
             [=](foundation::LogCapture& log) {
                 objc::Class* principal = objc::lookUpClass("HVQuillboxBundle");
                 EXPECT_EQ(objc::superclassOf(principal), objc::lookUpClass("MVMailBundle"))
                     << "re-parented";
                 EXPECT_EQ(mail::MailHost::shared().registeredBundles(),
                           std::vector<std::string>{"HVQuillboxBundle"});
                 EXPECT_TRUE(exchanged("MessageListObjectProxy", "flagImages",
                                       "flagImages_Quillbox", *proxyOriginal));
                 // On minor ten only the list proxy is hooked; the replacements for the cell and
                 // the header are not even added.
                 EXPECT_FALSE(objc::instanceMethod(objc::lookUpClass("RichTableCellView"),
                                                   "setObjectValue_Quillbox:"));
                 EXPECT_FALSE(objc::instanceMethod(objc::lookUpClass("HeaderViewController"),
                                                   "setRepresentedObject_Quillbox:"));
                 // The menu validation replacement is present here and on minor eight as well.
                 EXPECT_TRUE(objc::instanceMethod(objc::lookUpClass("MailApp"),
                                                  "validateMenuItem_Quillbox:"));
                 EXPECT_EQ(
                     objc::send(objc::classHandle(principal), "preferencesPanelName").stringValue(),
                     "Quillbox");

                 // The pane is in the preferences toolbar once, however often it is asked for.
                 objc::send(objc::classHandle(objc::lookUpClass("NSPreferences")),
                            "sharedPreferences");
                 const auto items = preferencesToolbarItems();
                 EXPECT_EQ(std::count(items.begin(), items.end(), "Quillbox"), 1);
                 EXPECT_EQ(items.back(), "Quillbox") << "inserted at the end";

                 // A second initialize does nothing.
                 objc::send(objc::classHandle(principal), "initialize");
                 EXPECT_EQ(mail::MailHost::shared().registeredBundles().size(), 1u);
                 const auto lines = log.lines();
                 // One load line over both initializations shows the second one did nothing.
                 EXPECT_EQ(std::count(lines.begin(), lines.end(), "Loaded Bundle Quillbox"), 1);
                 EXPECT_FALSE(log.contains("WARNING: Could not find a class"));
                 // The stored version now matches the build's version.
                 EXPECT_EQ(foundation::UserDefaults::standard().stringForKey("HVQuillboxVersion"),
                           QUILLBOX_VERSION);
                 EXPECT_TRUE(
                     foundation::UserDefaults::standard().boolForKey("HVQBAlwaysAddEmailHeaders"))
                     << "the bundle's Defaults are registered";
             }});
}

TEST(StartUp, OnMinorNineTheCellAndHeaderAreHookedInstead) {
    auto cellOriginal = std::make_shared<std::shared_ptr<const objc::Imp>>();
    auto headerOriginal = std::make_shared<std::shared_ptr<const objc::Imp>>();
    run({.options = {.osMinorVersion = 9},
         .beforeLoading =
             [=] {
                 *cellOriginal = impOf("RichTableCellView", "setObjectValue:");
                 *headerOriginal = impOf("HeaderViewController", "setRepresentedObject:");
             },
         .afterLoading =
             [=](foundation::LogCapture&) {
                 EXPECT_TRUE(exchanged("RichTableCellView", "setObjectValue:",
                                       "setObjectValue_Quillbox:", *cellOriginal));
                 EXPECT_TRUE(exchanged("HeaderViewController", "setRepresentedObject:",
                                       "setRepresentedObject_Quillbox:", *headerOriginal));
                 EXPECT_FALSE(objc::instanceMethod(objc::lookUpClass("MessageListObjectProxy"),
                                                   "flagImages_Quillbox"));
             }});
}

TEST(StartUp, OnMinorEightNoneOfTheThreeIsHooked) {
    run({.options = {.osMinorVersion = 8}, .afterLoading = [](foundation::LogCapture&) {
             EXPECT_FALSE(objc::instanceMethod(objc::lookUpClass("RichTableCellView"),
                                               "setObjectValue_Quillbox:"));
             EXPECT_FALSE(objc::instanceMethod(objc::lookUpClass("HeaderViewController"),
                                               "setRepresentedObject_Quillbox:"));
             EXPECT_FALSE(objc::instanceMethod(objc::lookUpClass("MessageListObjectProxy"),
                                               "flagImages_Quillbox"));
             EXPECT_TRUE(
                 objc::instanceMethod(objc::lookUpClass("MailApp"), "validateMenuItem_Quillbox:"));
         }});
}

TEST(StartUp, PrefixedHostClassesAreFoundAndHooked) {
    auto original = std::make_shared<std::shared_ptr<const objc::Imp>>();
    run({.options = {.osMinorVersion = 10, .classPrefix = "MF"},
         .beforeLoading = [=] { *original = impOf("MailApp", "validateMenuItem:"); },
         .afterLoading =
             [=](foundation::LogCapture& log) {
                 // The prefixed host has no plain MailApp class, so only the name mapping in
                 // exchanged finds it.
                 EXPECT_EQ(objc::lookUpClass("MailApp"), nullptr);
                 EXPECT_TRUE(exchanged(
                     "MailApp", "validateMenuItem:", "validateMenuItem_Quillbox:", *original));
                 EXPECT_FALSE(log.contains("WARNING: Could not find a class"));
             }});
}

// The host already has a method under the replacement's name; the plug-in exchanges that one in
// instead of copying its own over it.
TEST(StartUp, AHostMethodIsNotReplacedByCopying) {
    auto hostOwn = std::make_shared<std::shared_ptr<const objc::Imp>>();
    run({.options = {.osMinorVersion = 10},
         .beforeLoading =
             [=] {
                 objc::Class* mailApp = objc::lookUpClass("MailApp");
                 objc::addMethod(mailApp, "applicationDidBecomeActive_Quillbox:",
                                 [](const Id&, std::string_view, std::span<const Value>) {
                                     return Value("host's own");
                                 });
                 *hostOwn =
                     objc::instanceMethod(mailApp, "applicationDidBecomeActive_Quillbox:")->imp;
             },
         .afterLoading =
             [=](foundation::LogCapture&) {
                 // The exchange swapped the host's own method in; the donor's was dropped.
                 objc::Class* mailApp = objc::lookUpClass("MailApp");
                 EXPECT_EQ(objc::instanceMethod(mailApp, "applicationDidBecomeActive:")->imp,
                           *hostOwn);
             }});
}

TEST(StartUp, APanePresentAlreadyIsNotInsertedAgain) {
    run({.options = {.osMinorVersion = 10},
         .beforeLoading =
             [] {
                 const Value preferences = objc::send(
                     objc::classHandle(objc::lookUpClass("NSPreferences")), "sharedPreferences");
                 const Id window =
                     objc::valueForKey(preferences.object(), "_preferencesPanel").object();
                 // The pane is put first before loading, so a later insert by the plug-in would
                 // show up as a second entry or a change of position.
                 objc::send(objc::send(window, "toolbar").object(),
                            "insertItemWithItemIdentifier:atIndex:", "Quillbox",
                            static_cast<std::int64_t>(0));
             },
         .afterLoading =
             [](foundation::LogCapture&) {
                 const auto items = preferencesToolbarItems();
                 EXPECT_EQ(std::count(items.begin(), items.end(), "Quillbox"), 1);
                 EXPECT_EQ(items.front(), "Quillbox");
             }});
}

TEST(StartUp, TheStoredVersionIsRewrittenOnlyWhenItDiffers) {
    // This run only checks that start-up passes when the version is already stored; the file check
    // below needs its own settings path.
    run({.options = {.osMinorVersion = 10},
         .beforeLoading =
             [] {
                 foundation::UserDefaults::standard().setString(QUILLBOX_VERSION,
                                                                "HVQuillboxVersion");
             },
         .afterLoading = [](foundation::LogCapture&) {}});
    // Observed through the file: an unchanged version writes nothing.
    testsupport::TempDir home;
    // A child is forked by hand because the check needs to know the settings file's path and to
    // look at it on both sides of start-up.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Points the defaults at a file in this temporary home so it can be stat'ed; the version
        // is written before the first stat, so that write is not counted.
        foundation::UserDefaults::resetStandard(home / "prefs.plist");
        foundation::UserDefaults::standard().setString(QUILLBOX_VERSION, "HVQuillboxVersion");
        struct stat before {};
        // Compared by inode: a settings write that puts a new file in place changes it, so an
        // equal inode before and after start-up means nothing was written.
        stat((home / "prefs.plist").c_str(), &before);
        foundation::RunLoop::main().setClock(std::make_shared<foundation::VirtualClock>());
        mail::MailHost::shared().start({.osMinorVersion = 10});
        mail::MailHost::shared().loadBundlesIn(QUILLBOX_BUILD_BUNDLES);
        struct stat after {};
        stat((home / "prefs.plist").c_str(), &after);
        // _exit ends the child without running atexit handlers, and the result travels only in its
        // exit status: 0 when the inode is unchanged.
        _exit(before.st_ino == after.st_ino ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The parent passes only on a normal exit with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the settings file was rewritten";
}
