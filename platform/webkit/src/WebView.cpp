/*
 * Shows an HTML string in a page of an outside browser session and draws it from screenshots of
 * that page. Every request the page makes is intercepted: the page's own URL gets the stored HTML,
 * file URLs inside the base folder load from disk, and all other URLs are refused and recorded.
 * Objects exposed on the window script object become frozen globals whose methods call back
 * through one binding, and onBindingCalled sends the matching selector. loadHTMLString sets up
 * each load in a fixed order: it opens the session once, collects the exposed objects from the
 * delegate, installs the window script, sets the size and then navigates. The page's load event
 * then reaches the delegate through handleEvent.
 */
#include "webkit/WebView.h"

#include "appkit/AppKit.h"
#include "foundation/Base64.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

namespace webkit {

namespace fs = std::filesystem;

namespace {

// The binding every exposed method goes through; the page's own script never
// sees it (the window script takes it and deletes it before anything else runs).
constexpr const char* kBinding = "__quillboxNative";
// This is the payload the page's input listener sends. onBindingCalled tests for it before
// splitting at a dot, so it is never read as a key.name call.
constexpr const char* kChanged = "#changed";
// This name is joined to the base folder to form the page's URL. No file of this name has to
// exist, because a request for that exact URL is answered from pageHTML_.
constexpr const char* kPageName = "quillbox-page.html";

// Returns -1 for anything that is not a hex digit, so pathOfFileURL can keep a malformed '%' as a
// literal character; for example, 'b' gives 11 and 'g' gives -1.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string jsonText(const std::string& text) {
    return Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Both paths are weakly canonicalized, so missing leaf parts are allowed while "..", "." and links
// in existing parts are resolved. The real path must then begin with every component of the root.
// For example, root /a/b and path /a/b/../c become /a/b and /a/c, which differ at c and b, so the
// result is false. Any filesystem error also gives false.
bool isInside(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path real = fs::weakly_canonical(path, error);
    if (error) {
        return false;
    }
    const fs::path root = fs::weakly_canonical(folder, error);
    if (error) {
        return false;
    }
    auto r = root.begin();
    auto p = real.begin();
    for (; r != root.end(); ++r, ++p) {
        // A folder written with a trailing separator ends in an empty component, so /a/b/ must
        // still match /a/b/x.
        if (*r == "" && std::next(r) == root.end()) {
            break; // a trailing separator
        }
        if (p == real.end() || *p != *r) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string fileURLOfPath(const fs::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const unsigned char c : path.string()) {
        if (std::isalnum(c) ||
            std::string_view("/-._~").find(static_cast<char>(c)) != std::string_view::npos) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 15]);
        }
    }
    return url;
}

fs::path pathOfFileURL(const std::string& url) {
    constexpr std::string_view scheme = "file://";
    if (!url.starts_with(scheme)) {
        return {};
    }
    std::string_view rest = std::string_view(url).substr(scheme.size());
    // When neither '?' nor '#' is present, find_first_of gives npos and the whole rest is kept.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (!rest.starts_with('/')) {
        return {}; // a host other than the local one
    }
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size()) {
            const int high = hexValue(rest[i + 1]);
            const int low = hexValue(rest[i + 2]);
            if (high >= 0 && low >= 0) {
                const char decoded = static_cast<char>(high * 16 + low);
                // A decoded zero byte empties the whole result, which every caller here treats as
                // "not a local file".
                if (decoded == '\0') {
                    return {};
                }
                path.push_back(decoded);
                i += 2;
                continue;
            }
        }
        path.push_back(rest[i]);
    }
    return path;
}

