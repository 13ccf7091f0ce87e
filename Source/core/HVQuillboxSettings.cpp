/*
 * Implements the typed settings accessors over the host's standard user defaults. Service records
 * and lists are kept as archived data through three helpers: record unarchives one value, list
 * unarchives a vector, and store archives either kind under a key. Remembered notebook choices are
 * plain dictionaries under the base key, which may carry an account identifier as a suffix. The
 * association keys can instead hold a small dictionary naming a file.
 */
#include "HVQuillboxSettings.h"

#include "evernote/EDAMArchiving.h"

namespace {

template <class T> std::optional<T> record(const char* key) {
    const auto data = HVQuillboxSettings::store().dataForKey(key);
    // An absent key gives none without any attempt to unarchive.
    return data ? evernote::unarchive<T>(*data) : std::nullopt;
}

template <class T> std::vector<T> list(const char* key) {
    const auto data = HVQuillboxSettings::store().dataForKey(key);
    if (!data) {
        return {};
    }
    // An unreadable archive becomes an empty list, the same as an absent key, so callers cannot
    // tell the two apart.
    return evernote::unarchiveList<T>(*data).value_or(std::vector<T>{});
}

template <class T> void store(const T& value, const char* key) {
    HVQuillboxSettings::store().setData(evernote::archivedData(value), key);
}

} // namespace

std::string
HVQuillboxSettings::lastUsedNotebookKey(const std::optional<std::string>& accountIdentifier) {
    // For account "A1" the key is HVQBLastUsedNotebookDict_A1; without an account it is the bare
    // base key.
    return accountIdentifier ? std::string(HVQBLastUsedNotebookDictKey) + "_" + *accountIdentifier
                             : std::string(HVQBLastUsedNotebookDictKey);
}

std::optional<objc::Dictionary>
HVQuillboxSettings::lastUsedNotebookDict(const std::optional<std::string>& accountIdentifier) {
    return store().dictionaryForKey(lastUsedNotebookKey(accountIdentifier));
}

void HVQuillboxSettings::setLastUsedNotebookDict(
    const objc::Dictionary& notebook, const std::optional<std::string>& accountIdentifier) {
    store().setObject(notebook, lastUsedNotebookKey(accountIdentifier));
}

void HVQuillboxSettings::forgetLastUsedNotebook(const std::string& name, bool isBusiness) {
    // Every key in the domain that begins with the base key is checked, which covers the bare key
    // and each per-account key. An entry is removed only when both the name and the business flag
    // match.
    for (const auto& [key, value] : store().persistentDomain()) {
        if (key.starts_with(HVQBLastUsedNotebookDictKey) && value["name"].stringValue() == name &&
            value["isBusiness"].boolValue() == isBusiness) {
            store().removeObjectForKey(key);
        }
    }
}

std::optional<evernote::EDAMUser> HVQuillboxSettings::user() {
    return record<evernote::EDAMUser>(HVQuillboxUserKey);
}
// The leading :: picks this file's store helper; inside the class, the name store would otherwise
// find the store() accessor.
void HVQuillboxSettings::setUser(const evernote::EDAMUser& user) {
    ::store(user, HVQuillboxUserKey);
}

std::optional<evernote::EDAMNotebook> HVQuillboxSettings::defaultNotebook() {
    return record<evernote::EDAMNotebook>(HVQuillboxDefaultNotebookKey);
}
void HVQuillboxSettings::setDefaultNotebook(const evernote::EDAMNotebook& notebook) {
    ::store(notebook, HVQuillboxDefaultNotebookKey);
}

std::vector<evernote::EDAMNoteMetadata> HVQuillboxSettings::notes() {
    return list<evernote::EDAMNoteMetadata>(HVQuillboxNotesKey);
}
void HVQuillboxSettings::setNotes(const std::vector<evernote::EDAMNoteMetadata>& notes) {
    ::store(notes, HVQuillboxNotesKey);
}

std::vector<std::string> HVQuillboxSettings::messageIDs() {
    return list<std::string>(HVQuillboxMessageIDsKey);
}
void HVQuillboxSettings::setMessageIDs(const std::vector<std::string>& messageIDs) {
    ::store(messageIDs, HVQuillboxMessageIDsKey);
}
void HVQuillboxSettings::setAssociationStore(const std::string& fileName) {
    // Both list keys are rewritten to the same dictionary naming the file, replacing any archived
    // lists they held.
    const objc::Dictionary reference{{"store", fileName}};
    store().setObjects({{HVQuillboxNotesKey, reference}, {HVQuillboxMessageIDsKey, reference}});
}
std::optional<std::string> HVQuillboxSettings::associationStore() {
    // Only the notes key is read back; the message-ID key is written alongside it but never
    // consulted here.
    const auto reference = store().dictionaryForKey(HVQuillboxNotesKey);
    if (!reference) {
        return std::nullopt;
    }
    // A dictionary without a "store" entry gives none.
    const auto found = reference->find("store");
    return found == reference->end() ? std::nullopt
                                     : std::optional<std::string>(found->second.stringValue());
}

std::vector<evernote::EDAMTag> HVQuillboxSettings::tags() {
    return list<evernote::EDAMTag>(HVQuillboxTagsKey);
}
void HVQuillboxSettings::setTags(const std::vector<evernote::EDAMTag>& tags) {
    ::store(tags, HVQuillboxTagsKey);
}

std::vector<evernote::EDAMNotebook> HVQuillboxSettings::notebooks() {
    return list<evernote::EDAMNotebook>(HVQuillboxNotebooksKey);
}
void HVQuillboxSettings::setNotebooks(const std::vector<evernote::EDAMNotebook>& notebooks) {
    ::store(notebooks, HVQuillboxNotebooksKey);
}

std::vector<evernote::EDAMLinkedNotebook> HVQuillboxSettings::businessNotebooks() {
    return list<evernote::EDAMLinkedNotebook>(HVQuillboxBusinessNotebooksKey);
}
void HVQuillboxSettings::setBusinessNotebooks(
    const std::vector<evernote::EDAMLinkedNotebook>& notebooks) {
    ::store(notebooks, HVQuillboxBusinessNotebooksKey);
}
