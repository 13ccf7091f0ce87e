#pragma once

// The one object that talks to the note service: it keeps a persisted copy
// of the account (notebooks, business notebooks, tags, default notebook,
// user) refreshed by a chain of service calls, remembers which notes came
// from which e-mail, submits notes, and holds the notes the service refused
// for its rate limit in a queue retried by a timer. A façade: the note is
// built by HVQBNoteAssembly, the association is HVQBMessageNoteAssociation,
// the queue and the route to the service HVQBNoteCreationQueue. Main thread
// only.

#include "HVQBMessageNoteAssociation.h"
#include "HVQBNoteCreationQueue.h"
#include "HVQuillboxNote.h"
#include "HVQuillboxSimpleNotebook.h"

#include "evernote/EDAMTypes.h"
#include "foundation/Error.h"
#include "foundation/RunLoop.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

inline constexpr const char* HVQuillboxErrorDomain = "HVQuillboxErrorDomain";
inline constexpr std::int64_t HVQuillboxErrorCode = 4416;

class HVEverNoteController {
public:
    using Success = std::function<void()>;
    using Failure = std::function<void(const foundation::NSError&)>;
    // A created note, or none when the creation was delayed by the rate limit.
    using NoteSuccess = std::function<void(const std::optional<evernote::EDAMNote>&)>;
    // An error, or none: a failure without detail (the conversion failed).
    using NoteFailure = std::function<void(const std::optional<foundation::NSError>&)>;
    // Told the name of a field whose contents changed ("notebooks", "tags",
    // "simpleNotebooks", "notes", "messageIDs"...).
    using ChangeObserver = std::function<void(const std::string& field)>;

    static constexpr foundation::TimeInterval kSyncInterval = 600;
    static constexpr foundation::TimeInterval kQueueInterval = 300;
    // Attempts the queue makes before it gives a note up.
    static constexpr int kMaxQueueAttempts = 5;

    static HVEverNoteController& sharedController();

    // --- Errors ---------------------------------------------------------------
    // A service error with its description replaced by the user-oriented one
    // for its code; errors of other domains (and none) come back as they are.
    [[nodiscard]] static std::optional<foundation::NSError>
    errorFromError(const std::optional<foundation::NSError>& error);

    // --- Submission -------------------------------------------------------------
    // Turns the request into a note. At most one block runs; none when not
    // linked.
    void createNote(HVQuillboxNote& request, NoteSuccess success, NoteFailure failure);
    // The note's link: "evernote:///view/<user id>/<shard>/<guid>/<guid>/";
    // nothing before an account record is cached.
    [[nodiscard]] std::optional<std::string> urlForNote(const std::string& guid) const;
    // The converter's ENML with the attachment list for the resources;
    // nothing when the conversion fails.
    [[nodiscard]] static std::optional<std::string>
    ENMLStringFromHTMLString(const std::string& html,
                             const std::vector<evernote::EDAMResource>& resources);
    [[nodiscard]] static std::string MIMETypeOfFileName(const std::string& fileName,
                                                        const std::string& defaultMIMEType);
    // "&", the quotation mark, apostrophe, ">" and "<", replaced by entities.
    // Nothing in the product calls it: the note is written through the ENML
    // writer, which escapes.
    [[nodiscard]] static std::string xmlSimpleEscapeInString(const std::string& text);
    // The title as the service takes it: control and line-separator
    // characters inside become spaces, white space at the ends goes, at most
    // 255 characters (cut at a character boundary), "Untitled" when empty.
    [[nodiscard]] static std::string serviceTitle(const std::string& title);

    // --- Association --------------------------------------------------------------
    // Records that the note came from the e-mail (a message ID, or a note's
    // source link). Callers persist the lists afterwards.
    void addNote(const evernote::EDAMNoteMetadata& note, const std::string& messageID);
    // The notes made from the e-mail, in recording order; nothing when none.
    [[nodiscard]] std::optional<std::vector<evernote::EDAMNoteMetadata>>
    notesForMessageID(const std::string& messageID) const {
        return association_.notesForMessageID(messageID);
    }
    [[nodiscard]] bool hasNotesForMessageID(const std::string& messageID) const {
        return association_.hasNotesForMessageID(messageID);
    }
    [[nodiscard]] bool hasPendingNotesForMessageID(const std::string& messageID) const;
    [[nodiscard]] std::optional<std::string> messageIDForNote(const std::string& guid) const {
        return association_.messageIDForNote(guid);
    }
    [[nodiscard]] std::size_t associationCount() const { return association_.count(); }
    // Every pair in recording order: for tests and tools, not for a view.
    [[nodiscard]] std::vector<evernote::EDAMNoteMetadata> notes() const {
        return association_.notes();
    }
    [[nodiscard]] std::vector<std::string> messageIDs() const { return association_.messageIDs(); }

