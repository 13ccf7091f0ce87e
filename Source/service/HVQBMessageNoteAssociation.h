#pragma once

// Which notes came from which e-mail, and the source link that carries an
// e-mail's message ID into its notes. The pairs live in a small SQLite file
// of their own beside the note queue, indexed both ways, so that a look-up
// or a new pair costs the same whatever the number of notes held, and
// several commands may write it at once. The settings keep a reference to
// it under the association's two keys. Main thread only.

#include "evernote/EDAMTypes.h"
#include "foundation/Files.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
namespace foundation {
class Timer;
}

class HVQBMessageNoteAssociation {
public:
    // "message://" and the message ID with "<", ">" and "@" percent-encoded,
    // as notes made by every earlier version carry it.
    [[nodiscard]] static std::string sourceURLForMessageID(std::string_view messageID);
    // The message ID a source link carries; a text that is no such link (a
    // message ID itself) comes back as it is.
    [[nodiscard]] static std::string messageIDFromSourceURL(std::string_view link);
    // The file in the data home.
    [[nodiscard]] static foundation::fs::path defaultPath();

    HVQBMessageNoteAssociation() = default;
    ~HVQBMessageNoteAssociation();
    HVQBMessageNoteAssociation(const HVQBMessageNoteAssociation&) = delete;
    HVQBMessageNoteAssociation& operator=(const HVQBMessageNoteAssociation&) = delete;

    // Opens the file (a damaged one is set aside and the account's notes
    // are read again by the next sync), taking in the two lists earlier
    // versions kept in the settings. Where no file can be kept, the pairs
    // live in memory until the process ends, logged.
    void load(const foundation::fs::path& path = defaultPath());

    // Records that the note came from the e-mail (a message ID or a source
    // link). False when the note is known already, or the guid or the e-mail
    // is empty. A note whose update count follows the last synced one moves
    // the synced point along: the plug-in's own notes are no change to read.
    bool add(const evernote::EDAMNoteMetadata& note, const std::string& messageIDOrLink,
             std::optional<std::int32_t> updateSequenceNum = std::nullopt);

    // The notes made from the e-mail, in recording order; nothing when none.
    [[nodiscard]] std::optional<std::vector<evernote::EDAMNoteMetadata>>
    notesForMessageID(const std::string& messageID) const;
    [[nodiscard]] bool hasNotesForMessageID(const std::string& messageID) const;
    [[nodiscard]] std::optional<std::string> messageIDForNote(const std::string& guid) const;
    [[nodiscard]] std::size_t count() const;
    // Every pair in recording order: for tests and tools, not for a view.
    [[nodiscard]] std::vector<evernote::EDAMNoteMetadata> notes() const;
    [[nodiscard]] std::vector<std::string> messageIDs() const;

    // --- Bringing it up to date with the account ------------------------------
    struct SyncPoint {
        std::optional<std::int64_t> account; // the user the pairs belong to
        std::int32_t updateCount = 0;        // every change up to it is in
        bool rebuilding = false;             // a full reading is under way
    };
    [[nodiscard]] SyncPoint syncPoint() const;
    // Starts reading the account's notes from the beginning: pairs stay
    // usable meanwhile, and those not seen again go when it finishes.
    void startRebuild(std::optional<std::int64_t> account);
    // Takes in one chunk of changes (notes from e-mails added or updated,
    // others, trashed and erased ones removed) and its high update count,
    // at once. True when a pair changed.
    bool apply(const evernote::EDAMSyncChunk& chunk, const std::string& sourceApplication);
    void finishRebuild();

private:
    void open(foundation::fs::path path);
    // Opens the file once it exists; a connection must not cross a fork, so
    // a child opens its own.
    void connect() const;
    // Runs body in one transaction on the file (made when missing), kept
    // when body says so; false when nothing was kept.
    bool change(const std::function<bool()>& body);
    void beginRead() const;
    void endRead() const;
    void close();
    void takeInStoredLists();
    [[nodiscard]] std::int64_t generation() const;

    sqlite3* db_ = nullptr;
    int openedBy_ = 0;
    mutable bool reading_ = false;
    mutable std::shared_ptr<foundation::Timer> readEnd_;
    // What the snapshot answered, until it ends.
    mutable std::unordered_map<std::string, std::optional<std::vector<evernote::EDAMNoteMetadata>>>
        answered_;
    foundation::fs::path path_;
};
