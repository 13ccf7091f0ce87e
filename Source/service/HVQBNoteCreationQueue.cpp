/*
 * Keeps the notes waiting to be sent in entries_, each with a serial unique within this process,
 * and mirrors each one to an HVQBQueueStore once open has set one up. add, and open through
 * takeIn, fill the list. retry picks what to send by serial, and send or the findMade check
 * settles each entry through callbacks that look it up again by serial, since an answer may come
 * after the list has changed. take is the only way out: it removes the entry's file when one was
 * written, then erases the entry. Without open, entries get no id and live in memory only.
 */
#include "HVQBNoteCreationQueue.h"

#include "evernote/EvernoteStores.h"
#include "foundation/Log.h"

#include <algorithm>

void HVQBNoteCreationQueue::submit(
    const evernote::EDAMNote& note,
    const std::optional<evernote::EDAMLinkedNotebook>& businessNotebook,
    std::function<void(const evernote::EDAMNote&)> success,
    std::function<void(const foundation::NSError&)> failure) {
    auto& store = evernote::EvernoteNoteStore::noteStore();
    // A note that names its own notebook GUID takes the personal route even when a business
    // notebook is given.
    if (businessNotebook && !note.notebookGuid) {
        store.createNote(note, *businessNotebook, std::move(success), std::move(failure));
    } else {
        store.createNote(note, std::move(success), std::move(failure));
    }
}

void HVQBNoteCreationQueue::open(const foundation::fs::path& folder,
                                 std::vector<std::string>* problems) {
    entries_.clear();
    store_ = std::make_unique<HVQBQueueStore>(folder);
    takeIn(store_->load(problems));
}

void HVQBNoteCreationQueue::takeIn(std::vector<HVQBQueueStore::Record> records) {
    for (auto& record : records) {
        // Records already held, matched by id, are skipped, so the load on each retry pass adds
        // only what other processes queued since.
        const bool known = std::any_of(entries_.begin(), entries_.end(),
                                       [&](const Entry& e) { return e.id == record.id; });
        if (known) {
            continue;
        }
        Entry entry;
        // Copies the record's fields into the Entry's base part. Serial and flags come after;
        // stored is true because the record came from a file.
        static_cast<HVQBQueueStore::Record&>(entry) = std::move(record);
        entry.serial = nextSerial_++;
        entry.resumed = true;
        entry.stored = true;
        entries_.push_back(std::move(entry));
    }
}

bool HVQBNoteCreationQueue::store(Entry& entry, std::string* problem) {
    if (!store_) {
        return false;
    }
    std::string reason;
    // stored follows the latest save, so one failed rewrite marks the entry unstored, and send
    // then stops marking it as attempting.
    entry.stored = store_->save(entry, &reason);
    if (!entry.stored) {
        foundation::NSLog("Quillbox: the queued note \"" + entry.note.title.value_or("") +
                          "\" could not be kept on disk: " + reason);
        if (problem) {
            *problem = reason;
        }
    }
    return entry.stored;
}

bool HVQBNoteCreationQueue::add(std::string messageID, evernote::EDAMNote note,
                                std::optional<evernote::EDAMLinkedNotebook> linkedNotebook,
                                double now, double nextAttempt, std::string* problem) {
    // Bytes left in the capture's files are read in now: those files go
    // once the submission ends, the entry stays until the note is made.
    if (note.resources) {
        for (auto& resource : *note.resources) {
            if (resource.data && resource.data->body && resource.data->body->file()) {
                resource.data->body = evernote::EDAMBytes(resource.data->body->shared());
            }
        }
    }
    Entry entry;
    entry.messageID = std::move(messageID);
    entry.note = std::move(note);
    entry.linkedNotebook = std::move(linkedNotebook);
    entry.queuedAt = now;
    entry.nextAttempt = nextAttempt;
    entry.serial = nextSerial_++;
    if (store_) {
        // Without a store the id stays empty and store() returns false, so add returns false for
        // every note queued before open.
        entry.id = store_->newID();
    }
    const bool stored = store(entry, problem);
    entries_.push_back(std::move(entry));
    return stored;
}