// Any earlier entry under the same key is replaced, and a null value only removes it. Methods are
// listed only if the class's metaclass answers isSelectorExcludedFromWebScript:. The walk covers
// the class and its superclasses and skips selectors that take arguments, selectors already listed
// and excluded selectors. Script names come from webScriptNameForSelector: when it returns a
// string, and the selector itself is the fallback.
void WebScriptObject::setValue(const objc::Id& value, const std::string& key) {
    std::erase_if(exposed_, [&](const Exposed& e) { return e.key == key; });
    if (!value) {
        return;
    }
    Exposed exposed{key, value, {}};
    objc::Class* cls = value->isa();
    objc::Class* meta = cls ? cls->metaclass() : nullptr;
    // A class that says nothing exposes nothing.
    const bool asks = meta && objc::instanceMethod(meta, "isSelectorExcludedFromWebScript:");
    // The asks test sits in the loop condition, so a class that does not answer the exclusion
    // question contributes no methods at all.
    for (objc::Class* c = cls; asks && c; c = objc::superclassOf(c)) {
        for (const objc::Method* method : objc::methodList(c)) {
            const std::string& selector = method->selector;
            // Duplicates are matched by selector, so a method overridden in a subclass is listed
            // once, as met first from the most derived class.
            if (selector.find(':') != std::string::npos ||
                std::ranges::any_of(exposed.methods,
                                    [&](const auto& m) { return m.second == selector; })) {
                continue;
            }
            // The question is always put to the object's own class, even for a method inherited
            // from c, so the most derived class decides what is excluded.
            const objc::Id classObject = objc::classHandle(cls);
            if (objc::send(classObject, "isSelectorExcludedFromWebScript:",
                           objc::Value(objc::Selector{selector}))
                    .boolValue()) {
                continue;
            }
            std::string name = selector;
            if (objc::instanceMethod(meta, "webScriptNameForSelector:")) {
                const objc::Value given =
                    objc::send(classObject,
                               "webScriptNameForSelector:", objc::Value(objc::Selector{selector}));
                if (const std::string* text = given.string()) {
                    name = *text;
                }
            }
            exposed.methods.emplace_back(name, selector);
        }
    }
    exposed_.push_back(std::move(exposed));
}

// One window object is kept for the view's whole life, and loadHTMLString empties it before each
// page.
WebView::WebView(objc::Class* cls)
    : NSView(cls)
    , windowObject_(objc::make<WebScriptObject>(WebScriptObject::kClassName)) {}

// Any std::exception from closing is swallowed, so destruction never throws.
WebView::~WebView() {
    if (page_) {
        try {
            Browser::shared().closePage(*page_);
        } catch (const std::exception&) {
            // The browser is gone already; so is the page.
        }
    }
}

// Opens at most one page session and reuses it afterwards. The event handler holds only a weak
// pointer, so events that arrive after the view is gone are dropped. The enabled domains supply
// load events, binding calls and pausing of every request (the pattern is "*"). page_ is assigned
// only after all calls succeed, so a failure leaves the next load to try again, with the reason
// kept in loadError_.
bool WebView::ensurePage() {
    if (page_) {
        return true;
    }
    try {
        auto& browser = Browser::shared();
        Browser::Page page = browser.openPage();
        std::weak_ptr<objc::Object> weak = weak_from_this();
        browser.setEventHandler(
            page.sessionId, [weak](const std::string& method, const Json& params) {
                if (const auto self = std::dynamic_pointer_cast<WebView>(weak.lock())) {
                    self->handleEvent(method, params);
                }
            });
        const std::string& session = page.sessionId;
        browser.call("Page.enable", Json::object(), session);
        browser.call("Runtime.enable", Json::object(), session);
        browser.call("Runtime.addBinding", {{"name", kBinding}}, session);
        browser.call("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}}})}}, session);
        page_ = page;
        return true;
    } catch (const BrowserError& error) {
        loadError_ = error.what();
        foundation::NSLog(std::string("Quillbox: the web view has no browser: ") + error.what());
        return false;
    }
}

void WebView::applySize() {
    // An unlaid-out frame (under one unit wide or high) falls back to 800x600, and fractions are
    // truncated, so 799.7 becomes 799. Scale 1 makes screenshot pixels equal these numbers.
    const int width = frame.width >= 1 ? static_cast<int>(frame.width) : 800;
    const int height = frame.height >= 1 ? static_cast<int>(frame.height) : 600;
    Browser::shared().call(
        "Emulation.setDeviceMetricsOverride",
        {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}},
        page_->sessionId);
}

// Emits one define call per exposed object; for example, key "app" with methods save and quit
// gives define("app",["save","quit"]). Each generated method sends only "key.name", so JavaScript
// arguments and return values are dropped. The input listener runs in the capture phase, so it
// fires even if the page stops propagation.
void WebView::installWindowScript() {
    std::string objects;
    for (const auto& exposed : windowObject_->exposed()) {
        std::string names;
        for (const auto& method : exposed.methods) {
            names += (names.empty() ? "" : ",") + jsonText(method.first);
        }
        objects += "define(" + jsonText(exposed.key) + ",[" + names + "]);";
    }
    const std::string source =
        std::string("(function(){var call=window.") + kBinding + ";delete window." + kBinding +
        ";if(typeof call!=='function'){return;}"
        "function define(key,names){var o={};names.forEach(function(n){"
        "o[n]=function(){call(key+'.'+n);};});"
        "Object.defineProperty(window,key,{value:Object.freeze(o),enumerable:true});}" +
        objects + "document.addEventListener('input',function(){call('" + kChanged +
        "');},true);})();";
    auto& browser = Browser::shared();
    // Removing the earlier registration keeps scripts from piling up across loads with stale
    // object lists.
    if (!scriptIdentifier_.empty()) {
        browser.call("Page.removeScriptToEvaluateOnNewDocument",
                     {{"identifier", scriptIdentifier_}}, page_->sessionId);
    }
    // If the reply has no identifier, an empty one is stored and the next install skips the
    // removal.
    scriptIdentifier_ =
        browser
            .call("Page.addScriptToEvaluateOnNewDocument", {{"source", source}}, page_->sessionId)
            .value("identifier", std::string());
}

