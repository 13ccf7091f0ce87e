#include "HVQuillboxSettings.h"

#include "evernote/EDAMArchiving.h"

#include <algorithm>
#include <unordered_set>

namespace {

template <class T> std::optional<T> record(const char* key) {
    const auto data = HVQuillboxSettings::store().dataForKey(key);
    return data ? evernote::unarchive<T>(*data) : std::nullopt;
}

template <class T> std::vector<T> list(const char* key) {
    const auto data = HVQuillboxSettings::store().dataForKey(key);
    if (!data) {
        return {};
    }
    return evernote::unarchiveList<T>(*data).value_or(std::vector<T>{});
}

template <class T> void store(const T& value, const char* key) {
    HVQuillboxSettings::store().setData(evernote::archivedData(value), key);
}

using Pairs = std::pair<std::vector<evernote::EDAMNoteMetadata>, std::vector<std::string>>;

Pairs pairsOf(const objc::Value& notes, const objc::Value& messageIDs) {
    Pairs pairs;
    if (notes.data()) {
        pairs.first = evernote::unarchiveList<evernote::EDAMNoteMetadata>(*notes.data())
                          .value_or(std::vector<evernote::EDAMNoteMetadata>{});
    }
    if (messageIDs.data()) {
        pairs.second = evernote::unarchiveList<std::string>(*messageIDs.data())
                           .value_or(std::vector<std::string>{});
    }
    const std::size_t n = std::min(pairs.first.size(), pairs.second.size());
    pairs.first.resize(n);
    pairs.second.resize(n);
    return pairs;
}

std::unordered_set<std::string> guidsOf(const Pairs& pairs) {
    std::unordered_set<std::string> guids;
    for (const auto& note : pairs.first) {
        guids.insert(note.guid);
    }
    return guids;
}

// The file's pairs without those removed here, then the pairs added here.
std::vector<objc::Value> mergeAssociation(const std::vector<objc::Value>& base,
                                          const std::vector<objc::Value>& ours,
                                          const std::vector<objc::Value>& theirs) {
    const Pairs was = pairsOf(base[0], base[1]);
    const Pairs mine = pairsOf(ours[0], ours[1]);
    const Pairs other = pairsOf(theirs[0], theirs[1]);
    const auto wasGuids = guidsOf(was);
    const auto mineGuids = guidsOf(mine);
    Pairs merged;
    std::unordered_set<std::string> mergedGuids;
    for (std::size_t i = 0; i < other.first.size(); ++i) {
        const std::string& guid = other.first[i].guid;
        if ((wasGuids.contains(guid) && !mineGuids.contains(guid)) ||
            !mergedGuids.insert(guid).second) {
            continue;
        }
        merged.first.push_back(other.first[i]);
        merged.second.push_back(other.second[i]);
    }
    for (std::size_t i = 0; i < mine.first.size(); ++i) {
        const std::string& guid = mine.first[i].guid;
        if (!wasGuids.contains(guid) && mergedGuids.insert(guid).second) {
            merged.first.push_back(mine.first[i]);
            merged.second.push_back(mine.second[i]);
        }
    }
    return {evernote::archivedData(merged.first), evernote::archivedData(merged.second)};
}

const bool kAssociationMerged = [] {
    foundation::UserDefaults::registerMerge({HVQuillboxNotesKey, HVQuillboxMessageIDsKey},
                                            mergeAssociation);
    return true;
}();

} // namespace

std::string
HVQuillboxSettings::lastUsedNotebookKey(const std::optional<std::string>& accountIdentifier) {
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
void HVQuillboxSettings::setAssociation(const std::vector<evernote::EDAMNoteMetadata>& notes,
                                        const std::vector<std::string>& messageIDs) {
    (void)kAssociationMerged;
    store().setObjects({{HVQuillboxNotesKey, evernote::archivedData(notes)},
                        {HVQuillboxMessageIDsKey, evernote::archivedData(messageIDs)}});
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
