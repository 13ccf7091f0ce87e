// The rich-text editor bridge against the real editor in the real browser
// engine. One process, one browser: the editor page loads once.

#include "CKEditor.h"
#include "HVQuillboxLocalization.h"

#include "appkit/AppKit.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "objc/Bridge.h"

#include <gtest/gtest.h>

namespace {

// Collects what the editor tells its delegate: each HTML string passed with a change, in order,
// and how many times readiness was reported. The bridged methods that fill these are registered in
// SetUpTestSuite.
struct Delegate : objc::Object {
    using Object::Object;
    std::vector<std::string> changes;
    int ready = 0;
};

// These are shared by every Editor test so that the page loads once per process. Tests therefore
// see whatever state earlier tests left, including entries in delegate->changes. Both are only
// released in TearDownTestSuite.
std::shared_ptr<Delegate> delegate;
std::shared_ptr<CKEditor> editor;

class Editor : public testing::Test {
protected:
    // The order of steps matters. The plug-in bundle is set before the editor exists. The delegate
    // class is bridged and attached before replaceEditor, so the readiness callback has somewhere
    // to land. runUntil stops at the limit of 30 even if the page never becomes ready, which
    // leaves SetUp to stop each test.
    static void SetUpTestSuite() {
        HVQBSetPluginBundle(
            foundation::Bundle::bundleWithPath(QUILLBOX_BUILD_BUNDLES "/Quillbox.mailbundle"));
        CKEditor::registerClass();
        // Binds the two delegate selectors to lambdas on Delegate: a change appends the HTML, and
        // readiness increments the count.
        objc::bridge<Delegate>("EditorTestDelegate")
            .method("editor:didChangeData:",
                    [](Delegate& self, const objc::Value&, const std::string& html) {
                        self.changes.push_back(html);
                    })
            .method("instanceReadyInEditor:",
                    [](Delegate& self, const objc::Value&) { ++self.ready; });
        delegate = objc::make<Delegate>("EditorTestDelegate");
        editor = objc::make<CKEditor>(CKEditor::kClassName);
        editor->frame = {0, 0, 600, 400};
        editor->editorDelegate = delegate;
        editor->replaceEditor();
        editor->runUntil([] { return editor->isReady(); }, 30);
    }
    static void TearDownTestSuite() {
        editor.reset();
        delegate.reset();
    }
    // If the page never became ready, each fixture test stops here instead of failing later inside
    // script calls.
    void SetUp() override { ASSERT_TRUE(editor->isReady()) << "the editor page never loaded"; }

    // Waits for the editor's change events to arrive.
    static void settle() {
        // The predicate never holds, so the loop always runs for the whole 0.3 limit, giving
        // queued change reports time to be delivered.
        editor->runUntil([] { return false; }, 0.3);
    }
};

} // namespace

// The cases pin down the order of escaping. Backslashes are doubled first, then quotes and line
// breaks get their own backslash, so the backslash added to a quote is not doubled again. For
// example, a, backslash, apostrophe, b becomes a, three backslashes, apostrophe, b. Double quotes
// and a closing script tag pass through unchanged, an empty string stays empty, and an absent
// value stays absent.
TEST(EditorEscaping, BackslashesFirstThenQuotesAndLineBreaks) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"\\'\n\r", "\\\\\\'\\n\\r"},
        {"it's", "it\\'s"},
        {"a\\'b", "a\\\\\\'b"},
        {"plain", "plain"},
        {"\"double\" </script>", "\"double\" </script>"},
        {"", ""},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(CKEditor::escapeJavaScriptString(text), escaped) << text.value_or("(absent)");
    }
}

// ready equals 1 because readiness was reported exactly once, during suite setup. The page's Cocoa
// object exposes exactly these four sorted keys, and setData, data and loadHTMLString are not
// reachable from script. Calling openColorPanel from the page must make the shared colour panel
// visible within a limit of 5.
TEST_F(Editor, ReadinessReachedTheDelegateAndThePageSeesFourMethods) {
    EXPECT_EQ(delegate->ready, 1);
    EXPECT_EQ(editor->stringByEvaluatingJavaScriptFromString("Object.keys(Cocoa).sort().join()"),
              "dataDidChange,instanceReady,openColorPanel,openFontPanel");
    EXPECT_EQ(editor->stringByEvaluatingJavaScriptFromString(
                  "typeof Cocoa.setData + typeof Cocoa.data + typeof Cocoa.loadHTMLString"),
              "undefinedundefinedundefined");
    // The script ends with 0, so the evaluated value is a plain number rather than whatever the
    // call returns.
    editor->stringByEvaluatingJavaScriptFromString("Cocoa.openColorPanel(); 0");
    editor->runUntil([] { return appkit::NSSharedPanel::colorPanel().visible; }, 5);
    EXPECT_TRUE(appkit::NSSharedPanel::colorPanel().visible);
}