// The order of steps matters. The window object must be filled before installWindowScript reads
// it, and the script must be registered before navigation so it runs ahead of the page's own
// scripts. Failures return false with loadError_ set.
bool WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    loadError_.clear();
    if (!ensurePage()) {
        return false;
    }
    // A base starting with "file:" is parsed as a URL, and anything else is taken as a plain path.
    // So "file:relative" or a URL with a host yields an empty folder and is refused below.
    baseFolder_ = baseURL.starts_with("file:") ? pathOfFileURL(baseURL) : fs::path(baseURL);
    if (baseFolder_.empty()) {
        loadError_ = "a web page's base must be a local folder, not " + baseURL;
        foundation::NSLog("Quillbox: " + loadError_);
        return false;
    }
    pageURL_ = fileURLOfPath(baseFolder_ / kPageName);
    pageHTML_ = html;
    // The window is new for every page: whoever exposes objects does it now,
    // before the page's scripts run.
    windowObject_->clear();
    if (const auto delegate = frameLoadDelegate.lock();
        delegate && objc::respondsToSelector(delegate, "webView:didClearWindowObject:forFrame:")) {
        objc::send(delegate,
                   "webView:didClearWindowObject:forFrame:", objc::Value(shared_from_this()),
                   objc::Value(windowObject_), objc::Value());
    }
    try {
        installWindowScript();
        applySize();
        // The flag is set before navigating so the load event for this page clears it, and it is
        // reset if navigation throws.
        loading_ = true;
        Browser::shared().call("Page.navigate", {{"url", pageURL_}}, page_->sessionId);
        return true;
    } catch (const BrowserError& error) {
        loading_ = false;
        loadError_ = error.what();
        foundation::NSLog(std::string("Quillbox: the web page did not load: ") + error.what());
        return false;
    }
}

// Events other than these three, and binding calls under any other name, are ignored.
void WebView::handleEvent(const std::string& method, const Json& params) {
    if (method == "Fetch.requestPaused") {
        onRequestPaused(params);
    } else if (method == "Runtime.bindingCalled") {
        if (params.value("name", "") == kBinding) {
            onBindingCalled(params.value("payload", ""));
        }
    } else if (method == "Page.loadEventFired") {
        loading_ = false;
        if (const auto delegate = frameLoadDelegate.lock();
            delegate && objc::respondsToSelector(delegate, "webView:didFinishLoadForFrame:")) {
            objc::send(delegate, "webView:didFinishLoadForFrame:", objc::Value(shared_from_this()),
                       objc::Value());
        }
    }
}

void WebView::onRequestPaused(const Json& params) {
    const std::string id = params.value("requestId", "");
    const std::string url = params.contains("request") ? params["request"].value("url", "") : "";
    auto& browser = Browser::shared();
    const std::string& session = page_->sessionId;
    if (url == pageURL_) {
        browser.send("Fetch.fulfillRequest",
                     {{"requestId", id},
                      {"responseCode", 200},
                      {"responseHeaders", Json::array({{{"name", "Content-Type"},
                                                        {"value", "text/html; charset=utf-8"}}})},
                      {"body", foundation::base64Encoded(pageHTML_)}},
                     session);
        return;
    }
    const fs::path path = pathOfFileURL(url);
    // With no base folder yet, every non-page request is refused.
    if (!path.empty() && !baseFolder_.empty() && isInside(path, baseFolder_)) {
        browser.send("Fetch.continueRequest", {{"requestId", id}}, session);
        return;
    }
    refused_.push_back(url);
    foundation::NSLog("Quillbox: the web page asked for " + url.substr(0, 200) +
                      "; only its own files may load, so it was refused");
    browser.send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}},
                 session);
}

