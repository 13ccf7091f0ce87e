/*
 * Hosts the rich-text editor page in a web view and bridges it to native code.
 * replaceEditorWithConfig fills the page template with a configuration and loads it from the
 * plug-in's editor folder. The page's script calls back through the "Cocoa" object that
 * didClearWindowObject installs on the frame's window object. Reads and writes go through script
 * evaluation. Page change events, web-view change notifications, font changes and
 * webViewDidChange: all end in dataDidChange, where previousData filters out repeats.
 * registerClass exposes the whole class to the runtime under kClassName, once per process.
 */
#include "CKEditor.h"

#include "HVQuillboxLocalization.h"

#include "appkit/AppKit.h"
#include "foundation/Log.h"

#include <mutex>

// Runs on the editor's instanceReady event; the Cocoa.instanceReady call is what sets ready_ and
// tells the delegate.
const char* const kCKEditorDefaultConfig =
    "{ on : { 'instanceReady': function(evt) { evt.editor.execCommand('maximize'); "
    "Cocoa.instanceReady(); }}}";

// ckeditor.js resolves against the base URL that loadHTMLString is given. Each created instance's
// change event is hooked to Cocoa.dataDidChange before the textarea is replaced.
const char* const kCKEditorTemplate =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">"
    "<head><script type=\"text/javascript\" src=\"ckeditor.js\"></script></head>"
    "<body><textarea id=\"editor\" name=\"editor\">&nbsp;</textarea>"
    "<script type=\"text/javascript\"> CKEDITOR.on('instanceCreated', function (e) { "
    "e.editor.on('change', function (ev) { Cocoa.dataDidChange(); }); }); "
    "CKEDITOR.replace('editor', %@); </script></body></html>";

namespace {

// Search resumes after the inserted text, so a replacement that contains the pattern is never
// rescanned: a backslash turned into two backslashes is not turned into four, and the loop ends.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The only selectors the page's script may call on the Cocoa object.
// isSelectorExcludedFromWebScript: and webScriptNameForSelector: both consult this list, and the
// latter keeps the native name.
constexpr std::string_view kExposed[] = {"dataDidChange", "instanceReady", "openColorPanel",
                                         "openFontPanel"};

bool isExposed(std::string_view selector) {
    return std::ranges::find(kExposed, selector) != std::end(kExposed);
}

} // namespace

CKEditor::CKEditor(objc::Class* cls)
    : WebView(cls) {}

// Removes the observer that setUp registered; observation_ stays empty when setUp never ran.
CKEditor::~CKEditor() {
    if (observation_) {
        foundation::NotificationCenter::defaultCenter().removeObserver(*observation_);
    }
}

// initWithFrame, awakeFromNib and replaceEditorWithConfig all call this, so the flag keeps it to a
// single observer registration.
void CKEditor::setUp() {
    if (setUp_) {
        return;
    }
    setUp_ = true;
    frameLoadDelegate = weak_from_this();
    mainFrameScrolls = false; // the maximized editor scrolls itself
    drawsBackground = false;
    // The block holds only a weak reference, so the notification centre does not keep the editor
    // alive; a change arriving after destruction finds nothing to lock.
    std::weak_ptr<objc::Object> weak = weak_from_this();
    observation_ = foundation::NotificationCenter::defaultCenter().addObserver(
        webkit::WebViewDidChangeNotification, shared_from_this(),
        [weak](const foundation::Notification&) {
            if (const auto self = std::dynamic_pointer_cast<CKEditor>(weak.lock())) {
                self->dataDidChange();
            }
        });
}

// With no config, kCKEditorDefaultConfig is used. A given config is inserted verbatim as a script
// object literal, so unless it calls Cocoa.instanceReady itself, isReady stays false.
void CKEditor::replaceEditorWithConfig(const std::optional<std::string>& config) {
    setUp();
    std::string page = kCKEditorTemplate;
    replaceAll(page, "%@", config.value_or(kCKEditorDefaultConfig));
    const auto bundle = HVQBPluginBundle();
    const auto folder = bundle ? bundle->pathForResource("ckeditor.min", "") : std::nullopt;
    if (!folder) {
        foundation::NSLog("Quillbox: the editor's files (\"ckeditor.min\") are missing from the "
                          "plug-in's resources; the note text cannot be edited");
        return;
    }
    // ready_ is cleared before the load, so a reload reports not-ready until the new page's editor
    // calls instanceReady.
    ready_ = false;
    // Using the folder as the base URL lets the template's relative ckeditor.js resolve inside the
    // plug-in's resources.
    loadHTMLString(page, webkit::fileURLOfPath(*folder));
}

// WebKit calls this each time the frame's window object is cleared, so every page load gets the
// "Cocoa" binding again.
void CKEditor::didClearWindowObject(const objc::Id& windowObject) {
    objc::send(windowObject, "setValue:forKey:", objc::Value(shared_from_this()),
               objc::Value(std::string("Cocoa")));
}

