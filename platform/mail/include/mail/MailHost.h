#pragma once

// The stand-in mail client: its classes, registered in the runtime under the
// names the plug-in looks up, and the loading of plug-in bundles.

#include "foundation/Files.h"
#include "mail/MailMessage.h"
#include "objc/Runtime.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mail {

struct HostOptions {
    // The reported system version is 10.<osMinorVersion>.
    int osMinorVersion = 10;
    // "" or the prefix the client's own classes carry ("MF", "MC").
    std::string classPrefix{};
};

inline constexpr const char* kMailBundleIdentifier = "com.apple.mail";

class MailHost {
public:
    static MailHost& shared();

    // Registers the client's classes (once per process) and reports the
    // system version. A second start keeps the first one's classes.
    void start(const HostOptions& options);
    [[nodiscard]] const HostOptions& options() const { return options_; }
    // The name a client class carries under the configured prefix.
    [[nodiscard]] std::string className(const std::string& base) const;

    // Loads every "*.mailbundle" in the folder, in name order: dlopens
    // Contents/Linux/<executable>.so, finds the principal class and, with
    // initialize, sends it "initialize" (the plug-in's start-up). A bundle
    // that fails to load or start is logged, skipped and, with failures,
    // added there as "name: reason". Returns the names of the bundles loaded.
    std::vector<std::string> loadBundlesIn(const foundation::fs::path& folder,
                                           bool initialize = true,
                                           std::vector<std::string>* failures = nullptr);

    // Opens a viewer whose selection is these e-mails; the last one is shown
    // in the viewing pane. Returns the viewer (a MessageViewer).
    objc::Id openViewer(const std::vector<std::shared_ptr<MailMessage>>& selection);
    // Closes every viewer (a plug-in's commands target all open ones).
    void closeViewers();
    // The part of the shown message the user selected, as HTML (nothing: no
    // selection).
    void setSelectionHTML(const std::optional<std::string>& html);
    // The identifier of the account the selection was sent to.
    void setPreferredAccountIdentifier(const std::optional<std::string>& identifier);

    // Classes that sent "registerBundle".
    [[nodiscard]] const std::vector<std::string>& registeredBundles() const { return registered_; }
    // The application object (an instance of MailApp).
    [[nodiscard]] objc::Id application();

private:
    MailHost() = default;
    void registerClasses();

    HostOptions options_;
    bool started_ = false;
    std::vector<std::string> registered_;
    objc::Id application_;
    std::vector<objc::Id> viewers_;
    std::vector<objc::Id> documentViews_; // one per viewer: where selections are set
    std::optional<std::string> accountIdentifier_;
};

} // namespace mail
