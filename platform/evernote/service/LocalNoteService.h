#pragma once

// The embedded local note service: accounts, notebooks (personal and
// business), tags, notes and their resources in one SQLite database, with
// the checks and error codes of the real service, a configurable rate limit
// and one-shot fault injection. Several processes may open the same file.

#include "evernote/EDAMTypes.h"
#include "evernote/NoteServiceBackend.h"
#include "foundation/Error.h"
#include "foundation/Files.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;

namespace evernote {

// What the service answers to a sign-in.
enum class AuthorizationMode { Allow, Refuse, Cancel };

struct NotebookRow {
    std::string name;
    bool business = false;
    bool isDefault = false;
    Guid guid;
};

struct NoteRow {
    Guid guid;
    std::string title;
    std::string notebook; // notebook name (share name for a business notebook)
    std::vector<std::string> tags;
    int resources = 0;
    std::string sourceURL;
};

class LocalNoteService : public NoteServiceBackend {
public:
    // The database in the data home.
    [[nodiscard]] static foundation::fs::path defaultPath();
    // Opens (creating when missing) the database. Null with the reason in
    // *error when the file cannot be opened or is not a note database; the
    // file is never changed then.
    [[nodiscard]] static std::shared_ptr<LocalNoteService> open(const foundation::fs::path& path,
                                                                std::string* error);
    // Opens an existing database for reading only, writing nothing beside it
    // either: what a read-only data home (or disk) still allows, so that the
    // notes can always be listed and exported. Calls that write fail.
    [[nodiscard]] static std::shared_ptr<LocalNoteService>
    openReadOnly(const foundation::fs::path& path, std::string* error);

    // The instance the client library talks to: the default database,
    // opened on first use.
    [[nodiscard]] static std::shared_ptr<LocalNoteService> shared(std::string* error = nullptr);

    ~LocalNoteService() override;
    LocalNoteService(const LocalNoteService&) = delete;
    LocalNoteService& operator=(const LocalNoteService&) = delete;

    [[nodiscard]] const foundation::fs::path& path() const { return path_; }
    // Seconds since 1970; the main run loop's clock unless set.
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }

    // --- Administration ---------------------------------------------------------
    // Selects the named account, creating it (with a default notebook) when
    // new; without a name, the current account, created when there is none.
    ServiceResult<EDAMUser> selectAccount(const std::optional<std::string>& name);
    ServiceResult<NotebookRow> addNotebook(const std::string& name, bool business,
                                           bool makeDefault);
    ServiceResult<std::vector<NotebookRow>> notebooks();
    ServiceResult<EDAMTag> addTag(const std::string& name);
    ServiceResult<std::vector<EDAMTag>> tags();
    ServiceResult<std::vector<NoteRow>> notes(const std::optional<std::string>& notebook);
    // N note creations per window of seconds; nothing turns the limit off.
    ServiceResult<bool> setRateLimit(const std::optional<std::pair<int, double>>& limit);
    ServiceResult<std::optional<std::pair<int, double>>> rateLimit();
    // The next call of that kind ("createNote", "listTags"..., or "any")
    // answers the code instead.
    ServiceResult<bool> failNext(const std::string& kind, std::int32_t code);
    // With Refuse, the refusal may carry the service's own words.
    ServiceResult<bool> setAuthorization(AuthorizationMode mode,
                                         const std::optional<std::string>& refusal = {});
    // One note of the current account with its content and resources (their
    // data included); DATA_REQUIRED-style error when there is no such note.
    ServiceResult<EDAMNote> noteWithGuid(const Guid& guid);
    // Moves a note of the current account to the trash (searches and lists
    // leave it out), or with expunge erases it and its resources for good.
    ServiceResult<bool> deleteNote(const Guid& guid, bool expunge);
    // The notes (of one notebook, by name) as an ENEX document.
    ServiceResult<std::string> exportENEX(const std::optional<std::string>& notebook);
    // The same, handed to write a note at a time; false from write stops it
    // (and answers false).
    ServiceResult<bool> exportENEX(const std::optional<std::string>& notebook,
                                   const std::function<bool(std::string_view piece)>& write);

    // --- Sign-in ------------------------------------------------------------------
    // The current account's token, created on first sign-in; nothing (and no
    // error) when the sign-in is cancelled.
    ServiceResult<std::optional<std::string>> authorize(const std::string& consumerKey) override;

    // --- The service's calls, for the holder of a token ---------------------------
    ServiceResult<EDAMSyncState> getSyncState(const std::string& token) override;
    ServiceResult<std::vector<EDAMNotebook>> listNotebooks(const std::string& token) override;
    ServiceResult<std::vector<EDAMLinkedNotebook>>
    listLinkedNotebooks(const std::string& token) override;
    ServiceResult<std::vector<EDAMTag>> listTags(const std::string& token) override;
    ServiceResult<EDAMNotebook> getDefaultNotebook(const std::string& token) override;
    ServiceResult<EDAMNotesMetadataList>
    findNotesMetadata(const std::string& token, const EDAMNoteFilter& filter, std::int32_t offset,
                      std::int32_t maxNotes,
                      const EDAMNotesMetadataResultSpec& resultSpec) override;
    ServiceResult<EDAMSyncChunk> getFilteredSyncChunk(const std::string& token,
                                                      std::int32_t afterUSN,
                                                      std::int32_t maxEntries,
                                                      const EDAMSyncChunkFilter& filter) override;
    ServiceResult<EDAMNote> createNote(const std::string& token, const EDAMNote& note) override;
    ServiceResult<EDAMNote>
    createNoteInLinkedNotebook(const std::string& token, const EDAMNote& note,
                               const EDAMLinkedNotebook& linkedNotebook) override;
    ServiceResult<EDAMUser> getUser(const std::string& token) override;

    // The calls the service's wire adds for other clients: each for the
    // holder of the current account's token, with the same checks.
    ServiceResult<EDAMNotebook> createNotebook(const std::string& token,
                                               const EDAMNotebook& notebook);
    ServiceResult<EDAMTag> createTag(const std::string& token, const EDAMTag& tag);
    // A note with its tags and attributes; its content and its resources'
    // bytes when asked.
    ServiceResult<EDAMNote> getNote(const std::string& token, const Guid& guid, bool withContent,
                                    bool withResourcesData);
    // The current account's token, whatever a sign-in would answer: for
    // scripts and tests that call the service directly.
    ServiceResult<std::string> developerToken();

    struct Db; // the SQLite helpers

private:
    explicit LocalNoteService(foundation::fs::path path)
        : path_(std::move(path)) {}
    // The account of a token after the fault and rate-limit checks, or the error.
    ServiceResult<std::int64_t> begin(const std::string& token, const char* kind);
    ServiceResult<EDAMNote> insertNote(std::int64_t account, const EDAMNote& note,
                                       const std::optional<Guid>& linkedNotebook);
    std::int64_t currentAccount();
    std::optional<std::pair<int, double>> currentRateLimit();
    [[nodiscard]] double now() const;

    foundation::fs::path path_;
    sqlite3* db_ = nullptr;
    std::function<double()> clock_;
};

} // namespace evernote
