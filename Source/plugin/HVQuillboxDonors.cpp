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

#include "objc/Category.h"

#include <algorithm>

namespace {

using objc::Id;
using objc::Value;

// Once this is true, the pane is never checked or inserted again in this process.
bool gPreferencesAdded = false;

// The body behind the client's sharedPreferences after the exchange: the
// client's object, with the plug-in's pane added at most once.
Value sharedPreferencesWithPane(const Id& self) {
    // After the exchange, this selector runs the client's own sharedPreferences.
    const Value preferences = objc::send(self, "quillboxSharedPreferences");
    const Id object = preferences.object();
    // A null preferences object is returned untouched and leaves the flag unset, so a later call
    // tries again.
    if (!object || gPreferencesAdded) {
        return preferences;
    }
    const Value module = objc::send(
        objc::classHandle(objc::lookUpClass("HVQuillboxPreferenceModule")), "sharedInstance");
    const std::string name = HVQuillboxBundle::preferencesPanelName();

    const Value modules = objc::valueForKey(object, "_preferenceModules");
    if (const objc::Array* list = modules.array()) {
        // Compared by Value equality, so the module is added once even across calls made before
        // the flag is set.
        if (std::find(list->begin(), list->end(), module) == list->end()) {
            objc::send(object, "addPreferenceNamed:owner:", name, module);
        }
    }
    const Id window = objc::valueForKey(object, "_preferencesPanel").object();
    const Id toolbar = objc::send(window, "toolbar").object();
    const Value items = objc::send(toolbar, "items");
    const objc::Array none;
    // A missing window, toolbar or item list counts as an empty list.
    const objc::Array& list = items.array() ? *items.array() : none;
    for (const Value& item : list) {
        // A toolbar that already shows the pane marks it as added without inserting anything.
        if (objc::send(item.object(), "itemIdentifier").stringValue() == name) {
            gPreferencesAdded = true;
        }
    }
    // The insert needs a live toolbar; without one the flag stays false and the next call tries
    // again.
    if (!gPreferencesAdded && toolbar) {
        // Appended at the end: with 5 items, the pane goes in at index 5.
        objc::send(toolbar, "insertItemWithItemIdentifier:atIndex:", name,
                   static_cast<std::int64_t>(list.size()));
        gPreferencesAdded = true;
    }
    return preferences;
}

// URL events: the service's sign-in callback (scheme "en-" + the session's
// consumer key, compared exactly) completes the sign-in; anything else is
// the client's.
Value handleURLEvent(const objc::Original& client, const Value& event) {
    // "----" is the event's direct-object parameter, which holds the URL text.
    const std::string text = event["----"].stringValue();
    auto& session = evernote::EvernoteSession::sharedSession();
    const auto url = foundation::URL::fromString(text);
    // The scheme must equal exactly "en-" plus the consumer key. A matching event is consumed
    // here, and the client never sees it.
    if (url && url->scheme() && *url->scheme() == "en-" + session.consumerKey()) {
        session.canHandleOpenURL(*url);
        return {};
    }
    return client();
}

Value preferencesWindow(const Id& self) {
    // Sends sharedPreferences to the receiver's class, so it goes through the exchanged method and
    // may add the pane. A null ivar result yields an empty Value.
    const Value shared = objc::send(objc::classHandle(self->isa()), "sharedPreferences");
    Value* window = FOOGetIvar(shared.object().get(), "_preferencesPanel", "@");
    return window ? *window : Value();
}

} // namespace

