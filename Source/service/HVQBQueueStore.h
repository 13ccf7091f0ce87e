#pragma once

// The creation queue's entries on disk, one file each in a folder of the
// data home, so that a note the service delayed survives the process that
// made it: written durably when queued and after every attempt, removed once
// the note is created or given up. One process at a time retries them (the
// one that holds the folder's lock); any process may add and read.

#include "evernote/EDAMTypes.h"
#include "foundation/Files.h"

#include <optional>
#include <string>
#include <vector>

class HVQBQueueStore {
public:
    struct Record {
        std::string id; // the file's name, unique across processes
        std::string messageID;
        evernote::EDAMNote note;
        int retries = 0;
        double queuedAt = 0;    // seconds since 1970
        double nextAttempt = 0; // seconds since 1970
        // An attempt was under way when this was written: the service may
        // have made the note before the process ended. When it began, on the
        // clock of the process that made it (the one the note's date is on).
        bool attempting = false;
        double attemptedAt = 0;
        std::optional<evernote::EDAMLinkedNotebook> linkedNotebook;
    };

    // <library>/Application Support/Quillbox/Note Queue
    [[nodiscard]] static foundation::fs::path defaultFolder();

    explicit HVQBQueueStore(foundation::fs::path folder);
    ~HVQBQueueStore();
    HVQBQueueStore(const HVQBQueueStore&) = delete;
    HVQBQueueStore& operator=(const HVQBQueueStore&) = delete;

    [[nodiscard]] const foundation::fs::path& folder() const { return folder_; }
    [[nodiscard]] std::string newID() const;

    // Writes the record (fsync, rename). False with the reason in *problem.
    bool save(const Record& record, std::string* problem = nullptr);
    void remove(const std::string& id);
    // Every record in the folder, oldest first. A file that is not a record
    // is set aside as "<name>.damaged" (kept, never read again) and said in
    // *problems. No folder: none, and nothing is created.
    [[nodiscard]] std::vector<Record> load(std::vector<std::string>* problems = nullptr);

    // Takes the right to retry (a lock on the folder, held until this store
    // goes or the process ends). True when this process holds it.
    bool claim();

    [[nodiscard]] static objc::Data encode(const Record& record);
    [[nodiscard]] static std::optional<Record> decode(const objc::Data& bytes);

private:
    foundation::fs::path folder_;
    int lockFd_ = -1;
};
