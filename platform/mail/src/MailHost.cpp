/*
 * Sets up the mail client's runtime classes and drives them for a plug-in. start runs once: it
 * registers the bridged classes, builds the main menu and routes URLs for the client's identifier
 * from the shared Workspace to the application object as URL events. registerClasses binds C++
 * types to runtime class names, with the client's own classes under the configured prefix, and
 * exposes fields as instance variables the plug-in reads by name. openViewer, setSelectionHTML and
 * setPreferredAccountIdentifier feed state into those objects, and viewers and their document
 * views are kept in parallel lists until closeViewers. loadBundlesIn dlopens plug-ins in name
 * order and sends their principal classes "initialize".
 */
#include "mail/MailHost.h"

#include "MailObjects.h"
#include "mail/MailMessage.h"

#include "objc/Bridge.h"

#include "appkit/AppKit.h"
#include "appkit/Controls.h"
#include "appkit/InterfaceLoader.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/SystemVersion.h"
#include "foundation/Workspace.h"

#include <algorithm>
#include <array>
#include <dlfcn.h>

namespace mail {

using objc::Id;
using objc::Value;

namespace {

// The client's classes as C++ types; instance variables the plug-in reads by
// name (FOOGetIvar, key-value coding) are fields bridged under those names.

class Preferences : public objc::Object {
public:
    using Object::Object;
    // Starts as an empty array; addPreferenceNamed:owner: appends to it in step with moduleNames.
    Value preferenceModules = objc::Array{};
    Value preferencesPanel;
    // Module names in the order they were added, one per entry in preferenceModules.
    Value moduleNames = objc::Array{};
    Value shownModule; // the module whose page the window shows
};

class BundleObject : public objc::Object {
public:
    using Object::Object;
    // Null when unset; bundlePath and loadNibNamed:owner:topLevelObjects: check for that.
    std::shared_ptr<foundation::Bundle> bundle;
};

class DeliveryAccount : public objc::Object {
public:
    using Object::Object;
    std::string identifier;
};

class MessageViewer : public objc::Object {
public:
    using Object::Object;
    // Set by openViewer to an array of message objects; messagesTargetedByAction: returns it as it
    // stands, whatever the plug-in stored there.
    Value selection;
    // The head of the chain makeViewingChain builds over the viewer's document view.
    Value viewingPane;
};

class MessageViewController : public objc::Object {
public:
    using Object::Object;
    Value actionButtons;
};

class RichTableCellView : public appkit::NSView {
public:
    using NSView::NSView;
    Value statusView;
    Value attachmentsView;
};

class HeaderViewController : public objc::Object {
public:
    using Object::Object;
    Value dateReceivedField;
};

class MessageListObjectProxy : public objc::Object {
public:
    using Object::Object;
    Value message;
};

// A list held in a variable the plug-in may have replaced: anything but an
// array counts as empty.
objc::Array arrayIn(const Value& value) {
    // Returns a copy, so callers append to it and store it back rather than changing the held
    // array in place.
    return value.array() ? *value.array() : objc::Array{};
}

// A view made on first use, kept in the variable.
Value lazyView(Value& slot) {
    // A nil slot gets a new plain view that is kept for later calls; a value the plug-in set, of
    // any kind, is returned as is.
    if (slot.isNil()) {
        slot = Value(appkit::make<appkit::NSView>());
    }
    return slot;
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
    // A second start returns at once, so options, system version and registrations stay as the
    // first call left them.
    if (started_) {
        return;
    }
    started_ = true;
    options_ = options;
    // For example, osMinorVersion 14 reports version 10.14.0.
    foundation::setSystemVersion({10, options.osMinorVersion, 0});
    appkit::registerClasses();
    registerClasses();
    // The client's main menu: its top-level items, each with a submenu.
    auto& mainMenu = appkit::NSApplication::sharedApplication().mainMenu;
    // Items are added only to an empty menu, so items already there are left alone.
    if (mainMenu->items.empty()) {
        for (const char* title :
             {"Mail", "File", "Edit", "View", "Mailbox", "Message", "Format", "Window", "Help"}) {
            auto item = appkit::NSMenuItem::make(title);
            item->submenu = appkit::NSMenu::make(title);
            mainMenu->addItem(item);
        }
    }
    // URLs of schemes the client handles reach the application object as URL
    // events, as they would through the system.
    foundation::Workspace::shared().setURLReceiver(
        kMailBundleIdentifier, [this](const foundation::URL& url) {
            // The URL string goes under the key the MailApp handler reads back; the reply event is
            // nil.
            objc::Dictionary event{{"----", url.absoluteString()}};
            const Value args[] = {Value(event), Value()};
            // application() creates the instance on first use, so the event reaches it even before
            // a plug-in has asked for sharedApplication.
            objc::sendFromHost(application(), "handleGURLAppleEvent:replyEvent:", args);
        });
}

void MailHost::registerClasses() {
    // The client's bundle class: plug-ins become its subclasses.
    objc::bridge<objc::Object>("MVMailBundle")
        .classMethod("registerBundle", [this](objc::Class* cls) {
            // One entry per call: a class that registers twice is listed twice.
            registered_.push_back(cls->name());
            foundation::NSLog("MailHost: registered bundle " + cls->name());
        });

    // The preferences window and its modules.
    objc::bridge<Preferences>("NSPreferences")
        .ivar("_preferenceModules", &Preferences::preferenceModules, "@\"NSMutableArray\"")
        .ivar("_preferencesPanel", &Preferences::preferencesPanel, "@\"NSWindow\"")
        .ivar("_moduleNames", &Preferences::moduleNames, "@\"NSMutableArray\"")
        .classMethod("sharedPreferences",
                     [](objc::Class* cls) {
                         // Made once, on the first call and with that call's class; later calls
                         // return the same object whichever class they come through.
                         static const std::shared_ptr<Preferences> shared = [cls] {
                             auto object = objc::make<Preferences>(cls);
                             auto window = appkit::makeWindow("Preferences", "NSPreferences");
                             for (const char* pane : {"General", "Accounts", "Junk Mail",
                                                      "Fonts & Colors", "Viewing"}) {
                                 window->toolbar->insertItemWithItemIdentifier(pane, 99);
                             }
                             object->preferencesPanel = Value(window);
                             return object;
                         }();
                         return shared;
                     })
        .method("addPreferenceNamed:owner:",
                [](Preferences& self, const std::string& name, const Value& owner) {
                    // Going through arrayIn means a variable the plug-in replaced with a non-array
                    // restarts as an empty list; duplicate names and owners are kept.
                    objc::Array modules = arrayIn(self.preferenceModules);
                    modules.push_back(owner);
                    self.preferenceModules = std::move(modules);
                    objc::Array names = arrayIn(self.moduleNames);
                    names.push_back(Value(name));
                    self.moduleNames = std::move(names);
                })
        .method("showPreferencesPanelForOwner:",
                [](Preferences& self, const Value& owner) {
                    // A module's page: its view made on first showing, then
                    // prepared each time, as the client's preferences do.
                    if (const Id module = owner.object()) {
                        // Each showing asks for the view with an empty name and then sends
                        // willBeDisplayed, each only if the module answers it; only an object
                        // owner is recorded as shown.
                        if (objc::respondsToSelector(module, "viewForPreferenceNamed:")) {
                            objc::sendFromHost(module, "viewForPreferenceNamed:",
                                               std::array{Value(std::string())});
                        }
                        if (objc::respondsToSelector(module, "willBeDisplayed")) {
                            objc::sendFromHost(module, "willBeDisplayed");
                        }
                        self.shownModule = owner;
                    }
                    // The panel comes to the front even for a nil owner, which is what
                    // showPreferencesPanel: sends.
                    objc::send(self.preferencesPanel.object(), "makeKeyAndOrderFront:", Value());
                })
        .method("shownModule", [](Preferences& self) { return self.shownModule; });
    objc::bridge<objc::Object>("NSPreferencesModule");

    // Bundles: interface files are loaded from the bundle's resources.
    objc::bridge<BundleObject>("NSBundle")
        .classMethod(
            "bundleWithPath:",
            [](objc::Class* cls, const std::string& path) -> std::shared_ptr<BundleObject> {
                auto bundle = foundation::Bundle::bundleWithPath(path);
                if (!bundle) {
                    return nullptr;
                }
                auto object = objc::make<BundleObject>(cls);
                object->bundle = std::move(bundle);
                return object;
            })
        .method("bundlePath",
                [](BundleObject& self) {
                    // An empty string, not nil, when the object has no bundle.
                    return self.bundle ? self.bundle->bundlePath().string() : std::string();
                })
        .method("loadNibNamed:owner:topLevelObjects:", [](BundleObject& self,
                                                          const std::string& name, const Id& owner,
                                                          objc::Out<Value> topLevelObjects) {
            if (!self.bundle) {
                return false;
            }
            // The interface is looked up in the bundle with the owner passed on; on failure the
            // out-parameter is left unset and false is returned.
            const auto objects = appkit::InterfaceLoader::loadInterface(name, *self.bundle, owner);
            if (objects) {
                topLevelObjects.set(Value(objc::Array(objects->begin(), objects->end())));
            }
            return objects.has_value();
        });

    // The client's own classes, under its prefix.
    objc::bridge<objc::Object>(className("MailApp"))
        .classMethod("sharedApplication", [this](objc::Class*) { return application(); })
        .method("handleGURLAppleEvent:replyEvent:",
                [](objc::Object&, const Value& event, const Value&) {
                    // The default handler only logs; a plug-in that replaces this method receives
                    // the events start forwards.
                    foundation::NSLog("MailApp: no handler for URL " + event["----"].stringValue());
                })
        .method("applicationDidBecomeActive:", [](objc::Object&, const Value&) {})
        .method("validateMenuItem:", [](objc::Object&, const Value&) { return true; })
        .method("messageViewers",
                [this](objc::Object&) { return objc::Array(viewers_.begin(), viewers_.end()); })
        .method("mainWindow",
                [](objc::Object&) {
                    // A single window for the process, made on the first call.
                    static const auto window = appkit::makeWindow("Inbox", "MainWindow");
                    return window;
                })
        .method("showPreferencesPanel:",
                [](objc::Object&, const Value&) {
                    // Goes through the runtime, so a plug-in's replacement of sharedPreferences is
                    // the one used.
                    const Value preferences = objc::send(
                        objc::classHandle(objc::lookUpClass("NSPreferences")), "sharedPreferences");
                    objc::send(preferences.object(), "showPreferencesPanelForOwner:", Value());
                })
        // The account the selection was sent to: deliveryAccount -> identifier.
        .method("preferredAccountBasedOnSelection",
                [this](objc::Object&) -> std::shared_ptr<DeliveryAccount> {
                    // Nil while no identifier is set; otherwise a new account object on each call.
                    if (!accountIdentifier_) {
                        return nullptr;
                    }
                    auto account = objc::make<DeliveryAccount>("DeliveryAccount");
                    account->identifier = *accountIdentifier_;
                    return account;
                });
    objc::bridge<DeliveryAccount>("DeliveryAccount")
        .readonly("identifier", &DeliveryAccount::identifier)
        .method("deliveryAccount", [](DeliveryAccount& self) {
            // An account answers as its own delivery account, so deliveryAccount.identifier gives
            // the identifier set through setPreferredAccountIdentifier.
            return std::static_pointer_cast<DeliveryAccount>(self.shared_from_this());
        });

    registerMessageClasses();
    objc::bridge<MessageViewer>(className("MessageViewer"))
        .ivar("_selection", &MessageViewer::selection, "@\"NSArray\"")
        .ivar("_viewingPane", &MessageViewer::viewingPane)
        .method("messagesTargetedByAction:",
                [](MessageViewer& self, const Value&) { return self.selection; })
        .method("viewingPaneViewController", [](MessageViewer& self) { return self.viewingPane; })
        .method(
            "toolbarAllowedItemIdentifiers:",
            [](MessageViewer&, const Value&) {
                // Both lists hold the same three identifiers, so the default toolbar is everything
                // allowed.
                return std::vector<std::string>{"NSToolbarFlexibleSpaceItem", "Reply", "Delete"};
            })
        .method(
            "toolbarDefaultItemIdentifiers:",
            [](MessageViewer&, const Value&) {
                return std::vector<std::string>{"NSToolbarFlexibleSpaceItem", "Reply", "Delete"};
            })
        .method("toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
                [](MessageViewer&, const Value&, const std::string& identifier, bool) {
                    // Any identifier gets an item, including ones in neither list.
                    return appkit::makeToolbarItem(identifier);
                })
        .method("validateToolbarItem:", [](MessageViewer&, const Value&) { return true; });

    objc::bridge<MessageViewController>(className("MessageViewController"))
        .ivar("actionButtons", &MessageViewController::actionButtons, "@\"NSSegmentedControl\"")
        .method("_updateHeaderMouseOver", [](MessageViewController&) {});
    objc::bridge<objc::Object>(className("UserNotificationCenterController"))
        .method("userNotificationCenter:didActivateNotification:",
                [](objc::Object&, const Value&, const Value&) {});
    // Registered under NSView's class as its superclass, so the plug-in can treat cells as views.
    objc::bridge<RichTableCellView>(className("RichTableCellView"), appkit::NSView::kClassName)
        .ivar("_statusView", &RichTableCellView::statusView, "@\"NSView\"")
        .ivar("_attachmentsView", &RichTableCellView::attachmentsView, "@\"NSView\"")
        .method("setObjectValue:", [](RichTableCellView&, const Value&) {})
        .method("statusView", [](RichTableCellView& self) { return lazyView(self.statusView); })
        .method("attachmentsView",
                [](RichTableCellView& self) { return lazyView(self.attachmentsView); })
        // The view a new flag is placed beside; the offset goes to the out-parameter.
        .method("_anchorViewForNewFlag:", [](RichTableCellView& self, objc::Out<double> offset) {
            // The offset is always 2.0, and the anchor is the status view, made if the slot is
            // nil.
            offset.set(2.0);
            return lazyView(self.statusView);
        });
    objc::bridge<HeaderViewController>(className("HeaderViewController"))
        .ivar("dateReceivedField", &HeaderViewController::dateReceivedField, "@\"NSTextField\"")
        .method("setRepresentedObject:", [](HeaderViewController&, const Value&) {});
    objc::bridge<MessageListObjectProxy>(className("MessageListObjectProxy"))
        .ivar("message", &MessageListObjectProxy::message, "@\"Message\"")
        .method("flagImages", [](MessageListObjectProxy&) { return Value(); });
    objc::bridge<appkit::NSToolbarItem>(className("BorderlessToolbarItem"),
                                        appkit::NSToolbarItem::kClassName);
}

Id MailHost::openViewer(const std::vector<std::shared_ptr<MailMessage>>& selection) {
    // Each e-mail is wrapped as a message object, in selection order.
    auto viewer = objc::make<MessageViewer>(className("MessageViewer"));
    objc::Array messages;
    for (const auto& message : selection) {
        messages.push_back(Value(makeMessageObject(message)));
    }
    viewer->selection = messages;
    auto documentView = objc::make<WebDocumentView>("WebDocumentView");
    // With an empty selection the document view has no document; otherwise it shows the last
    // e-mail.
    if (!selection.empty()) {
        documentView->webDocument = makeWebDocument(selection.back());
    }
    // documentViews_ and viewers_ each gain one entry per viewer, so setSelectionHTML reaches
    // every open viewer.
    documentViews_.push_back(documentView);
    viewer->viewingPane = makeViewingChain(documentView);
    viewers_.push_back(viewer);
    return viewer;
}

void MailHost::closeViewers() {
    // Both lists are cleared together so they stay one-to-one.
    viewers_.clear();
    documentViews_.clear();
}

void MailHost::setSelectionHTML(const std::optional<std::string>& html) {
    for (const auto& view : documentViews_) {
        // Every entry was made as a WebDocumentView in openViewer, so this downcast matches.
        auto documentView = std::static_pointer_cast<WebDocumentView>(view);
        // No value clears the selection in every viewer; a value gives each viewer its own new
        // document with the same HTML.
        if (!html) {
            documentView->selectionDocument = nullptr;
            continue;
        }
        auto document = objc::make<WebDocument>("WebDocument");
        document->html = *html;
        documentView->selectionDocument = document;
    }
}

void MailHost::setPreferredAccountIdentifier(const std::optional<std::string>& identifier) {
    accountIdentifier_ = identifier;
}

Id MailHost::application() {
    if (!application_) {
        // Made on first call from the prefixed class name, which registerClasses has bridged.
        application_ = objc::createInstance(objc::lookUpClass(className("MailApp")));
    }
    return application_;
}

std::vector<std::string> MailHost::loadBundlesIn(const foundation::fs::path& folder,
                                                 bool initialize,
                                                 std::vector<std::string>* failures) {
    std::vector<std::string> loaded;
    std::error_code ec;
    std::vector<foundation::fs::path> bundles;
    // If the folder cannot be read, ec is set and the loop sees no entries, so nothing is loaded
    // and no failure is reported.
    for (const auto& entry : foundation::fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".mailbundle") {
            bundles.push_back(entry.path());
        }
    }
    // Sorting the paths fixes the load order, so "A.mailbundle" is loaded before "B.mailbundle".
    std::sort(bundles.begin(), bundles.end());
    for (const auto& path : bundles) {
        // stem drops the extension: "Foo.mailbundle" gives "Foo", the name used in the results and
        // failure reports.
        const std::string name = path.stem().string();
        const auto fail = [&](const std::string& reason) {
            foundation::NSLog("MailHost: bundle " + path.string() + " " + reason);
            if (failures) {
                failures->push_back(name + ": " + reason);
            }
        };
        const auto bundle = foundation::Bundle::bundleWithPath(path);
        const std::string principal =
            bundle->objectForInfoDictionaryKey("NSPrincipalClass").stringValue();
        std::string executable =
            bundle->objectForInfoDictionaryKey("CFBundleExecutable").stringValue();
        // A missing executable name, or one with a slash that could point outside Contents/Linux,
        // falls back to the bundle name, so "Foo.mailbundle" loads Contents/Linux/Foo.so.
        if (executable.empty() || executable.find('/') != std::string::npos) {
            executable = name;
        }
        const auto library = path / "Contents" / "Linux" / (executable + ".so");
        // The handle is kept: a bundle is never unloaded.
        if (!dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            const char* reason = dlerror();
            fail(std::string("could not be loaded: ") + (reason ? reason : "?"));
            continue;
        }
        // Looked up only after dlopen so that classes from the bundle's library can be found; an
        // empty NSPrincipalClass counts as no class.
        objc::Class* cls = principal.empty() ? nullptr : objc::lookUpClass(principal);
        if (!cls) {
            fail("has no principal class " + principal);
            continue;
        }
        if (initialize) {
            std::string thrown;
            // guardHostCall catches what initialize throws and puts its description in thrown;
            // that bundle's library stays loaded, but the bundle is left out of the returned
            // names.
            if (!objc::guardHostCall(
                    "+[" + principal + " initialize]",
                    [cls] { objc::send(objc::classHandle(cls), "initialize"); }, &thrown)) {
                fail("failed to start: " + thrown);
                continue;
            }
        }
        // With initialize false, a bundle counts as loaded as soon as its principal class is
        // found.
        loaded.push_back(name);
    }
    return loaded;
}

} // namespace mail
