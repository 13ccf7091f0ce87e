// The web view against the real browser engine. One browser serves the whole
// program (the suite runs as one process), as it serves a host process.

#include "webkit/WebView.h"
#include "webkit/Browser.h"

#include "ChildProcess.h"
#include "TempDir.h"

#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "objc/Bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

// A native object a page may see: "ping" and "count" are for script, the rest is not.
struct Exposed : objc::Object {
    using Object::Object;
    // Counts script calls to ping; secrets counts calls to a method that script must not see, so
    // the tests expect it to stay zero.
    int pings = 0;
    int secrets = 0;
};

void registerExposed() {
    // The static is initialised once per process, so SetUp can call this before every test without
    // bridging the class a second time.
    static const bool registered = [] {
        // The class method answers true for every selector except ping. That leaves ping as the
        // only method script can reach, even though secret and count are bridged.
        objc::bridge<Exposed>("WebViewTestExposed")
            .method("ping", [](Exposed& self) { ++self.pings; })
            .method("secret", [](Exposed& self) { ++self.secrets; })
            .method("count", [](Exposed& self) { return static_cast<std::int64_t>(self.pings); })
            .classMethod("isSelectorExcludedFromWebScript:",
                         [](const objc::Selector& s) { return s.name != "ping"; });
        return true;
    }();
    (void)registered;
}

// Frame-load delegate: exposes the object on every new window.
struct Delegate : objc::Object {
    using Object::Object;
    // Shared with the fixture, so tests read the counters of the same object the page calls.
    std::shared_ptr<Exposed> exposed;
    int cleared = 0;
};

void registerDelegate() {
    static const bool registered = [] {
        objc::bridge<Delegate>("WebViewTestDelegate")
            .method(
                "webView:didClearWindowObject:forFrame:",
                [](Delegate& self, const objc::Value&, const objc::Id& window, const objc::Value&) {
                    // Counts window resets; one page load is expected to give exactly one.
                    ++self.cleared;
                    // Sets Native on the fresh window object through key-value coding, so the page
                    // finds it before its own scripts run.
                    objc::send(window, "setValue:forKey:", objc::Value(self.exposed),
                               objc::Value(std::string("Native")));
                });
        return true;
    }();
    (void)registered;
}

// Each test gets a fresh temporary folder, a 320 by 200 view, and a delegate holding a new Exposed
// object.
struct WebViewTest : testing::Test {
    testsupport::TempDir folder;
    std::shared_ptr<webkit::WebView> view;
    std::shared_ptr<Delegate> delegate;

    void SetUp() override {
        webkit::WebView::registerClass();
        registerExposed();
        registerDelegate();
        view = objc::make<webkit::WebView>(webkit::WebView::kClassName);
        // The screenshot test expects exactly this size back from the image header.
        view->frame = {0, 0, 320, 200};
        delegate = objc::make<Delegate>("WebViewTestDelegate");
        delegate->exposed = objc::make<Exposed>("WebViewTestExposed");
        // Set before any load, so the first window reset already reaches the delegate.
        view->frameLoadDelegate = delegate;
    }

    void write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        // Parent folders are created first because an ofstream opens no missing directories.
        std::ofstream(path) << text;
    }

    // Loads the page from the folder "site" and waits for it.
    void load(const std::string& html) {
        // The base URL is the "site" folder, so relative script sources resolve inside it and
        // anything above it counts as outside.
        ASSERT_TRUE(view->loadHTMLString(html, webkit::fileURLOfPath(folder / "site")));
        // A failed ASSERT here returns from load only, but it still marks the calling test as
        // failed.
        ASSERT_TRUE(view->runUntil([&] { return !view->isLoading(); }, 20));
    }
    std::string eval(const std::string& script) {
        return view->stringByEvaluatingJavaScriptFromString(script);
    }
};

} // namespace

// First in the file: the child must not inherit a running browser.
TEST(Browser, OneThatCannotStartIsAClearErrorNotAHang) {
    // The variable is set inside the child only, so the browser shared by the rest of the suite is
    // never pointed at a program that cannot start.
    testsupport::expectPassesInChild([] {
        // A command that exits at once stands in as a browser that never comes up.
        setenv("QUILLBOX_BROWSER", "/bin/false", 1);
        webkit::WebView::registerClass();
        foundation::LogCapture log;
        auto view = objc::make<webkit::WebView>(webkit::WebView::kClassName);
        EXPECT_FALSE(view->loadHTMLString("<p>x</p>", "/tmp"));
        // rfind with position 0 checks that the error text starts with this phrase.
        EXPECT_EQ(view->loadError().rfind("/bin/false did not start", 0), 0u) << view->loadError();
        // On failure, the streamed lambda prints every captured log line.
        EXPECT_TRUE(log.contains("the web view has no browser: /bin/false did not start")) << [&] {
            std::string lines;
            for (const auto& line : log.lines()) {
                lines += line + "\n";
            }
            return lines;
        }();
        // Without a browser, evaluation answers an empty string and the screenshot an empty
        // optional, and neither blocks.
        EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("1"), "");
        EXPECT_FALSE(view->screenshotPNG());
    });
}

