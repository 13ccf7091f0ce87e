#pragma once

// The toolkit's web view, backed by a page of the process's headless browser
// (webkit/Browser.h): a page loaded from a string at a file address, script
// evaluated synchronously, native objects exposed to the page's script, and
// a picture of the page.
//
// What a page may load: its own address and files inside the folder of its
// base address. Every other request (the network, other files) is refused
// and logged. Native objects are reached from script only through the
// methods their class lets script see ("isSelectorExcludedFromWebScript:").

#include "appkit/Drawing.h"
#include "appkit/Views.h"
#include "objc/Bridge.h"
#include "webkit/Browser.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace webkit {

// Posted by a web view when the user edits its content.
inline constexpr const char* WebViewDidChangeNotification = "WebViewDidChangeNotification";

// The page's window as native code sees it: objects stored on it become
// properties of the page's "window", with the methods their class exposes.
class WebScriptObject : public objc::Object {
public:
    static constexpr const char* kClassName = "WebScriptObject";
    using Object::Object;

    struct Exposed {
        std::string key;
        std::weak_ptr<objc::Object> object;
        // Script name and the selector it reaches.
        std::vector<std::pair<std::string, std::string>> methods;
    };
    // Exposes the object as window[key]: only no-argument methods that the
    // object's class does not exclude. Replaces what the key held.
    void setValue(const objc::Id& value, const std::string& key);
    [[nodiscard]] const std::vector<Exposed>& exposed() const { return exposed_; }
    void clear() { exposed_.clear(); }

private:
    std::vector<Exposed> exposed_;
};

class WebView : public appkit::NSView {
public:
    static constexpr const char* kClassName = "WebView";
    explicit WebView(objc::Class* cls);
    ~WebView() override;

    // Told "webView:didClearWindowObject:forFrame:" before each page's
    // scripts run, and "webView:didFinishLoadForFrame:" when it has loaded.
    std::weak_ptr<objc::Object> frameLoadDelegate;
    bool drawsBackground = true;
    bool mainFrameScrolls = true;

    // Loads the page from the string. The base is the file URL (or path) of
    // a folder: relative addresses resolve inside it. Returns at once; the
    // page loads while the main run loop runs. False (logged) when the
    // browser cannot be used.
    bool loadHTMLString(const std::string& html, const std::string& baseURL);
    // Runs the script in the page and answers its result as text: strings
    // as they are, numbers and booleans written out, anything else, an
    // exception or no page, empty.
    std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
    [[nodiscard]] const std::shared_ptr<WebScriptObject>& windowScriptObject() const {
        return windowObject_;
    }
    // Runs the main run loop until done() holds or the time is up (false).
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
    [[nodiscard]] bool isLoading() const { return loading_; }
    // Why the last page could not be loaded (the browser did not start...);
    // empty when it loads or has loaded.
    [[nodiscard]] const std::string& loadError() const { return loadError_; }
    // A PNG picture of the page at the view's size (800 × 600 without one).
    [[nodiscard]] std::optional<std::string> screenshotPNG();
    // Addresses the page asked for and was refused.
    [[nodiscard]] const std::vector<std::string>& refusedLoads() const { return refused_; }

    // The page's own picture in the view's frame (nothing without a page).
    void draw(appkit::GraphicsContext& context) override;

    static void registerClass();

private:
    bool ensurePage();
    void handleEvent(const std::string& method, const Json& params);
    void onRequestPaused(const Json& params);
    void onBindingCalled(const std::string& payload);
    void installWindowScript();
    void applySize();

    std::optional<Browser::Page> page_;
    std::shared_ptr<WebScriptObject> windowObject_;
    std::string pageURL_;
    std::string pageHTML_;
    std::filesystem::path baseFolder_;
    std::string scriptIdentifier_;
    bool loading_ = false;
    std::string loadError_;
    std::vector<std::string> refused_;
};

// The file URL of a path ("file://" and the path percent-encoded).
[[nodiscard]] std::string fileURLOfPath(const std::filesystem::path& path);
// The path of a file URL, percent-decoded, without query or fragment; empty
// for anything else.
[[nodiscard]] std::filesystem::path pathOfFileURL(const std::string& url);

} // namespace webkit