void HVQBNoteCreationQueue::drop(const std::string& messageID) {
    // Searches from the back, so when one message has several entries the newest one is dropped.
    const auto it = std::find_if(entries_.rbegin(), entries_.rend(),
                                 [&](const Entry& e) { return e.messageID == messageID; });
    if (it != entries_.rend()) {
        take(it->serial);
    }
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

std::optional<HVQBNoteCreationQueue::Entry> HVQBNoteCreationQueue::take(std::uint64_t serial) {
    auto entry = find(serial);
    if (entry == entries_.end()) {
        return std::nullopt;
    }
    // Only a written entry has a file to remove. The entry is moved out before erase, because
    // erase invalidates the iterator.
    if (store_ && entry->stored) {
        store_->remove(entry->id);
    }
    std::optional<Entry> taken = std::move(*entry);
    entries_.erase(entry);
    return taken;
}

void HVQBNoteCreationQueue::retry(double now, double nextAttempt, bool dueOnly,
                                  const FindMade& findMade, Created created, GaveUp gaveUp) {
    // Another process may hold the right (a command running beside a
    // resident host): its entries stay with it, and ours wait on disk.
    if (store_ && !store_->claim()) {
        return;
    }
    if (store_) {
        takeIn(store_->load());
    }
    // By serial: an answer may come at once and change the list under us.
    std::vector<std::uint64_t> serials;
    for (const Entry& entry : entries_) {
        // Due means nextAttempt <= now. With dueOnly false, every entry not under way is sent.
        if (!entry.inFlight && (!dueOnly || entry.nextAttempt <= now)) {
            serials.push_back(entry.serial);
        }
    }
    for (const std::uint64_t serial : serials) {
        auto it = find(serial);
        if (it == entries_.end()) {
            continue;
        }
        // Marked before any call, so a second pass that runs while answers are pending leaves this
        // entry alone.
        it->inFlight = true;
        // attempting marks an attempt that no answer closed. With no findMade, even such an entry
        // is simply sent again.
        if (!it->attempting || !findMade) {
            send(serial, now, nextAttempt, created, gaveUp);
            continue;
        }
        // The process that last tried it ended before hearing the answer:
        // the note may exist already, and must not be made twice.
        findMade(*it, [this, serial, now, nextAttempt, created, gaveUp](const Found& found) {
            auto entry = find(serial);
            if (entry == entries_.end()) {
                return;
            }
            if (!found.answered) {
                entry->inFlight = false; // asked again at the next pass
                return;
            }
            const auto& made = found.note;
            if (!made) {
                send(serial, now, nextAttempt, created, gaveUp);
                return;
            }
            // The note exists, so the entry leaves the queue. created gets a note built from the
            // found metadata, its title falling back to the queued one.
            auto done = take(serial);
            evernote::EDAMNote note;
            note.guid = made->guid;
            note.title = made->title ? made->title : done->note.title;
            note.notebookGuid = made->notebookGuid;
            if (created) {
                created(*done, note);
            }
        });
    }
}

void HVQBNoteCreationQueue::send(std::uint64_t serial, double now, double nextAttempt,
                                 Created created, GaveUp gaveUp) {
    auto it = find(serial);
    if (it == entries_.end()) {
        return;
    }
    // Written before submitting, so that if the process ends before the answer, the next process
    // sees attempting and searches instead of sending again.
    if (it->stored) {
        it->attempting = true;
        it->attemptedAt = now;
        store(*it);
    }
    // The count is captured now and compared with maxAttempts_ - 1. With maxAttempts_ 3, failures
    // at counts 0 and 1 reschedule, and the one at 2 gives up.
    const int retries = it->retries;
    auto onCreated = [this, serial, created](const evernote::EDAMNote& note) {
        auto done = take(serial);
        if (done && created) {
            created(*done, note);
        }
    };
    auto onFailed = [this, serial, retries, nextAttempt, gaveUp](const foundation::NSError& error) {
        auto entry = find(serial);
        if (entry == entries_.end()) {
            return;
        }
        if (retries < maxAttempts_ - 1) {
            entry->retries = retries + 1;
            entry->inFlight = false;
            entry->attempting = false;
            entry->nextAttempt = nextAttempt;
            // Rewrites the file with attempting cleared, so a later process sends it normally
            // rather than searching first.
            store(*entry);
            return;
        }
        auto done = take(serial);
        if (gaveUp) {
            gaveUp(*done, error);
        }
    };
    submit(it->note, it->linkedNotebook, std::move(onCreated), std::move(onFailed));
}
