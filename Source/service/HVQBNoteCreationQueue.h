#pragma once

// The notes the service refused for its rate limit, kept to be sent again,
// and the one route by which a note reaches the service: a business notebook
// through its linked notebook, every other note to its personal notebook.
// Each entry is kept on disk too (HVQBQueueStore) from the moment it is
// queued, so that a later process sends what this one could not. Main
// thread only.

#include "HVQBQueueStore.h"

#include "evernote/EDAMTypes.h"
#include "foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HVQBNoteCreationQueue {
public:
    struct Entry : HVQBQueueStore::Record {
        std::uint64_t serial = 0;
        bool inFlight = false; // an attempt is under way: the next pass leaves it
        bool resumed = false;  // queued by an earlier process
        bool stored = false;   // its file is written
    };
    using Created = std::function<void(const Entry&, const evernote::EDAMNote&)>;
    using GaveUp = std::function<void(const Entry&, const foundation::NSError&)>;
    // What a search for the note an interrupted attempt may have made found:
    // the note, or none; unanswered when the service could not be asked.
    struct Found {
        bool answered = false;
        std::optional<evernote::EDAMNoteMetadata> note{};
    };
    using FindMade = std::function<void(const Entry&, std::function<void(const Found&)>)>;

    // Sends the note: into the business notebook when one is given and the
    // note names no personal notebook, else as a personal note.
    static void submit(const evernote::EDAMNote& note,
                       const std::optional<evernote::EDAMLinkedNotebook>& businessNotebook,
                       std::function<void(const evernote::EDAMNote&)> success,
                       std::function<void(const foundation::NSError&)> failure);

    explicit HVQBNoteCreationQueue(int maxAttempts)
        : maxAttempts_(maxAttempts) {}

    // Takes the entries kept in the folder (none when there is no folder).
    // Problems with damaged files go to *problems.
    void open(const foundation::fs::path& folder, std::vector<std::string>* problems = nullptr);
    // Queues the note to be sent at the next pass and keeps it on disk. False
    // with the reason when it could not be kept: it then waits in memory only.
    bool add(std::string messageID, evernote::EDAMNote note,
             std::optional<evernote::EDAMLinkedNotebook> linkedNotebook, double now,
             double nextAttempt, std::string* problem = nullptr);
    // One pass: every entry not under way (with dueOnly, only those whose
    // next attempt has come) is sent again, by the process that holds the
    // right to retry; the entries other processes queued meanwhile are taken
    // in first. A created note leaves the queue (created is told); one that
    // failed its last attempt leaves it too (gaveUp is told); the others wait
    // until nextAttempt.
    void retry(double now, double nextAttempt, bool dueOnly, const FindMade& findMade,
               Created created, GaveUp gaveUp);
    // Takes the message's newest entry out of memory and off the disk.
    void drop(const std::string& messageID);

    [[nodiscard]] bool hasEntryForMessageID(const std::string& messageID) const;
    [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry>::iterator find(std::uint64_t serial);
    void takeIn(std::vector<HVQBQueueStore::Record> records);
    // Writes the entry's file; false with the reason (logged) when it could not.
    bool store(Entry& entry, std::string* problem = nullptr);
    void send(std::uint64_t serial, double now, double nextAttempt, Created created, GaveUp gaveUp);
    // Out of the queue and off the disk.
    std::optional<Entry> take(std::uint64_t serial);

    int maxAttempts_;
    std::unique_ptr<HVQBQueueStore> store_;
    std::vector<Entry> entries_;
    std::uint64_t nextSerial_ = 1;
};