TEST_F(WebViewTest, ScriptSeesExactlyTheExposedMethodsAndNothingElse) {
    // This inline script runs during the load and records the type and enumerable keys of Native
    // at that moment.
    load("<script>window.early = typeof Native + ':' + Object.keys(Native).join();</script>");
    EXPECT_EQ(delegate->cleared, 1);
    EXPECT_EQ(eval("early"), "object:ping") << "exposed before the page's own scripts ran";
    // count is bridged on the class but excluded by selector, so script sees it no more than
    // secret.
    EXPECT_EQ(eval("typeof Native.secret + typeof Native.count"), "undefinedundefined");
    // The channel underneath is gone from the page, and the object cannot be replaced.
    EXPECT_EQ(eval("Object.getOwnPropertyNames(window).filter(n => n.includes('quillbox'))"
                   ".length"),
              "0");
    // Assigning null must not replace the method: both calls still reach the native object.
    EXPECT_EQ(eval("Native.ping = null; Native.ping(); Native.ping(); 'done'"), "done");
    // Calls from script arrive asynchronously, so the view is pumped until both are counted, with
    // a limit of 5.
    view->runUntil([&] { return delegate->exposed->pings == 2; }, 5);
    EXPECT_EQ(delegate->exposed->pings, 2);
    EXPECT_EQ(delegate->exposed->secrets, 0);
}

TEST_F(WebViewTest, EvaluationAnswersText) {
    load("<p>hi</p>");
    // undefined, null, plain objects, thrown errors and syntax errors all answer an empty string.
    // Numbers and booleans come back as script prints them, and escaped code units, a surrogate
    // pair included, come back as UTF-8 text.
    const std::pair<const char*, const char*> cases[] = {
        {"'a' + 'b'", "ab"},        {"6 * 7", "42"},
        {"1 / 4", "0.25"},          {"true", "true"},
        {"undefined", ""},          {"null", ""},
        {"({a: 1})", ""},           {"throw new Error('x')", ""},
        {"this is not script", ""}, {"'\\u2028\\u00e9\\ud83d\\ude00'", "\u2028\u00e9\U0001F600"},
    };
    for (const auto& [script, expected] : cases) {
        EXPECT_EQ(eval(script), expected) << script;
    }
}

TEST_F(WebViewTest, OnlyThePagesOwnFolderLoads) {
    write(folder / "site" / "local.js", "window.localLoaded = 'yes';");
    write(folder / "site" / "sub dir" / "deep.js", "window.deepLoaded = 'yes';");
    write(folder / "outside.js", "window.outsideLoaded = 'yes';");
    foundation::LogCapture log;
    // The encoded space must resolve to "sub dir", while "../" climbs out of the site folder and
    // has to be refused.
    load("<script src='local.js'></script><script src='sub%20dir/deep.js'></script>"
         "<script src='../outside.js'></script>"
         "<script src='file:///etc/hostname'></script>"
         "<img src='https://example.com/pixel.png'>");
    EXPECT_EQ(eval("window.localLoaded"), "yes");
    EXPECT_EQ(eval("window.deepLoaded"), "yes");
    // String() turns a missing global into the text "undefined", which tells it apart from the
    // empty answer for a failed evaluation.
    EXPECT_EQ(eval("String(window.outsideLoaded)"), "undefined");
    // The catch keeps the refused fetch from leaving an unhandled rejection, and the trailing 0
    // gives the evaluation a plain result.
    eval("fetch('http://127.0.0.1:1/').catch(() => {}); 0");
    // Refusals can be reported after the load has finished, so this waits for the four expected
    // before checking.
    view->runUntil([&] { return view->refusedLoads().size() >= 4; }, 5);
    const auto& refused = view->refusedLoads();
    // Each refusal is matched by its exact URL text, and the outside script by its file URL.
    for (const std::string& url :
         {webkit::fileURLOfPath(folder / "outside.js"), std::string("file:///etc/hostname"),
          std::string("https://example.com/pixel.png"), std::string("http://127.0.0.1:1/")}) {
        EXPECT_NE(std::ranges::find(refused, url), refused.end()) << url;
    }
    EXPECT_TRUE(log.contains("only its own files may load"));
}