TEST_F(Editor, SetDataThenDataRoundTripsWhatNeedsEscaping) {
    // The editor writes entities its own way, so what is compared is the text a reader sees.
    const auto shownText = [] {
        return editor->stringByEvaluatingJavaScriptFromString(
            "(d => { const e = document.createElement('div'); e.innerHTML = d; "
            "return e.textContent.replace(/\\n+$/, ''); })(CKEDITOR.instances.editor.getData())");
    };
    // Each pair is the HTML put into a paragraph and the text it must show. The cases cover
    // backslashes, entity-escaped script tags that must appear as literal text, U+2028 and U+2029,
    // and a character outside the Basic Multilingual Plane.
    const std::pair<std::string, std::string> cases[] = {
        {"it's a \"quote\"", "it's a \"quote\""},
        {"back\\slash and \\' and \\\\n", "back\\slash and \\' and \\\\n"},
        {"&lt;/script&gt;&lt;script&gt;x()&lt;/script&gt;", "</script><script>x()</script>"},
        {"line\u2028separator\u2029paragraph", "line\u2028separator\u2029paragraph"},
        {"caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600"},
    };
    for (const auto& [html, text] : cases) {
        editor->setData("<p>" + html + "</p>");
        settle();
        EXPECT_EQ(shownText(), text) << html << " → " << editor->data();
    }
    // A bare newline inside a paragraph and a CRLF between paragraphs must not cut off the second
    // paragraph.
    editor->setData("<p>one\nline</p>\r\n<p>two</p>");
    settle();
    EXPECT_NE(editor->data().find("<p>two</p>"), std::string::npos) << editor->data();
    // An absent value must leave the editor with empty data.
    editor->setData(std::nullopt);
    settle();
    EXPECT_EQ(editor->data(), "") << "an absent text empties the editor";
}

TEST_F(Editor, EachChangeIsReportedOnce) {
    editor->setData("<p>first</p>");
    settle();
    // The first call lets the editor record the current content. After the record is cleared,
    // further calls with nothing new must report nothing, which shows that a report depends on the
    // content differing from what was last reported.
    editor->dataDidChange();
    delegate->changes.clear();
    editor->dataDidChange();
    editor->dataDidChange();
    EXPECT_TRUE(delegate->changes.empty()) << "nothing changed";

    // A change through the editor's own commands, reported by its page.
    editor->stringByEvaluatingJavaScriptFromString(
        "CKEDITOR.instances.editor.insertHtml('<p>typed</p>'); 0");
    settle();
    // The page has already reported this insert, so a second report for the same content must not
    // add another entry. The last line checks that previousData holds the reported HTML.
    editor->dataDidChange(); // a second source firing for the same content
    ASSERT_EQ(delegate->changes.size(), 1u);
    EXPECT_NE(delegate->changes[0].find("typed"), std::string::npos);
    EXPECT_EQ(editor->previousData, delegate->changes[0]);
}

TEST_F(Editor, ContentThatReachesForTheNetworkGetsNothing) {
    // Captures log output for the duration of the test, so the refused load can be checked in the
    // log.
    foundation::LogCapture log;
    editor->setData("<p><img src=\"https://example.com/tracker.png\"> hello</p>");
    // The refusal may be recorded after setData returns, so this polls refusedLoads with a limit
    // of 5. The image's URL must then appear both in refusedLoads and in the log, while the
    // paragraph's text stays in the data.
    editor->runUntil(
        [] {
            return std::ranges::find(editor->refusedLoads(), "https://example.com/tracker.png") !=
                   editor->refusedLoads().end();
        },
        5);
    EXPECT_NE(std::ranges::find(editor->refusedLoads(), "https://example.com/tracker.png"),
              editor->refusedLoads().end());
    EXPECT_TRUE(log.contains("https://example.com/tracker.png"));
    EXPECT_NE(editor->data().find("hello"), std::string::npos) << "the text stays";
}
