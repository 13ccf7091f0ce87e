// The donor classes: plain runtime classes that carry the methods copied into
// the client's classes. Each replacement reaches the client's own behaviour
// by sending its own selector (which, after the exchange, runs the client's
// code).

#include "HVQuillboxDonors.h"

#include "HVQuillboxBundle.h"
#include "HVQuillboxCapture.h"
#include "HVQuillboxIndicators.h"
#include "HVQuillboxMenus.h"
#include "HVQuillboxNibLocalization.h"
#include "HVQuillboxPreferenceModule.h"
#include "HVQuillboxRuntime.h"
#include "HVQuillboxViewController.h"
#include "QuillboxRoundedBox.h"

#include "evernote/EvernoteSession.h"
#include "foundation/URL.h"

#include "objc/Bridge.h"

#include <algorithm>

namespace {

using objc::Id;
using objc::Value;

bool gPreferencesAdded = false;

// A replacement that only calls through to the client's implementation,
// which the exchange leaves under the replacement's own selector. Before an
// exchange (or where it could not be made) that selector still holds this
// body: refuse then instead of calling itself for ever.
struct CallThrough {
    std::string selector;

    Value operator()(const Id& self, std::string_view cmd, std::span<const Value> args) const {
        objc::Class* isa = self->isa();
        const objc::Method* method = objc::instanceMethod(isa, selector);
        // Reached under its own selector, the body was never exchanged.
        if (cmd == selector || (method && method->imp->target<CallThrough>())) {
            throw objc::Exception(objc::kInternalInconsistencyException,
                                  (isa->isMetaclass() ? "+[" : "-[") + isa->name() + " " +
                                      selector + "] has no client method to call through to");
        }
        return objc::sendv(self, selector, args);
    }
};

// A replacement with a body of the plug-in's: the body gets the receiver,
// the arguments and the client's own implementation (which the exchange
// left under the replacement's selector).
template <class Body> objc::Imp withHost(std::string selector, Body body) {
    return [selector = std::move(selector), body](const Id& self, std::string_view cmd,
                                                  std::span<const Value> args) -> Value {
        const HVQBHostCall host = [&] { return CallThrough{selector}(self, cmd, args); };
        return body(self, args, host);
    };
}

Value first(std::span<const Value> args) {
    return args.empty() ? Value() : args[0];
}

objc::Imp callThrough(std::string selector) {
    return CallThrough{std::move(selector)};
}

objc::Class* donor(const char* name) {
    objc::Class* cls = objc::defineClass(name, objc::rootClass());
    return cls ? cls : objc::lookUpClass(name);
}

// The body behind the client's sharedPreferences after the exchange: the
// client's object, with the plug-in's pane added at most once.
Value sharedPreferencesWithPane(const Id& self, std::string_view, std::span<const Value>) {
    const Value preferences = objc::send(self, "quillboxSharedPreferences");
    const Id object = preferences.object();
    if (!object || gPreferencesAdded) {
        return preferences;
    }
    const Value module = objc::send(
        objc::classHandle(objc::lookUpClass("HVQuillboxPreferenceModule")), "sharedInstance");
    const std::string name = HVQuillboxBundle::preferencesPanelName();

    const Value modules = objc::valueForKey(object, "_preferenceModules");
    if (const objc::Array* list = modules.array()) {
        if (std::find(list->begin(), list->end(), module) == list->end()) {
            objc::send(object, "addPreferenceNamed:owner:", name, module);
        }
    }
    const Id window = objc::valueForKey(object, "_preferencesPanel").object();
    const Id toolbar = objc::send(window, "toolbar").object();
    const Value items = objc::send(toolbar, "items");
    const objc::Array none;
    const objc::Array& list = items.array() ? *items.array() : none;
    for (const Value& item : list) {
        if (objc::send(item.object(), "itemIdentifier").stringValue() == name) {
            gPreferencesAdded = true;
        }
    }
    if (!gPreferencesAdded && toolbar) {
        objc::send(toolbar, "insertItemWithItemIdentifier:atIndex:", name,
                   static_cast<std::int64_t>(list.size()));
        gPreferencesAdded = true;
    }
    return preferences;
}

// URL events: the service's sign-in callback (scheme "en-" + the session's
// consumer key, compared exactly) completes the sign-in; anything else is
// the client's.
Value handleURLEvent(const Id& self, std::string_view selector, std::span<const Value> args) {
    const std::string text = args.empty() ? std::string() : args[0]["----"].stringValue();
    auto& session = evernote::EvernoteSession::sharedSession();
    const auto url = foundation::URL::fromString(text);
    if (url && url->scheme() && *url->scheme() == "en-" + session.consumerKey()) {
        session.canHandleOpenURL(*url);
        return {};
    }
    return CallThrough{"quillboxHandleGURLAppleEvent:replyEvent:"}(self, selector, args);
}

Value preferencesWindow(const Id& self) {
    const Value shared = objc::send(objc::classHandle(self->isa()), "sharedPreferences");
    Value* window = FOOGetIvar(shared.object().get(), "_preferencesPanel", "@");
    return window ? *window : Value();
}

} // namespace

