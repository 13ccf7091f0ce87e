#include "mail/MailHost.h"

#include "MailObjects.h"
#include "mail/MailMessage.h"

#include "appkit/AppKit.h"
#include "appkit/InterfaceLoader.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/SystemVersion.h"
#include "foundation/Workspace.h"

#include <algorithm>
#include <dlfcn.h>

namespace mail {

using objc::Id;
using objc::Value;

namespace {

Value nothing(const Id&, std::string_view, std::span<const Value>) {
    return {};
}

objc::Value* ivar(const Id& self, const char* name) {
    return objc::ivarStorage(self.get(), objc::instanceVariable(self->isa(), name));
}

// A class whose methods do what the client would, minus what a headless host
// cannot show. Each logs nothing unless the plug-in's code calls through.
objc::Class* define(const std::string& name, objc::Class* superclass) {
    objc::Class* cls = objc::defineClass(name, superclass);
    return cls ? cls : objc::lookUpClass(name);
}

} // namespace

MailHost& MailHost::shared() {
    static MailHost host;
    return host;
}

std::string MailHost::className(const std::string& base) const {
    return options_.classPrefix + base;
}

void MailHost::start(const HostOptions& options) {
    if (started_) {
        return;
    }
    started_ = true;
    options_ = options;
    foundation::setSystemVersion({10, options.osMinorVersion, 0});
    appkit::registerClasses();
    registerClasses();
    // URLs of schemes the client handles reach the application object as URL
    // events, as they would through the system.
    foundation::Workspace::shared().setURLReceiver(
        kMailBundleIdentifier, [this](const foundation::URL& url) {
            objc::Dictionary event{{"----", url.absoluteString()}};
            const Value args[] = {Value(event), Value()};
            objc::sendFromHost(application(), "handleGURLAppleEvent:replyEvent:", args);
        });
}

void MailHost::registerClasses() {
    objc::Class* root = objc::rootClass();

    // The client's bundle class: plug-ins become its subclasses.
    objc::Class* mailBundle = define("MVMailBundle", root);
    objc::addClassMethod(mailBundle, "registerBundle",
                         [this](const Id& self, std::string_view, std::span<const Value>) {
                             const std::string name = static_cast<objc::Class*>(self.get())->name();
                             registered_.push_back(name);
                             foundation::NSLog("MailHost: registered bundle " + name);
                             return Value();
                         });

    // The preferences window and its modules.
    objc::Class* preferences = define("NSPreferences", root);
    objc::addIvar(preferences, "_preferenceModules", "@\"NSMutableArray\"");
    objc::addIvar(preferences, "_preferencesPanel", "@\"NSWindow\"");
    objc::addIvar(preferences, "_moduleNames", "@\"NSMutableArray\"");
    objc::addClassMethod(
        preferences, "sharedPreferences", [](const Id&, std::string_view, std::span<const Value>) {
            static Id shared = [] {
                Id object = objc::createInstance(objc::lookUpClass("NSPreferences"));
                *ivar(object, "_preferenceModules") = objc::Array{};
                *ivar(object, "_moduleNames") = objc::Array{};
                Id window = appkit::makeWindow("Preferences", "NSPreferences");
                Id toolbar = objc::send(window, "toolbar").object();
                for (const char* pane :
                     {"General", "Accounts", "Junk Mail", "Fonts & Colors", "Viewing"}) {
                    const Value args[] = {Value(pane), Value(static_cast<std::int64_t>(99))};
                    objc::sendv(toolbar, "insertItemWithItemIdentifier:atIndex:", args);
                }
                *ivar(object, "_preferencesPanel") = window;
                return object;
            }();
            return Value(shared);
        });
    objc::addMethod(preferences, "addPreferenceNamed:owner:",
                    [](const Id& self, std::string_view, std::span<const Value> args) {
                        objc::Array modules = *ivar(self, "_preferenceModules")->array();
                        modules.push_back(args.size() > 1 ? args[1] : Value());
                        *ivar(self, "_preferenceModules") = std::move(modules);
                        objc::Array names = *ivar(self, "_moduleNames")->array();
                        names.push_back(args.empty() ? Value() : args[0]);
                        *ivar(self, "_moduleNames") = std::move(names);
                        return Value();
                    });
    objc::addMethod(preferences, "showPreferencesPanelForOwner:",
                    [](const Id& self, std::string_view, std::span<const Value>) {
                        objc::send(ivar(self, "_preferencesPanel")->object(),
                                   "makeKeyAndOrderFront:", Value());
                        return Value();
                    });
    define("NSPreferencesModule", root);

    objc::Class* bundle = define("NSBundle", root);
    objc::addMethod(bundle, "loadNibNamed:owner:topLevelObjects:",
                    [](const Id&, std::string_view, std::span<const Value>) {
                        return Value(false); // interface files come with the toolkit's loader
                    });

    // The client's own classes, under its prefix.
    objc::Class* mailApp = define(className("MailApp"), root);
    objc::addMethod(mailApp, "handleGURLAppleEvent:replyEvent:",
                    [](const Id&, std::string_view, std::span<const Value> args) {
                        const std::string url = args.empty() ? "" : args[0]["----"].stringValue();
                        foundation::NSLog("MailApp: no handler for URL " + url);
                        return Value();
                    });
    objc::addMethod(mailApp, "applicationDidBecomeActive:", nothing);
    objc::addMethod(mailApp,
                    "validateMenuItem:", [](const Id&, std::string_view, std::span<const Value>) {
                        return Value(true);
                    });
    objc::addMethod(mailApp, "messageViewers",
                    [this](const Id&, std::string_view, std::span<const Value>) {
                        return Value(objc::Array(viewers_.begin(), viewers_.end()));
                    });
    objc::addMethod(mailApp, "mainWindow", [](const Id&, std::string_view, std::span<const Value>) {
        static Id window = appkit::makeWindow("Inbox", "MainWindow");
        return Value(window);
    });
    objc::addMethod(
        mailApp, "showPreferencesPanel:", [](const Id&, std::string_view, std::span<const Value>) {
            const Value preferences = objc::send(
                objc::classHandle(objc::lookUpClass("NSPreferences")), "sharedPreferences");
            objc::send(preferences.object(), "showPreferencesPanelForOwner:", Value());
            return Value();
        });
    // The account the selection was sent to: deliveryAccount -> identifier.
    objc::Class* account = define("DeliveryAccount", root);
    objc::addIvar(account, "_identifier", "@\"NSString\"");
    objc::addMethod(account, "identifier",
                    [](const Id& self, std::string_view, std::span<const Value>) {
                        return *ivar(self, "_identifier");
                    });
    objc::addMethod(
        account, "deliveryAccount",
        [](const Id& self, std::string_view, std::span<const Value>) { return Value(self); });
    objc::addMethod(mailApp, "preferredAccountBasedOnSelection",
                    [this](const Id&, std::string_view, std::span<const Value>) {
                        if (!accountIdentifier_) {
                            return Value();
                        }
                        Id object = objc::createInstance(objc::lookUpClass("DeliveryAccount"));
                        *ivar(object, "_identifier") = *accountIdentifier_;
                        return Value(object);
                    });

    registerMessageClasses();
    objc::Class* viewer = define(className("MessageViewer"), root);
    objc::addIvar(viewer, "_selection", "@\"NSArray\"");
    objc::addIvar(viewer, "_viewingPane", "@");
    objc::addMethod(viewer, "messagesTargetedByAction:",
                    [](const Id& self, std::string_view, std::span<const Value>) {
                        return *ivar(self, "_selection");
                    });
    objc::addMethod(viewer, "viewingPaneViewController",
                    [](const Id& self, std::string_view, std::span<const Value>) {
                        return *ivar(self, "_viewingPane");
                    });
    for (const char* selector :
         {"toolbarAllowedItemIdentifiers:", "toolbarDefaultItemIdentifiers:"}) {
        objc::addMethod(viewer, selector, [](const Id&, std::string_view, std::span<const Value>) {
            return Value(
                objc::Array{Value("NSToolbarFlexibleSpaceItem"), Value("Reply"), Value("Delete")});
        });
    }
    objc::addMethod(viewer, "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
                    [](const Id&, std::string_view, std::span<const Value> args) {
                        return Value(
                            appkit::makeToolbarItem(args.size() > 1 ? args[1].stringValue() : ""));
                    });
    objc::addMethod(
        viewer, "validateToolbarItem:", [](const Id&, std::string_view, std::span<const Value>) {
            return Value(true);
        });

    objc::Class* messageViewController = define(className("MessageViewController"), root);
    objc::addIvar(messageViewController, "actionButtons", "@\"NSSegmentedControl\"");
    objc::addMethod(messageViewController, "_updateHeaderMouseOver", nothing);
    objc::Class* notifications = define(className("UserNotificationCenterController"), root);
    objc::addMethod(notifications, "userNotificationCenter:didActivateNotification:", nothing);
    objc::Class* cell = define(className("RichTableCellView"), root);
    objc::addMethod(cell, "setObjectValue:", nothing);
    objc::addIvar(cell, "_statusView", "@\"NSView\"");
    objc::addIvar(cell, "_attachmentsView", "@\"NSView\"");
    auto subview = [](const char* name) {
        return [name](const Id& self, std::string_view, std::span<const Value>) {
            Value* view = ivar(self, name);
            if (view->isNil()) {
                appkit::registerViewClasses();
                *view = objc::createInstance(objc::lookUpClass("NSView"));
            }
            return *view;
        };
    };
    objc::addMethod(cell, "statusView", subview("_statusView"));
    objc::addMethod(cell, "attachmentsView", subview("_attachmentsView"));
    // The view a new flag is placed beside; the offset goes to the out-parameter.
    objc::addMethod(cell, "_anchorViewForNewFlag:",
                    [](const Id& self, std::string_view, std::span<const Value> args) {
                        if (!args.empty()) {
                            if (auto* offset = static_cast<double*>(args[0].pointerValue())) {
                                *offset = 2.0;
                            }
                        }
                        return objc::send(self, "statusView");
                    });
    objc::Class* header = define(className("HeaderViewController"), root);
    objc::addIvar(header, "dateReceivedField", "@\"NSTextField\"");
    objc::addMethod(header, "setRepresentedObject:", nothing);
    objc::Class* proxy = define(className("MessageListObjectProxy"), root);
    objc::addIvar(proxy, "message", "@\"Message\"");
    objc::addMethod(proxy, "flagImages", nothing);
    define(className("BorderlessToolbarItem"), objc::lookUpClass("NSToolbarItem"));
}

Id MailHost::openViewer(const std::vector<std::shared_ptr<MailMessage>>& selection) {
    Id viewer = objc::createInstance(objc::lookUpClass(className("MessageViewer")));
    objc::Array messages;
    for (const auto& message : selection) {
        messages.push_back(Value(makeMessageObject(message)));
    }
    *ivar(viewer, "_selection") = messages;
    Id documentView = objc::createInstance(objc::lookUpClass("WebDocumentView"));
    if (!selection.empty()) {
        objc::setValueForKey(documentView, makeWebDocument(selection.back()), "webDocument");
    }
    *ivar(viewer, "_viewingPane") = makeViewingChain(documentView);
    viewers_.push_back(viewer);
    return viewer;
}

void MailHost::setSelectionHTML(const std::optional<std::string>& html) {
    for (const Id& viewer : viewers_) {
        const Id pane = objc::send(viewer, "viewingPaneViewController").object();
        const Id documentView =
            objc::send(objc::send(objc::send(pane, "conversationViewController").object(),
                                  "actionViewController")
                           .object(),
                       "webDocumentView")
                .object();
        Value* selection = ivar(documentView, "_selectionDocument");
        if (!html) {
            *selection = Value();
            continue;
        }
        Id document = objc::createInstance(objc::lookUpClass("WebDocument"));
        objc::setValueForKey(document, *html, "html");
        objc::setValueForKey(document, objc::Array{}, "attachments");
        *selection = document;
    }
}

void MailHost::setPreferredAccountIdentifier(const std::optional<std::string>& identifier) {
    accountIdentifier_ = identifier;
}

Id MailHost::application() {
    if (!application_) {
        application_ = objc::createInstance(objc::lookUpClass(className("MailApp")));
    }
    return application_;
}

std::vector<std::string> MailHost::loadBundlesIn(const foundation::fs::path& folder) {
    std::vector<std::string> loaded;
    std::error_code ec;
    std::vector<foundation::fs::path> bundles;
    for (const auto& entry : foundation::fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".mailbundle") {
            bundles.push_back(entry.path());
        }
    }
    std::sort(bundles.begin(), bundles.end());
    for (const auto& path : bundles) {
        const auto bundle = foundation::Bundle::bundleWithPath(path);
        const std::string name = path.stem().string();
        const std::string principal =
            bundle->objectForInfoDictionaryKey("NSPrincipalClass").stringValue();
        std::string executable =
            bundle->objectForInfoDictionaryKey("CFBundleExecutable").stringValue();
        if (executable.empty() || executable.find('/') != std::string::npos) {
            executable = name;
        }
        const auto library = path / "Contents" / "Linux" / (executable + ".so");
        // The handle is kept: a bundle is never unloaded.
        if (!dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            const char* reason = dlerror();
            foundation::NSLog("MailHost: could not load bundle " + path.string() + ": " +
                              (reason ? reason : "?"));
            continue;
        }
        objc::Class* cls = principal.empty() ? nullptr : objc::lookUpClass(principal);
        if (!cls) {
            foundation::NSLog("MailHost: bundle " + path.string() + " has no principal class " +
                              principal);
            continue;
        }
        objc::sendFromHost(objc::classHandle(cls), "initialize");
        loaded.push_back(name);
    }
    return loaded;
}

} // namespace mail
