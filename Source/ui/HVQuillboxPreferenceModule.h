#pragma once

// The plug-in's page in the mail client's preferences window: the account
// link switch, the two shortcut recorders, the version and the product page.
// The page's option controls are bound to settings by its interface file.

#include "SRRecorderControl.h"
#include "TGSwitch.h"

#include "appkit/Views.h"
#include "objc/Runtime.h"

#include <memory>
#include <string>

class HVQuillboxPreferenceModule : public objc::Object {
public:
    static constexpr const char* kClassName = "HVQuillboxPreferenceModule";
    explicit HVQuillboxPreferenceModule(objc::Class* isa);

    // The host's shared instance of the module (made by the runtime, so a
    // subclass the host makes is this type too).
    static std::shared_ptr<HVQuillboxPreferenceModule> sharedInstance();

    std::shared_ptr<appkit::NSImage> prefIcon;
    std::shared_ptr<TGSwitch> linkSwitch;
    std::shared_ptr<appkit::NSButton> websiteButton;
    std::weak_ptr<SRRecorderControl> noteShortcutControl;
    std::weak_ptr<SRRecorderControl> quickNoteShortcutControl;
    std::shared_ptr<appkit::NSTextField> versionLabel;
    std::shared_ptr<appkit::NSView> view; // the page, once loaded

    // The page's record of the link (the plug-in delegate's flag).
    [[nodiscard]] bool linked() const;
    void setLinked(bool linked);
    // "SHORT (BUILD)" of the plug-in bundle.
    [[nodiscard]] std::string pluginVersion() const;

    [[nodiscard]] static std::string preferencesNibName() { return "QuillboxPreferenceView"; }
    // Loads the page from the interface file (once); nil when it cannot.
    std::shared_ptr<appkit::NSView> viewForPreferenceNamed(const std::string& name);
    void willBeDisplayed();
    void refreshAuthenticationState();
    // The switch was flipped: unlink at once, or sign in.
    void linkToEvernote(const objc::Value& sender);
    void gotoWebsite(const objc::Value& sender);

    static void registerClass();
};
