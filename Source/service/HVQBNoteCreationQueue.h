#pragma once

// The notes the service refused for its rate limit, kept to be sent again,
// and the one route by which a note reaches the service: a business notebook
// through its linked notebook, every other note to its personal notebook.
// Main thread only.

#include "evernote/EDAMTypes.h"
#include "foundation/Error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class HVQBNoteCreationQueue {
public:
    struct Entry {
        std::string messageID;
        evernote::EDAMNote note;
        int retries = 0;
        std::optional<evernote::EDAMLinkedNotebook> linkedNotebook;
        std::uint64_t serial = 0;
        bool inFlight = false; // an attempt is under way: the next pass leaves it
    };
    using Created = std::function<void(const std::string& messageID, const evernote::EDAMNote&)>;
    using GaveUp = std::function<void(const foundation::NSError&)>;

    // Sends the note: into the business notebook when one is given and the
    // note names no personal notebook, else as a personal note.
    static void submit(const evernote::EDAMNote& note,
                       const std::optional<evernote::EDAMLinkedNotebook>& businessNotebook,
                       std::function<void(const evernote::EDAMNote&)> success,
                       std::function<void(const foundation::NSError&)> failure);

    explicit HVQBNoteCreationQueue(int maxAttempts)
        : maxAttempts_(maxAttempts) {}

    void add(std::string messageID, evernote::EDAMNote note,
             std::optional<evernote::EDAMLinkedNotebook> linkedNotebook);
    // One pass: every entry not already under way is sent again. A created
    // note leaves the queue (created is told); one that failed its last
    // attempt leaves it too (gaveUp is told); the others wait for the next pass.
    void retryAll(Created created, GaveUp gaveUp);
    void clear() { entries_.clear(); }

    [[nodiscard]] bool hasEntryForMessageID(const std::string& messageID) const;
    [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry>::iterator find(std::uint64_t serial);

    int maxAttempts_;
    std::vector<Entry> entries_;
    std::uint64_t nextSerial_ = 1;
};