// The payload is split at the first dot, so "app.save" names key app and method save; a key cannot
// contain a dot, but a method name can. The selector is sent without arguments. A payload without
// a dot, an unknown key or an unknown name does nothing.
void WebView::onBindingCalled(const std::string& payload) {
    if (payload == kChanged) {
        foundation::NotificationCenter::defaultCenter().post(WebViewDidChangeNotification,
                                                             shared_from_this());
        return;
    }
    const std::size_t dot = payload.find('.');
    if (dot == std::string::npos) {
        return;
    }
    const std::string key = payload.substr(0, dot);
    const std::string name = payload.substr(dot + 1);
    for (const auto& exposed : windowObject_->exposed()) {
        if (exposed.key != key) {
            continue;
        }
        for (const auto& [scriptName, selector] : exposed.methods) {
            if (scriptName == name) {
                if (const auto object = exposed.object.lock()) {
                    objc::send(object, selector);
                }
                // Returns even when the object has expired, which is enough because setValue keeps
                // at most one entry per key.
                return;
            }
        }
    }
}

// String results come back as they are, and numbers and booleans as JSON text such as "3", "1.5"
// or "true". Objects, null, undefined, a thrown script error, a browser failure and the no-page
// case all give an empty string, so they cannot be told apart from an empty string result.
std::string WebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
    if (!page_) {
        return {};
    }
    try {
        const Json answer = Browser::shared().call(
            "Runtime.evaluate", {{"expression", script}, {"returnByValue", true}},
            page_->sessionId);
        if (answer.contains("exceptionDetails") || !answer.contains("result")) {
            return {};
        }
        const Json& result = answer["result"];
        const Json value = result.value("value", Json());
        if (value.is_string()) {
            return value.get<std::string>();
        }
        if (value.is_number() || value.is_boolean()) {
            return value.dump();
        }
        return {};
    } catch (const BrowserError& error) {
        foundation::NSLog(std::string("Quillbox: a script in the web page failed: ") +
                          error.what());
        return {};
    }
}

// Each pass runs pending main-loop work, then a trivial evaluate as a round trip so browser events
// are delivered, then sleeps 5 ms. A zero timeout returns false at once unless done() already
// holds. If the browser fails, the result is whatever done() says at that moment.
bool WebView::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    auto& loop = foundation::RunLoop::main();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        loop.runPending();
        if (!done()) {
            // A cheap round trip: events that arrive meanwhile are run.
            if (page_) {
                try {
                    Browser::shared().call("Runtime.evaluate", {{"expression", "0"}},
                                           page_->sessionId, 5);
                } catch (const BrowserError&) {
                    return done();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

// Reapplies the size first, so the picture matches the current frame rather than the size at load
// time.
std::optional<std::string> WebView::screenshotPNG() {
    if (!page_) {
        return std::nullopt;
    }
    try {
        applySize();
        const Json shot =
            Browser::shared().call("Page.captureScreenshot", {{"format", "png"}}, page_->sessionId);
        return foundation::base64Decoded(shot.value("data", std::string()));
    } catch (const BrowserError& error) {
        foundation::NSLog(std::string("Quillbox: no picture of the web page: ") + error.what());
        return std::nullopt;
    }
}

// Each draw makes a synchronous screenshot round trip to the browser, and nothing is drawn if it
// fails.
void WebView::draw(appkit::GraphicsContext& context) {
    if (const auto png = screenshotPNG()) {
        context.drawImageBytes(*png, bounds());
    }
}

// call_once runs the body once per process however many callers arrive. AppKit classes are
// registered first because WebView is bridged as a subclass of NSView. The bridged
// loadHTMLString:baseURL: discards the bool result.
void WebView::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        appkit::registerClasses();
        objc::bridge<WebScriptObject>(WebScriptObject::kClassName)
            .method("setValue:forKey:", [](WebScriptObject& self, const objc::Id& value,
                                           const std::string& key) { self.setValue(value, key); });
        objc::bridge<WebView>(WebView::kClassName, appkit::NSView::kClassName)
            .weak("frameLoadDelegate", &WebView::frameLoadDelegate)
            .property("drawsBackground", &WebView::drawsBackground)
            .property("mainFrameScrolls", &WebView::mainFrameScrolls)
            .readonly("windowScriptObject", &WebView::windowObject_)
            .method("loadHTMLString:baseURL:",
                    [](WebView& self, const std::string& html, const std::string& base) {
                        self.loadHTMLString(html, base);
                    })
            .method("stringByEvaluatingJavaScriptFromString:",
                    [](WebView& self, const std::string& script) {
                        return self.stringByEvaluatingJavaScriptFromString(script);
                    });
    });
}

} // namespace webkit
