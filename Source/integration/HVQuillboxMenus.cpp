/*
 * Builds and maintains the plug-in's single pop-up menu, held in a process-lifetime MenuState, and
 * the toolbar item that shows it. The first five items are fixed: the image face, quick note,
 * note, a separator and the open item. HVQBRebuildAssociatedNotes trims everything after these
 * five and appends an associated-notes section whenever menu validation reaches the open item. The
 * two shortcut items follow the settings store through observers registered once; those observers
 * find the items by position. Validation and toolbar methods receive the host's replaced
 * implementation and defer to it for anything that is not the plug-in's.
 */
#include "HVQuillboxMenus.h"

#include "HVEverNoteController.h"
#include "HVQuillboxCapture.h"
#include "HVQuillboxLocalization.h"
#include "HVQuillboxRuntime.h"
#include "HVQuillboxSettings.h"
#include "SRRecorderControl.h"

#include "appkit/AppKit.h"
#include "foundation/Log.h"
#include "foundation/URL.h"
#include "foundation/UserDefaults.h"
#include "foundation/Workspace.h"

namespace {

using objc::Id;
using objc::Value;

constexpr double kMenuFontSize = 14;
// Counts the face, quick note, note, separator and open item. Items past this count belong to the
// associated-notes section and are dropped on each rebuild.
constexpr std::size_t kFixedItems = 5;

struct MenuState {
    std::shared_ptr<appkit::NSMenu> menu;
    std::vector<foundation::UserDefaults::ObserverToken> observations;
};

MenuState& state() {
    // Lives to the end of the process: menus are reached from host objects
    // that static destruction does not order against this.
    static auto* menuState = new MenuState();
    return *menuState;
}

// Both commands share the createNote: action, and the tag tells the action types apart. Key
// equivalents start empty and are filled in later by applyShortcut.
std::shared_ptr<appkit::NSMenuItem> commandItem(const std::string& title, std::int64_t tag,
                                                const Id& application) {
    auto item = appkit::NSMenuItem::make(HVQBLocalizedString(title), "createNote:");
    item->tag = tag;
    item->target = application;
    item->attributedTitleFontSize = kMenuFontSize;
    item->keyEquivalent.clear();
    item->keyEquivalentModifierMask = 0;
    return item;
}

// The shortcut observer: a recorded shortcut reaches its pop-up item at once.
void applyShortcut(const std::string& key) {
    // Does nothing before the menu exists or while it has fewer than three items, because it
    // indexes items 1 and 2.
    const auto& menu = state().menu;
    if (!menu || menu->items.size() < 3) {
        return;
    }
    std::shared_ptr<appkit::NSMenuItem> item;
    // Matched by substring of the changed key. The note key is tested first, so a key containing
    // both names goes to item 2.
    if (key.find(HVQBNoteShortcutKey) != std::string::npos) {
        item = menu->items[2];
    } else if (key.find(HVQBQuickNoteShortcutKey) != std::string::npos) {
        item = menu->items[1];
    } else {
        return;
    }
    const Value shortcut = HVQuillboxSettings::store().objectForKey(key);
    // The stored shortcut value is converted into both a key equivalent and a modifier mask, and
    // the two are set together.
    item->keyEquivalent = SRKeyEquivalentTransformer::transformedValue(shortcut);
    item->keyEquivalentModifierMask =
        SRKeyEquivalentModifierMaskTransformer::transformedValue(shortcut);
}

} // namespace

Id HVQBHostApplication() {
    objc::Class* cls = HVQBClassFromString("MailApp");
    // Null when the runtime has no class of that name.
    return cls ? objc::send(objc::classHandle(cls), "sharedApplication").object() : nullptr;
}