    // --- Queue ------------------------------------------------------------------
    using QueueEntry = HVQBNoteCreationQueue::Entry;
    // One pass over the queue (the 300-second timer).
    void createWithTimer();
    // The notes earlier processes queued whose time has come, sent now (at
    // start, once the account is known).
    void retryDueNotes();
    // When the next timed pass runs (seconds since 1970, on the main loop's clock).
    [[nodiscard]] foundation::TimeInterval nextQueuePass() const;
    // What became of notes queued by earlier processes, in this one.
    struct ResumedOutcome {
        std::string messageID;
        std::string title;
        bool created = false;
        std::string noteLink{};
        std::string error{};
    };
    [[nodiscard]] const std::vector<ResumedOutcome>& resumedOutcomes() const {
        return resumedOutcomes_;
    }
    [[nodiscard]] const std::vector<QueueEntry>& noteCreationQueue() const {
        return queue_.entries();
    }

    // --- Account sync -------------------------------------------------------------
    // The chain of service calls that refreshes the cache: with force, whatever
    // the update count says. Nothing runs when not linked.
    void updateWithForce(bool force, Success success, Failure failure);
    void updateWithTimer() { updateWithForce(false, nullptr, nullptr); }
    void updateSimpleNotebooks();
    [[nodiscard]] std::shared_ptr<HVQuillboxSimpleNotebook>
    simpleNotebookWithName(const std::optional<std::string>& name, bool isBusiness) const;
    [[nodiscard]] std::shared_ptr<HVQuillboxSimpleNotebook> defaultSimpleNotebook() const;
    // The notebook remembered under the key, the default when none is. A
    // remembered notebook the account no longer has (renamed, deleted) gives
    // the default too, with its name in *gone, so that the caller can say so
    // and forget it: otherwise every later note would fail on it.
    [[nodiscard]] std::shared_ptr<HVQuillboxSimpleNotebook>
    lastUsedSimpleNotebookForIdentifier(const std::string& key,
                                        std::optional<std::string>* gone = nullptr) const;

    [[nodiscard]] const std::vector<evernote::EDAMNotebook>& notebooks() const {
        return notebooks_;
    }
    [[nodiscard]] const std::vector<evernote::EDAMLinkedNotebook>& businessNotebooks() const {
        return businessNotebooks_;
    }
    [[nodiscard]] const std::vector<std::shared_ptr<HVQuillboxSimpleNotebook>>&
    simpleNotebooks() const {
        return simpleNotebooks_;
    }
    [[nodiscard]] const std::optional<evernote::EDAMNotebook>& defaultNotebook() const {
        return defaultNotebook_;
    }
    [[nodiscard]] const std::vector<evernote::EDAMTag>& tags() const { return tags_; }
    [[nodiscard]] const std::optional<evernote::EDAMUser>& user() const { return user_; }

    std::uint64_t addObserver(ChangeObserver observer);
    void removeObserver(std::uint64_t token);

    // Builds the controller again from the persisted state, as at a start
    // (the queue as kept on disk, the outcome slots lost, the timers restarted).
    void reloadForTesting();

private:
    HVEverNoteController();
    void load();
    void announce(const std::string& field);
    void recordCreated(const evernote::EDAMNote& created, const std::string& messageID);
    void retryQueue(bool dueOnly);
    // What identifies the note a queued entry would make.
    struct MadeNote {
        std::optional<std::string> link;
        std::optional<std::string> title;
        std::optional<std::int32_t> contentLength;
        std::optional<evernote::Timestamp> created;
        evernote::Timestamp since = 0;
        static MadeNote of(const QueueEntry& entry);
    };
    void findMadeNote(const MadeNote& wanted, std::int32_t offset,
                      std::function<void(const HVQBNoteCreationQueue::Found&)> answer);

    // One step of the account sync: refreshes its part, then calls next.
    using SyncStep = void (HVEverNoteController::*)(Success next, Failure failure);
    void runSyncSteps(const std::vector<SyncStep>& steps, std::size_t next, Success done,
                      Failure failure);
    void updateNotebooks(Success next, Failure failure);
    void updateBusinessNotebooks(Success next, Failure failure);
    void updateTags(Success next, Failure failure);
    void updateUserInfo(Success next, Failure failure);
    void updateDefaultNotebook(Success next, Failure failure);
    void updateNoteGUIDs(Success next, Failure failure);
    void readSyncChunks(Success next, Failure failure);

    std::vector<evernote::EDAMNotebook> notebooks_;
    std::vector<evernote::EDAMLinkedNotebook> businessNotebooks_;
    std::vector<std::shared_ptr<HVQuillboxSimpleNotebook>> simpleNotebooks_;
    std::optional<evernote::EDAMNotebook> defaultNotebook_;
    std::vector<evernote::EDAMTag> tags_;
    HVQBMessageNoteAssociation association_;
    std::optional<evernote::EDAMUser> user_;
    std::int32_t syncingCount_ = 0; // the account's update count the running chain reads up to
    std::shared_ptr<foundation::Timer> updateTimer_;
    std::shared_ptr<foundation::Timer> creationTimer_;
    HVQBNoteCreationQueue queue_{kMaxQueueAttempts};
    std::vector<ResumedOutcome> resumedOutcomes_;
    NoteSuccess successBlock_;
    NoteFailure failureBlock_;

    std::map<std::uint64_t, ChangeObserver> observers_;
    std::uint64_t nextObserver_ = 1;
};
