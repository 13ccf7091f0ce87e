#pragma once

// Every setting and every piece of persisted state of the plug-in: the keys
// of the mail client's user-defaults store, with typed accessors. Fallback
// values come from the bundle's "Defaults" resource, registered at start.

#include "evernote/EDAMTypes.h"
#include "foundation/UserDefaults.h"
#include "objc/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// User settings.
inline constexpr const char* HVQBNoteShortcutKey = "HVQBNoteShortcut";
inline constexpr const char* HVQBQuickNoteShortcutKey = "HVQBQuickNoteShortcut";
inline constexpr const char* HVQBRememberNotebookKey = "HVQBRememberNotebook";
inline constexpr const char* HVQBRememberPerAccountKey = "HVQBRememberPerAccount";
inline constexpr const char* HVQBShowQuickNoteDialogKey = "HVQBShowQuickNoteDialog";
inline constexpr const char* HVQBAddAttachmentsToQuickNotesKey = "HVQBAddAttachmentsToQuickNotes";
inline constexpr const char* HVQBIncludeCompleteEmailKey = "HVQBIncludeCompleteEmail";
inline constexpr const char* HVQBAlwaysAddQuillboxTagKey = "HVQBAlwaysAddQuillboxTag";
inline constexpr const char* HVQBAlwaysAddEmailSourceKey = "HVQBAlwaysAddEmailSource";
inline constexpr const char* HVQBAlwaysAddEmailHeadersKey = "HVQBAlwaysAddEmailHeaders";
inline constexpr const char* HVQBUseEmailDateForNotesKey = "HVQBUseEmailDateForNotes";
inline constexpr const char* HVDownloadBetaUpdatesKey = "HVDownloadBetaUpdates";

// Remembered choices and one-time flags.
inline constexpr const char* HVQBLastUsedNotebookDictKey = "HVQBLastUsedNotebookDict";
inline constexpr const char* QuillboxShowedWelcomeKey = "QuillboxShowedWelcome";
inline constexpr const char* HalvornDontAskForPluginsKey = "HalvornDontAskForPlugins";
inline constexpr const char* MPTSuppressMissingMPMAlertKey = "MPTSuppressMissingMPMAlert";
inline constexpr const char* HVQuillboxVersionKey = "HVQuillboxVersion";

// Service state (archived records and lists).
inline constexpr const char* HVQuillboxUserKey = "HVQuillboxUser";
inline constexpr const char* HVQuillboxDefaultNotebookKey = "HVQuillboxDefaultNotebook";
inline constexpr const char* HVQuillboxNotesKey = "HVQuillboxNotes";
inline constexpr const char* HVQuillboxMessageIDsKey = "HVQuillboxMessageIDs";
inline constexpr const char* HVQuillboxTagsKey = "HVQuillboxTags";
inline constexpr const char* HVQuillboxNotebooksKey = "HVQuillboxNotebooks";
inline constexpr const char* HVQuillboxBusinessNotebooksKey = "HVQuillboxBusinessNotebooks";
inline constexpr const char* HVQuillboxLastUpdateCountKey = "HVQuillboxLastUpdateCount";

class HVQuillboxSettings {
public:
    // The store the settings live in: the host's standard user defaults.
    static foundation::UserDefaults& store() { return foundation::UserDefaults::standard(); }

    // "values." + key: the key path the preferences page binds to.
    static std::string valuesKeyPath(const std::string& key) { return "values." + key; }

    // Boolean settings; a key with neither a stored nor a registered value is NO.
    static bool boolForKey(const char* key) { return store().boolForKey(key); }
    static void setBool(bool value, const char* key) { store().setBool(value, key); }

    // The shortcut recorder's dictionaries, as stored.
    static std::optional<objc::Dictionary> noteShortcut() {
        return store().dictionaryForKey(HVQBNoteShortcutKey);
    }
    static std::optional<objc::Dictionary> quickNoteShortcut() {
        return store().dictionaryForKey(HVQBQuickNoteShortcutKey);
    }

    // HVQBLastUsedNotebookDict, or its per-account form "%@_%@" when an
    // account identifier is given.
    static std::string lastUsedNotebookKey(const std::optional<std::string>& accountIdentifier);
    static std::optional<objc::Dictionary>
    lastUsedNotebookDict(const std::optional<std::string>& accountIdentifier);
    static void setLastUsedNotebookDict(const objc::Dictionary& notebook,
                                        const std::optional<std::string>& accountIdentifier);
    // Forgets every remembered choice (any account's) of that notebook.
    static void forgetLastUsedNotebook(const std::string& name, bool isBusiness);

    static std::optional<std::string> quillboxVersion() {
        return store().stringForKey(HVQuillboxVersionKey);
    }

    // Archived service state: an absent record key reads as no record, an
    // absent (or unreadable) list key as an empty list.
    static std::optional<evernote::EDAMUser> user();
    static void setUser(const evernote::EDAMUser& user);
    static std::optional<evernote::EDAMNotebook> defaultNotebook();
    static void setDefaultNotebook(const evernote::EDAMNotebook& notebook);
    static std::vector<evernote::EDAMNoteMetadata> notes();
    static void setNotes(const std::vector<evernote::EDAMNoteMetadata>& notes);
    static std::vector<std::string> messageIDs();
    static void setMessageIDs(const std::vector<std::string>& messageIDs);
    // The two lists above are how earlier versions kept the association;
    // now both keys name the file that holds it.
    static void setAssociationStore(const std::string& fileName);
    [[nodiscard]] static std::optional<std::string> associationStore();
    static std::vector<evernote::EDAMTag> tags();
    static void setTags(const std::vector<evernote::EDAMTag>& tags);
    static std::vector<evernote::EDAMNotebook> notebooks();
    static void setNotebooks(const std::vector<evernote::EDAMNotebook>& notebooks);
    static std::vector<evernote::EDAMLinkedNotebook> businessNotebooks();
    static void setBusinessNotebooks(const std::vector<evernote::EDAMLinkedNotebook>& notebooks);
    static std::int64_t lastUpdateCount() {
        return store().integerForKey(HVQuillboxLastUpdateCountKey);
    }
    static void setLastUpdateCount(std::int64_t count) {
        store().setInteger(count, HVQuillboxLastUpdateCountKey);
    }
};