std::shared_ptr<appkit::NSMenu> HVQBQuillboxMenu(const Id& application) {
    MenuState& s = state();
    // The application argument matters only on the first call; later calls return the cached menu
    // whatever they pass.
    if (s.menu) {
        return s.menu;
    }
    auto menu = appkit::NSMenu::make("QuillboxMenu");
    auto face = appkit::NSMenuItem::make("");
    face->imageName = "TB_evernote";
    menu->addItem(face);
    menu->addItem(commandItem("Create quick note", HVQBQuickNoteActionType, application));
    menu->addItem(commandItem("Create note", HVQBNoteActionType, application));
    // Stored before applyShortcut runs, because that function reads the menu from state. At this
    // point the three items present satisfy its size check.
    s.menu = menu;
    applyShortcut(HVQBQuickNoteShortcutKey);
    applyShortcut(HVQBNoteShortcutKey);
    menu->addItem(appkit::NSMenuItem::separatorItem());
    auto open = appkit::NSMenuItem::make(HVQBLocalizedString("Open Evernote..."), "openEvernote:");
    open->target = application;
    open->attributedTitleFontSize = kMenuFontSize;
    open->keyEquivalentModifierMask = 0;
    // Enabled only when the workspace finds an application with that bundle identifier. The check
    // is made once, when the menu is built.
    open->enabled = foundation::Workspace::shared()
                        .pathForApplication(HVQBEvernoteBundleIdentifier)
                        .has_value();
    menu->addItem(open);
    // This loop runs once per process, since later calls return early, so exactly two observers
    // exist. Their tokens are kept in the state for the process lifetime.
    for (const char* key : {HVQBNoteShortcutKey, HVQBQuickNoteShortcutKey}) {
        s.observations.push_back(HVQuillboxSettings::store().addObserver(
            key, [](const std::string& changed, const Value&) { applyShortcut(changed); }));
    }
    return menu;
}

void HVQBRebuildAssociatedNotes(const Id& application) {
    const auto menu = HVQBQuillboxMenu(application);
    auto& controller = HVEverNoteController::sharedController();
    // Collects the notes of all targeted e-mails in the order HVQBTargetedEmails returns them. No
    // duplicates are removed, so a note tied to two selected e-mails is listed twice.
    std::vector<evernote::EDAMNoteMetadata> notes;
    for (const Value& email : HVQBTargetedEmails(application)) {
        const auto messageID = HVQBMessageIDOf(email.object());
        if (!messageID) {
            continue;
        }
        if (const auto found = controller.notesForMessageID(*messageID)) {
            notes.insert(notes.end(), found->begin(), found->end());
        }
    }
    // Trims from the end so the fixed five survive; with 9 items, for example, 4 are popped.
    while (menu->items.size() > kFixedItems) {
        menu->items.pop_back();
    }
    // When nothing matched, no separator or header is added, so the menu ends at the open item.
    if (notes.empty()) {
        return;
    }
    menu->addItem(appkit::NSMenuItem::separatorItem());
    auto header = appkit::NSMenuItem::make(HVQBLocalizedString("Associated Notes:"));
    header->tag = HVQBAssociatedNotesHeaderTag;
    header->enabled = false;
    header->attributedTitleFontSize = kMenuFontSize;
    header->keyEquivalentModifierMask = 0;
    menu->addItem(header);
    for (const auto& note : notes) {
        auto item = appkit::NSMenuItem::make(note.title.value_or(""), "openNote:");
        item->target = application;
        // openNote: reads the guid back from this dictionary. A missing title becomes an empty
        // string.
        item->representedObject =
            objc::Dictionary{{"guid", note.guid}, {"title", note.title.value_or("")}};
        item->indentationLevel = 1;
        item->imageName = "note";
        item->attributedTitleFontSize = kMenuFontSize;
        item->keyEquivalentModifierMask = 0;
        menu->addItem(item);
    }
}

