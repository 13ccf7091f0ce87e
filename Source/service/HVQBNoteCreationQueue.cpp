#include "HVQBNoteCreationQueue.h"

#include "evernote/EvernoteStores.h"

#include <algorithm>

void HVQBNoteCreationQueue::submit(
    const evernote::EDAMNote& note,
    const std::optional<evernote::EDAMLinkedNotebook>& businessNotebook,
    std::function<void(const evernote::EDAMNote&)> success,
    std::function<void(const foundation::NSError&)> failure) {
    auto& store = evernote::EvernoteNoteStore::noteStore();
    if (businessNotebook && !note.notebookGuid) {
        store.createNote(note, *businessNotebook, std::move(success), std::move(failure));
    } else {
        store.createNote(note, std::move(success), std::move(failure));
    }
}

void HVQBNoteCreationQueue::add(std::string messageID, evernote::EDAMNote note,
                                std::optional<evernote::EDAMLinkedNotebook> linkedNotebook) {
    entries_.push_back(Entry{.messageID = std::move(messageID),
                             .note = std::move(note),
                             .retries = 0,
                             .linkedNotebook = std::move(linkedNotebook),
                             .serial = nextSerial_++});
}

bool HVQBNoteCreationQueue::hasEntryForMessageID(const std::string& messageID) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& entry) { return entry.messageID == messageID; });
}

std::vector<HVQBNoteCreationQueue::Entry>::iterator
HVQBNoteCreationQueue::find(std::uint64_t serial) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const Entry& e) { return e.serial == serial; });
}

void HVQBNoteCreationQueue::retryAll(Created created, GaveUp gaveUp) {
    // By serial: an answer may come at once and change the list under us.
    std::vector<std::uint64_t> serials;
    for (const Entry& entry : entries_) {
        if (!entry.inFlight) {
            serials.push_back(entry.serial);
        }
    }
    for (const std::uint64_t serial : serials) {
        auto it = find(serial);
        if (it == entries_.end()) {
            continue;
        }
        it->inFlight = true;
        const int retries = it->retries;
        auto onCreated = [this, serial, created](const evernote::EDAMNote& note) {
            auto entry = find(serial);
            if (entry == entries_.end()) {
                return;
            }
            const std::string messageID = entry->messageID;
            entries_.erase(entry);
            if (created) {
                created(messageID, note);
            }
        };
        auto onFailed = [this, serial, retries, gaveUp](const foundation::NSError& error) {
            auto entry = find(serial);
            if (entry == entries_.end()) {
                return;
            }
            if (retries < maxAttempts_ - 1) {
                entry->retries = retries + 1;
                entry->inFlight = false;
                return;
            }
            entries_.erase(entry);
            if (gaveUp) {
                gaveUp(error);
            }
        };
        submit(it->note, it->linkedNotebook, std::move(onCreated), std::move(onFailed));
    }
}
