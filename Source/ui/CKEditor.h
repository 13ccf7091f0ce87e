#pragma once

// The rich-text editor as a native control: a web view holding the editor's
// page ("ckeditor.min" of the plug-in's resources), its HTML read and written
// by two script expressions, and every edit reported once to a delegate.
// The page reaches native code only through "Cocoa" with four methods:
// dataDidChange, instanceReady, openColorPanel and openFontPanel.

#include "webkit/WebView.h"

#include "foundation/NotificationCenter.h"

#include <optional>
#include <string>

// The configuration used when none is given: maximize, then report readiness.
extern const char* const kCKEditorDefaultConfig;
// The page; "%@" is where the configuration goes.
extern const char* const kCKEditorTemplate;

// A delegate answers any of "editor:didChangeData:" and "instanceReadyInEditor:".
class CKEditor : public webkit::WebView {
public:
    static constexpr const char* kClassName = "CKEditor";
    explicit CKEditor(objc::Class* cls);
    ~CKEditor() override;

    std::weak_ptr<objc::Object> editorDelegate;
    // The HTML last reported to the delegate.
    std::optional<std::string> previousData;

    // Becomes its own frame-load delegate and hears its own change
    // notifications; what creation does, done again by nothing.
    void setUp();

    void replaceEditor() { replaceEditorWithConfig(std::nullopt); }
    void replaceEditorWithConfig(const std::optional<std::string>& config);

    // The editor's HTML (empty before the editor is ready).
    [[nodiscard]] std::string data();
    // Lost when the editor is not ready yet; an absent text empties it.
    void setData(const std::optional<std::string>& html);

    // Backslashes, apostrophes, line feeds and carriage returns escaped for
    // a single-quoted script string.
    [[nodiscard]] static std::optional<std::string>
    escapeJavaScriptString(const std::optional<std::string>& text);

    // The change check: tells the delegate when the HTML differs from what
    // it last heard.
    void dataDidChange();
    void instanceReady();
    void openColorPanel();
    void openFontPanel();

    // True once the page's editor has said it is ready (reset by a reload).
    [[nodiscard]] bool isReady() const { return ready_; }

    static void registerClass();

private:
    void didClearWindowObject(const objc::Id& windowObject);

    bool setUp_ = false;
    bool ready_ = false;
    std::optional<foundation::NotificationCenter::Token> observation_;
};