std::string CKEditor::data() {
    return stringByEvaluatingJavaScriptFromString("CKEDITOR.instances.editor.getData()");
}

// The text is escaped for a single-quoted literal: HTML it's arrives in the script as 'it\'s'. An
// absent text becomes setData('').
void CKEditor::setData(const std::optional<std::string>& html) {
    std::string script = "CKEDITOR.instances.editor.setData('%@')";
    replaceAll(script, "%@", escapeJavaScriptString(html.value_or("")).value_or(""));
    stringByEvaluatingJavaScriptFromString(script);
}

std::optional<std::string>
CKEditor::escapeJavaScriptString(const std::optional<std::string>& text) {
    // Absent in, absent out; only present text is escaped.
    if (!text) {
        return std::nullopt;
    }
    std::string escaped = *text;
    // Backslashes are escaped first; doing them after apostrophes would double the backslash just
    // added before each apostrophe.
    replaceAll(escaped, "\\", "\\\\");
    replaceAll(escaped, "'", "\\'");
    replaceAll(escaped, "\n", "\\n");
    replaceAll(escaped, "\r", "\\r");
    return escaped;
}

// The first call always reports, because previousData starts empty. After that, a notification
// with no real edit finds identical HTML and is dropped.
void CKEditor::dataDidChange() {
    const std::string current = data();
    if (previousData && *previousData == current) {
        return;
    }
    // Recorded before the delegate is told, so a change the delegate itself causes is compared
    // with the new text.
    previousData = current;
    if (const auto delegate = editorDelegate.lock();
        delegate && objc::respondsToSelector(delegate, "editor:didChangeData:")) {
        // The delegate is held weakly and asked first, because it may implement only one of the
        // two callbacks.
        objc::send(delegate, "editor:didChangeData:", objc::Value(shared_from_this()),
                   objc::Value(data()));
    }
}

void CKEditor::instanceReady() {
    ready_ = true;
    if (const auto delegate = editorDelegate.lock();
        delegate && objc::respondsToSelector(delegate, "instanceReadyInEditor:")) {
        objc::send(delegate, "instanceReadyInEditor:", objc::Value(shared_from_this()));
    }
}

void CKEditor::openColorPanel() {
    appkit::NSSharedPanel::colorPanel().orderFront();
}

void CKEditor::openFontPanel() {
    appkit::NSSharedPanel::fontPanel().orderFront();
}

// The WebView base class is registered first so the bridge has a superclass to subclass. The
// bridged methods all forward to the members above.
void CKEditor::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        webkit::WebView::registerClass();
        using Self = CKEditor;
        objc::bridge<Self>(kClassName, webkit::WebView::kClassName)
            .weak("editorDelegate", &Self::editorDelegate)
            .property("previousData", &Self::previousData)
            .method("initWithFrame:frameName:groupName:",
                    [](Self& self, const objc::Value&, const objc::Value&, const objc::Value&) {
                        // Initialization through the runtime runs setUp and hands back this same
                        // object; the frame and the names are ignored.
                        self.setUp();
                        return objc::Id(self.shared_from_this());
                    })
            .method("awakeFromNib", [](Self& self) { self.setUp(); })
            .method("isReady", [](Self& self) { return self.isReady(); })
            .method("replaceEditor", [](Self& self) { self.replaceEditor(); })
            .method("replaceEditorWithConfig:",
                    [](Self& self, const std::optional<std::string>& config) {
                        self.replaceEditorWithConfig(config);
                    })
            .method("data", [](Self& self) { return self.data(); })
            .method("setData:",
                    [](Self& self, const std::optional<std::string>& html) { self.setData(html); })
            .method("dataDidChange", [](Self& self) { self.dataDidChange(); })
            .method("instanceReady", [](Self& self) { self.instanceReady(); })
            .method("openColorPanel", [](Self& self) { self.openColorPanel(); })
            .method("openFontPanel", [](Self& self) { self.openFontPanel(); })
            // The font panel's change ends here; the web view never hears it.
            .method("changeFont:", [](Self& self, const objc::Value&) { self.dataDidChange(); })
            .method("webViewDidChange:",
                    [](Self& self, const objc::Value&) { self.dataDidChange(); })
            .method("webView:didClearWindowObject:forFrame:",
                    [](Self& self, const objc::Value&, const objc::Id& windowObject,
                       const objc::Value&) { self.didClearWindowObject(windowObject); })
            .classMethod(
                "escapeJavaScriptString:",
                [](const std::optional<std::string>& text) { return escapeJavaScriptString(text); })
            .classMethod("isSelectorExcludedFromWebScript:",
                         [](const objc::Selector& selector) { return !isExposed(selector.name); })
            .classMethod("webScriptNameForSelector:",
                         [](const objc::Selector& selector) -> std::optional<std::string> {
                             // A selector not in the list gets no script name, matching the
                             // exclusion above; data and setData: therefore stay hidden from the
                             // page.
                             if (isExposed(selector.name)) {
                                 return selector.name;
                             }
                             return std::nullopt;
                         });
    });
}