void HVQuillboxRegisterDonors() {
    objc::Class* preferences = donor("HVQuillboxPreferences");
    objc::addClassMethod(preferences, "quillboxSharedPreferences", sharedPreferencesWithPane);
    objc::addMethod(preferences, "quillboxPreferenceWindow",
                    [](const Id& self, std::string_view, std::span<const Value>) {
                        return preferencesWindow(self);
                    });
    objc::addMethod(preferences, "quillboxClosePreferences",
                    [](const Id& self, std::string_view, std::span<const Value>) {
                        objc::send(preferencesWindow(self).object(), "close");
                        return Value();
                    });

    objc::Class* mailApp = donor("HVQuillboxMailApp");
    objc::addMethod(mailApp, "quillboxHandleGURLAppleEvent:replyEvent:", handleURLEvent);
    objc::addMethod(mailApp, "applicationDidBecomeActive_Quillbox:",
                    callThrough("applicationDidBecomeActive_Quillbox:"));
    objc::addMethod(
        mailApp, "validateMenuItem_Quillbox:",
        withHost("validateMenuItem_Quillbox:",
                 [](const Id& self, std::span<const Value> args, const HVQBHostCall& host) {
                     return Value(HVQBValidateMenuItem(self, first(args), host));
                 }));
    objc::addMethod(
        mailApp, "quillboxMenu", [](const Id& self, std::string_view, std::span<const Value>) {
            return Value(std::static_pointer_cast<objc::Object>(HVQBQuillboxMenu(self)));
        });
    objc::addMethod(mailApp,
                    "openEvernote:", [](const Id&, std::string_view, std::span<const Value>) {
                        HVQBOpenEvernote();
                        return Value();
                    });
    objc::addMethod(mailApp,
                    "openNote:", [](const Id&, std::string_view, std::span<const Value> args) {
                        HVQBOpenNote(args.empty() ? Value() : args[0]);
                        return Value();
                    });
    objc::addMethod(
        mailApp, "createNote:", [](const Id& self, std::string_view, std::span<const Value> args) {
            HVQBCreateNote(self, args.empty() ? Value() : args[0]);
            return Value();
        });
    objc::addMethod(mailApp, "createNoteWithActionType:",
                    [](const Id& self, std::string_view, std::span<const Value> args) {
                        HVQBCreateNoteWithActionType(self,
                                                     args.empty() ? 0 : args[0].integerValue());
                        return Value();
                    });
    objc::addMethod(mailApp, "targetedEmails",
                    [](const Id& self, std::string_view, std::span<const Value>) {
                        return Value(HVQBTargetedEmails(self));
                    });

    objc::Class* messageViewController = donor("HVQuillboxMessageViewController");
    objc::addMethod(messageViewController, "_updateHeaderMouseOver_Quillbox",
                    withHost("_updateHeaderMouseOver_Quillbox",
                             [](const Id& self, std::span<const Value>, const HVQBHostCall& host) {
                                 HVQBUpdateHeaderMouseOver(self, host);
                                 return Value();
                             }));

    objc::Class* viewer = donor("HVQuillboxMessageViewer");
    for (const char* selector :
         {"toolbarAllowedItemIdentifiers_Quillbox:", "toolbarDefaultItemIdentifiers_Quillbox:"}) {
        objc::addMethod(
            viewer, selector,
            withHost(selector, [](const Id&, std::span<const Value>, const HVQBHostCall& host) {
                return HVQBToolbarIdentifiers(host);
            }));
    }
    objc::addMethod(
        viewer, "toolbar_Quillbox:itemForItemIdentifier:willBeInsertedIntoToolbar:",
        withHost("toolbar_Quillbox:itemForItemIdentifier:willBeInsertedIntoToolbar:",
                 [](const Id& self, std::span<const Value> args, const HVQBHostCall& host) {
                     return HVQBToolbarItem(self, args.size() > 1 ? args[1].stringValue() : "",
                                            host);
                 }));
    objc::addMethod(viewer, "validateToolbarItem_Quillbox:",
                    withHost("validateToolbarItem_Quillbox:",
                             [](const Id&, std::span<const Value> args, const HVQBHostCall& host) {
                                 return Value(HVQBValidateToolbarItem(first(args).object(), host));
                             }));
    objc::addMethod(viewer, "createNote:", [](const Id&, std::string_view, std::span<const Value>) {
        return Value();
    });

    objc::Class* notifications = donor("HVQuillboxUserNotificationCenterController");
    objc::addMethod(notifications, "userNotificationCenter_Quillbox:didActivateNotification:",
                    withHost("userNotificationCenter_Quillbox:didActivateNotification:",
                             [](const Id&, std::span<const Value> args, const HVQBHostCall& host) {
                                 HVQBNotificationActivated(args.size() > 1 ? args[1] : Value(),
                                                           host);
                                 return Value();
                             }));

    objc::Class* cell = donor("HVQuillboxRichTableCellView");
    objc::addMethod(
        cell, "setObjectValue_Quillbox:",
        withHost("setObjectValue_Quillbox:",
                 [](const Id& self, std::span<const Value> args, const HVQBHostCall& host) {
                     HVQBSetCellObjectValue(self, first(args), host);
                     return Value();
                 }));
    objc::Class* header = donor("HVQuillboxHeaderViewController");
    objc::addMethod(
        header, "setRepresentedObject_Quillbox:",
        withHost("setRepresentedObject_Quillbox:",
                 [](const Id& self, std::span<const Value> args, const HVQBHostCall& host) {
                     HVQBSetHeaderRepresentedObject(self, first(args), host);
                     return Value();
                 }));
    objc::Class* proxy = donor("HVQuillboxMessageListObjectProxy");
    objc::addMethod(proxy, "flagImages_Quillbox",
                    withHost("flagImages_Quillbox",
                             [](const Id& self, std::span<const Value>, const HVQBHostCall& host) {
                                 return HVQBFlagImages(self, host);
                             }));

    // The preferences pane module, derived from the client's module class.
    HVQuillboxPreferenceModule::registerClass();
    // Every class the plug-in's interface files may name.
    HVQuillboxViewController::registerClass();
    QuillboxRoundedBox::registerClass();

    // The plug-in's category on the toolkit's bundle class: interface files
    // are translated after loading.
    if (objc::Class* bundle = objc::lookUpClass("NSBundle")) {
        objc::addMethod(
            bundle, "quillboxLoadNibNamed:owner:topLevelObjects:",
            withHost("quillboxLoadNibNamed:owner:topLevelObjects:",
                     [](const Id&, std::span<const Value> args, const HVQBHostCall& host) {
                         const std::string name = args.empty() ? "" : args[0].stringValue();
                         void* topLevel = args.size() > 2 ? args[2].pointerValue() : nullptr;
                         // The toolkit's own loading unless it is one of ours
                         // with a table to translate from.
                         if (!topLevel || !HVQBTranslationTableForInterface(name)) {
                             return host();
                         }
                         const auto objects =
                             HVQBLoadInterface(name, args.size() > 1 ? args[1].object() : nullptr);
                         if (objects) {
                             *static_cast<Value*>(topLevel) =
                                 Value(objc::Array(objects->begin(), objects->end()));
                         }
                         return Value(objects.has_value());
                     }));
    }
}