TEST_F(WebViewTest, ChangesAndPictures) {
    load("<body><input id='field'></body>");
    int changes = 0;
    const auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        webkit::WebViewDidChangeNotification, view, [&](const auto&) { ++changes; });
    // Dispatching a bubbling input event is the edit the view reports; exactly one notification is
    // expected.
    eval("const f = document.getElementById('field'); f.value = 'x';"
         "f.dispatchEvent(new Event('input', {bubbles: true})); 0");
    view->runUntil([&] { return changes > 0; }, 5);
    EXPECT_EQ(changes, 1);
    // Removed before changes goes out of scope, because the observer captures it by reference.
    foundation::NotificationCenter::defaultCenter().removeObserver(token);

    const auto png = view->screenshotPNG();
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 24u);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The picture has the view's size (big-endian width and height in the header).
    const auto be32 = [&](std::size_t at) {
        // Reads four bytes most significant first, as PNG stores integers.
        return (static_cast<unsigned char>((*png)[at]) << 24) |
               (static_cast<unsigned char>((*png)[at + 1]) << 16) |
               (static_cast<unsigned char>((*png)[at + 2]) << 8) |
               static_cast<unsigned char>((*png)[at + 3]);
    };
    // Width starts at byte 16, after the 8-byte signature, the 4-byte chunk length and the 4-byte
    // chunk type; height follows at 20.
    EXPECT_EQ(be32(16), 320u);
    EXPECT_EQ(be32(20), 200u);
}

TEST(FileURLs, RoundTripAndRefuseWhatIsNoLocalFile) {
    // Spaces, percent signs, non-ASCII text, '#' and '?' must all survive the round trip, and so
    // must the root path.
    for (const std::string& path :
         std::initializer_list<std::string>{"/tmp/a b/c%d/é.html", "/x/#?.js", "/"}) {
        const std::string url = webkit::fileURLOfPath(path);
        EXPECT_EQ(url.find_first_of(" #?"), std::string::npos) << url;
        EXPECT_EQ(webkit::pathOfFileURL(url), path) << url;
    }
    // Query and fragment are dropped. A named host, a scheme other than file, and an encoded NUL
    // each give an empty path.
    EXPECT_EQ(webkit::pathOfFileURL("file:///a/b.js?t=1#x"), "/a/b.js");
    EXPECT_EQ(webkit::pathOfFileURL("file://host/a"), "");
    EXPECT_EQ(webkit::pathOfFileURL("https://example.com/a"), "");
    EXPECT_EQ(webkit::pathOfFileURL("file:///a%00b"), "") << "no NUL in a path";
}

TEST_F(WebViewTest, TheConnectionKeepsNoAnswerNobodyWaitsForAndFiresNoTimerInsideACall) {
    load("<p>x</p>");
    auto& browser = webkit::Browser::shared();
    // Fire-and-forget commands: their answers arrive before the next call's.
    for (int i = 0; i < 20; ++i) {
        // send waits for no answer; its 20 replies must be discarded when they arrive, not left in
        // the store.
        browser.send("Runtime.evaluate", {{"expression", "1"}}, "");
    }
    (void)browser.call("Browser.getVersion");
    EXPECT_EQ(browser.answersKept(), 0u);

    // A call given up on: its late answer is dropped when it comes.
    EXPECT_THROW((void)browser.call("Runtime.evaluate",
                                    {{"expression", "new Promise(r => setTimeout(r, 300))"},
                                     {"awaitPromise", true}},
                                    "", 0.01),
                 webkit::BrowserError);
    // Waits past the promise, so the late answer has arrived before the next call has to drop it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    (void)browser.call("Browser.getVersion");
    EXPECT_EQ(browser.answersKept(), 0u);

    // A timer that is due does not fire while a call waits, only after it.
    bool fired = false;
    auto& loop = foundation::RunLoop::main();
    // A timer due at once: the call below must not run it while it waits.
    loop.scheduleTimer(0, false, [&](foundation::Timer&) { fired = true; });
    loop.post([] {}); // posted work is still run
    (void)browser.call("Browser.getVersion");
    EXPECT_FALSE(fired);
    // Giving the loop a turn is what lets the due timer fire.
    loop.runFor(0.01);
    EXPECT_TRUE(fired);
}