// A note needs exactly one targeted e-mail, a quick note at least one. Validating the open item
// also rebuilds the associated notes, so the list is fresh each time the menu is validated. Every
// other item goes to the host.
bool HVQBValidateMenuItem(const Id& application, const Value& item, const HVQBHostCall& host) {
    const Id menuItem = item.object();
    const std::int64_t tag = objc::valueForKey(menuItem, "tag").integerValue();
    if (tag == HVQBNoteActionType) {
        return HVQBTargetedEmails(application).size() == 1;
    }
    if (tag == HVQBQuickNoteActionType) {
        return !HVQBTargetedEmails(application).empty();
    }
    const Value action = objc::valueForKey(menuItem, "action");
    if (action.selector() && action.selector()->name == "openEvernote:") {
        HVQBRebuildAssociatedNotes(application);
        return true;
    }
    return host().boolValue();
}

void HVQBOpenEvernote() {
    auto& workspace = foundation::Workspace::shared();
    // Launch is attempted only when the application is installed; otherwise nothing happens.
    if (workspace.pathForApplication(HVQBEvernoteBundleIdentifier)) {
        workspace.launchApplication(HVQBEvernoteBundleIdentifier);
    }
}

void HVQBOpenNote(const Value& item) {
    const Value note = objc::valueForKey(item.object(), "representedObject");
    // When the controller gives no link for the guid, nothing opens.
    const auto link =
        HVEverNoteController::sharedController().urlForNote(note["guid"].stringValue());
    if (!link) {
        return;
    }
    if (const auto url = foundation::URL::fromString(*link)) {
        foundation::Workspace::shared().openURL(*url);
    }
}

Value HVQBToolbarIdentifiers(const HVQBHostCall& host) {
    objc::Array identifiers;
    // A host reply that is not an array counts as empty, so the result is then just the plug-in's
    // identifier.
    if (const Value own = host(); own.array()) {
        identifiers = *own.array();
    }
    identifiers.emplace_back(HVQBToolbarItemIdentifier);
    return identifiers;
}

Value HVQBToolbarItem(const Id& viewer, const std::string& identifier, const HVQBHostCall& host) {
    // Only the plug-in's identifier is built here; every other identifier is left to the host.
    if (identifier != HVQBToolbarItemIdentifier) {
        return host();
    }
    objc::Class* itemClass = objc::lookUpClass("BorderlessToolbarItem");
    if (!itemClass) {
        foundation::NSLog(
            "Quillbox: the client has no class BorderlessToolbarItem; no toolbar item");
        // An empty Value means no item. Each failed call logs again.
        return {};
    }
    const auto item = objc::makeIfKindOf<appkit::NSToolbarItem>(itemClass);
    if (!item) {
        foundation::NSLog("Quillbox: the client's BorderlessToolbarItem is no toolbar item; no "
                          "toolbar item");
        return {};
    }
    const auto menu = HVQBQuillboxMenu(HVQBHostApplication());
    auto button = appkit::make<appkit::NSPopUpButton>();
    // A 42-by-25 pull-down button shows the shared menu, and the menu form representation offers
    // the same menu as a submenu.
    button->frame = {0, 0, 42, 25};
    button->pullsDown = true;
    button->menu = menu;
    item->itemIdentifier = identifier;
    item->view = button;
    item->label = HVQBToolbarItemIdentifier;
    item->toolTip = HVQBToolbarItemIdentifier;
    item->enabled = true;
    auto form = appkit::NSMenuItem::make(item->label);
    form->submenu = menu;
    item->menuFormRepresentation = form;
    item->paletteLabel = HVQBToolbarItemIdentifier;
    item->target = viewer;
    // The target is the viewer, whose donor createNote: does nothing. The commands themselves come
    // from the menu items, which target the application.
    item->action = objc::Selector{"createNote:"};
    return Value(std::static_pointer_cast<objc::Object>(item));
}

bool HVQBValidateToolbarItem(const Id& item, const HVQBHostCall& host) {
    if (objc::valueForKey(item, "itemIdentifier").stringValue() != HVQBToolbarItemIdentifier) {
        return host().boolValue();
    }
    // Enabled while at least one e-mail is targeted.
    return !HVQBTargetedEmails(HVQBHostApplication()).empty();
}