void HVQuillboxRegisterDonors() {
    using objc::Category;
    using objc::Original;

    // Registered as a class method because the sharedPreferences exchange in the start-up table is
    // a class-method exchange.
    Category("HVQuillboxPreferences")
        .classMethod("quillboxSharedPreferences", sharedPreferencesWithPane)
        .method("quillboxPreferenceWindow", [](const Id& self) { return preferencesWindow(self); })
        .method("quillboxClosePreferences",
                [](const Id& self) { objc::send(preferencesWindow(self).object(), "close"); });

    // Each replacement takes the client's original as Original and passes it on as the host call.
    Category("HVQuillboxMailApp")
        .method("quillboxHandleGURLAppleEvent:replyEvent:",
                [](const Id&, const Original& client, const Value& event, const Value&) {
                    return handleURLEvent(client, event);
                })
        .passThrough("applicationDidBecomeActive_Quillbox:")
        .method("validateMenuItem_Quillbox:",
                [](const Id& self, const Original& client, const Value& item) {
                    return HVQBValidateMenuItem(self, item, client);
                })
        .method("quillboxMenu",
                [](const Id& self) {
                    // The menu is cast to the runtime's object type so it can be returned through
                    // the bridge.
                    return std::static_pointer_cast<objc::Object>(HVQBQuillboxMenu(self));
                })
        .method("openEvernote:", [](const Id&, const Value&) { HVQBOpenEvernote(); })
        .method("openNote:", [](const Id&, const Value& item) { HVQBOpenNote(item); })
        .method("createNote:",
                [](const Id& self, const Value& sender) { HVQBCreateNote(self, sender); })
        .method("createNoteWithActionType:",
                [](const Id& self, std::int64_t actionType) {
                    HVQBCreateNoteWithActionType(self, actionType);
                })
        .method("targetedEmails", [](const Id& self) { return Value(HVQBTargetedEmails(self)); });

    Category("HVQuillboxMessageViewController")
        .method("_updateHeaderMouseOver_Quillbox", [](const Id& self, const Original& client) {
            HVQBUpdateHeaderMouseOver(self, client);
        });

    Category viewer("HVQuillboxMessageViewer");
    // The allowed and default identifiers share one body, so the plug-in's identifier appears in
    // both lists.
    for (const char* selector :
         {"toolbarAllowedItemIdentifiers_Quillbox:", "toolbarDefaultItemIdentifiers_Quillbox:"}) {
        viewer.method(selector, [](const Id&, const Original& client, const Value&) {
            return HVQBToolbarIdentifiers(client);
        });
    }
    // The item body ignores the toolbar and the will-be-inserted flag; only the identifier
    // matters.
    viewer
        .method("toolbar_Quillbox:itemForItemIdentifier:willBeInsertedIntoToolbar:",
                [](const Id& self, const Original& client, const Value&,
                   const std::string& identifier,
                   bool) { return HVQBToolbarItem(self, identifier, client); })
        .method("validateToolbarItem_Quillbox:",
                [](const Id&, const Original& client, const Id& item) {
                    return HVQBValidateToolbarItem(item, client);
                })
        .method("createNote:", [](const Id&, const Value&) {});

    Category("HVQuillboxUserNotificationCenterController")
        .method("userNotificationCenter_Quillbox:didActivateNotification:",
                [](const Id&, const Original& client, const Value&, const Value& notification) {
                    HVQBNotificationActivated(notification, client);
                });

    Category("HVQuillboxRichTableCellView")
        .method("setObjectValue_Quillbox:",
                [](const Id& self, const Original& client, const Value& value) {
                    // Version 9 only, because the start-up exchanges setObjectValue: just on that
                    // version.
                    HVQBSetCellObjectValue(self, value, client);
                });
    Category("HVQuillboxHeaderViewController")
        .method("setRepresentedObject_Quillbox:",
                [](const Id& self, const Original& client, const Value& object) {
                    HVQBSetHeaderRepresentedObject(self, object, client);
                });
    Category("HVQuillboxMessageListObjectProxy")
        .method("flagImages_Quillbox", [](const Id& self, const Original& client) {
            // Versions 10 and later only; the start-up exchanges flagImages only there.
            return HVQBFlagImages(self, client);
        });

    // The preferences pane module, derived from the client's module class.
    HVQuillboxPreferenceModule::registerClass();
    // Every class the plug-in's interface files may name.
    HVQuillboxViewController::registerClass();
    QuillboxRoundedBox::registerClass();

    // The plug-in's category on the toolkit's bundle class: interface files
    // are translated after loading.
    if (objc::lookUpClass("NSBundle")) {
        Category("NSBundle")
            .method("quillboxLoadNibNamed:owner:topLevelObjects:",
                    [](const Id&, const Original& toolkit, const std::string& name, const Id& owner,
                       objc::Out<Value> topLevel) {
                        // The toolkit's own loading unless it is one of ours with a
                        // table to translate from.
                        if (!topLevel || !HVQBTranslationTableForInterface(name)) {
                            // The toolkit's original load, with its reply returned unchanged.
                            return toolkit();
                        }
                        // Loads the interface through the plug-in's own path. nullopt is reported
                        // as false and leaves topLevel unset.
                        const auto objects = HVQBLoadInterface(name, owner);
                        if (objects) {
                            topLevel.set(Value(objc::Array(objects->begin(), objects->end())));
                        }
                        // True only when loading produced objects.
                        return Value(objects.has_value());
                    });
    }
}
