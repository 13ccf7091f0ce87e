/*
 * Keeps the note-to-e-mail association in an SQLite file: a table of pairs (note guid, title,
 * message ID, generation) kept in recording order, and a small key-value state table that holds
 * the sync position. Writes go through change(), which opens the file on demand and runs its body
 * in one immediate transaction. Reads go through connect() and beginRead(), which share one
 * deferred transaction and a per-message answer cache until the main run loop's next turn. Query
 * keeps prepared statements pooled per connection and SQL text. A rebuild raises the generation,
 * sync chunks upsert or delete rows stamped with it, and finishRebuild drops rows left from older
 * generations.
 */
#include "HVQBMessageNoteAssociation.h"

#include "HVQuillboxSettings.h"

#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <system_error>

using evernote::EDAMNoteMetadata;

namespace {

// messageIDFromSourceURL drops everything up to and including this prefix.
constexpr std::string_view kScheme = "message://";

// The characters a source link encodes, each with its encoding.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kEncoded = {{
    {"<", "%3C"},
    {">", "%3E"},
    {"@", "%40"},
}};

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so text that contains the searched string is not
    // replaced again; "<a>" with "<" to "%3C" gives "%3Ca>".
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// position gives the recording order that every ORDER BY here uses. guid is unique, so a note
// belongs to at most one message. The index serves the look-up by message, in order. A negative
// cache_size counts kibibytes.
constexpr const char* kSchema = R"SQL(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA cache_size = -16384;
CREATE TABLE IF NOT EXISTS pairs (
  position INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, title TEXT,
  message_id TEXT NOT NULL, generation INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS pairs_by_message ON pairs (message_id, position);
CREATE TABLE IF NOT EXISTS state (key TEXT PRIMARY KEY, value INTEGER);
)SQL";

// Prepared statements kept per connection and SQL text: the message list
// asks about every row it draws, and preparing cost more than the look-up.
// A statement in use is out of the cache, so a nested use prepares its own.
std::map<std::pair<sqlite3*, const char*>, sqlite3_stmt*>& idleStatements() {
    // Allocated and never freed, so the map is never destroyed at exit and stays usable from any
    // destructor that runs late.
    static auto* idle = new std::map<std::pair<sqlite3*, const char*>, sqlite3_stmt*>();
    return *idle;
}

// Before a connection closes (or is left behind in a forked child).
void forgetStatements(sqlite3* db, bool finalize) {
    auto& idle = idleStatements();
    for (auto it = idle.begin(); it != idle.end();) {
        if (it->first.first == db) {
            // Only a connection owned by this process has its statements finalized; in a forked
            // child the entries are dropped without touching them.
            if (finalize) {
                sqlite3_finalize(it->second);
            }
            it = idle.erase(it);
        } else {
            ++it;
        }
    }
}

// One statement, reset and given back with its scope.
class Query {
public:
    Query(sqlite3* db, const char* sql)
        : db_(db)
        , sql_(sql) {
        auto& idle = idleStatements();
        if (const auto found = idle.find({db, sql}); found != idle.end()) {
            statement_ = found->second;
            idle.erase(found);
        } else if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_,
                                      nullptr) != SQLITE_OK) {
            statement_ = nullptr;
        }
    }
    ~Query() {
        if (!statement_) {
            return;
        }
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
        // If another Query with the same key has already given its statement back, this copy is
        // finalized, so at most one idle statement is kept per key.
        if (!idleStatements().try_emplace({db_, sql_}, statement_).second) {
            sqlite3_finalize(statement_);
        }
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    Query& bind(int at, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may be gone before the
        // statement steps.
        sqlite3_bind_text(statement_, at, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    Query& bind(int at, std::int64_t value) {
        sqlite3_bind_int64(statement_, at, value);
        return *this;
    }
    Query& bind(int at, const std::optional<std::string>& text) {
        // An absent value binds SQL NULL, for example a note without a title.
        if (text) {
            return bind(at, *text);
        }
        sqlite3_bind_null(statement_, at);
        return *this;
    }
    // True while there is a row; a failure is logged and ends the rows.
    bool step() {
        if (!statement_) {
            report(sqlite3_errmsg(db_));
            return false;
        }
        const int status = sqlite3_step(statement_);
        // Anything other than a row or the end is an error, and failed_ records it for run().
        if (status != SQLITE_ROW && status != SQLITE_DONE) {
            report(sqlite3_errmsg(db_));
            failed_ = true;
        }
        return status == SQLITE_ROW;
    }
    // For statements that return no rows: true only when the statement was prepared and its step
    // did not fail.
    bool run() {
        step();
        return statement_ && !failed_;
    }
    [[nodiscard]] std::string text(int column) const {
        const auto* bytes = sqlite3_column_text(statement_, column);
        // A NULL column reads as an empty string here; optionalText is the one that keeps NULL
        // apart.
        return bytes
                   ? std::string(reinterpret_cast<const char*>(bytes),
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                   : std::string();
    }
    [[nodiscard]] std::optional<std::string> optionalText(int column) const {
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL) {
            return std::nullopt;
        }
        return text(column);
    }
    [[nodiscard]] std::int64_t integer(int column) const {
        return sqlite3_column_int64(statement_, column);
    }
    [[nodiscard]] bool isNull(int column) const {
        return sqlite3_column_type(statement_, column) == SQLITE_NULL;
    }

private:
    static void report(const char* message) {
        foundation::NSLog(std::string("Quillbox: the message-note association: ") + message);
    }
    sqlite3* db_;
    const char* sql_;
    sqlite3_stmt* statement_ = nullptr;
    bool failed_ = false;
};

bool execute(sqlite3* db, const char* sql) {
    char* message = nullptr;
    // May run several statements in one call, as the schema does; the error message is logged and
    // freed.
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) {
        return true;
    }
    foundation::NSLog(std::string("Quillbox: the message-note association: ") +
                      (message ? message : "failed"));
    sqlite3_free(message);
    return false;
}

// All or nothing: rolled back unless committed.
class Change {
public:
    explicit Change(sqlite3* db)
        : db_(db)
        , open_(execute(db, "BEGIN IMMEDIATE")) {}
    ~Change() {
        // Reached uncommitted when the body returned false or BEGIN succeeded but commit was never
        // called.
        if (open_) {
            execute(db_, "ROLLBACK");
        }
    }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    [[nodiscard]] bool began() const { return open_; }
    bool commit() {
        if (!open_) {
            return false;
        }
        // Cleared before COMMIT so the destructor does not roll back a second time after the
        // rollback below.
        open_ = false;
        if (execute(db_, "COMMIT")) {
            return true;
        }
        // A COMMIT that fails (for example while busy) can leave the transaction open; rolling
        // back returns the connection to autocommit.
        execute(db_, "ROLLBACK");
        return false;
    }

private:
    sqlite3* db_;
    bool open_;
};

std::optional<std::int64_t> stateValue(sqlite3* db, const char* key) {
    Query q(db, "SELECT value FROM state WHERE key = ?");
    q.bind(1, std::string(key));
    // A missing key and a NULL value both give nothing.
    if (!q.step() || q.isNull(0)) {
        return std::nullopt;
    }
    return q.integer(0);
}

void setState(sqlite3* db, const char* key, std::optional<std::int64_t> value) {
    Query q(db, "INSERT INTO state (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET "
                "value = excluded.value");
    q.bind(1, std::string(key));
    // When the value is absent, parameter 2 stays unbound and stores NULL. This holds even for a
    // reused statement, because ~Query clears its bindings.
    if (value) {
        q.bind(2, *value);
    }
    q.run();
}

// Also written to the settings as the marker that the old lists have been moved into the file.
constexpr const char* kFileName = "Note Associations.sqlite";

// Which process this is, counted up in each forked child: cheaper to ask on
// every look-up than the process id.
std::atomic<int> gProcessGeneration{[] {
    // The handler runs only in the child, so a connection whose openedBy_ differs from the current
    // count was opened by a parent.
    pthread_atfork(nullptr, nullptr, [] { ++gProcessGeneration; });
    return 1;
}()};
int processGeneration() {
    return gProcessGeneration.load(std::memory_order_relaxed);
}

} // namespace

std::string HVQBMessageNoteAssociation::sourceURLForMessageID(std::string_view messageID) {
    std::string link(messageID);
    for (const auto& [plain, encoded] : kEncoded) {
        replaceAll(link, plain, encoded);
    }
    return std::string(kScheme) + link;
}

std::string HVQBMessageNoteAssociation::messageIDFromSourceURL(std::string_view link) {
    const auto at = link.find(kScheme);
    // Text without the scheme comes back as it is, so callers may pass either a bare message ID or
    // a link.
    if (at == std::string_view::npos) {
        return std::string(link);
    }
    std::string messageID(link.substr(at + kScheme.size()));
    for (const auto& [plain, encoded] : kEncoded) {
        replaceAll(messageID, encoded, plain);
    }
    return messageID;
}

foundation::fs::path HVQBMessageNoteAssociation::defaultPath() {
    return foundation::libraryDirectory() / "Application Support" / "Quillbox" / kFileName;
}

HVQBMessageNoteAssociation::~HVQBMessageNoteAssociation() {
    close();
}

void HVQBMessageNoteAssociation::close() {
    // endRead comes first, so the shared read transaction is committed (if it is this process's)
    // and its timer stopped before the handle goes.
    endRead();
    if (db_) {
        forgetStatements(db_, openedBy_ == processGeneration());
    }
    if (db_ && openedBy_ == processGeneration()) {
        sqlite3_close_v2(db_);
    }
    // A connection inherited across a fork is left alone: closing it could
    // disturb the parent's log.
    db_ = nullptr;
}

// Tries the file, then a fresh file in place of an unreadable one, then an in-memory database. The
// directory is created first, and its errors are ignored.
void HVQBMessageNoteAssociation::open(foundation::fs::path path) {
    close();
    path_ = std::move(path);
    std::error_code ignored;
    foundation::fs::create_directories(path_.parent_path(), ignored);
    const auto tryOpen = [this](const std::string& name, int flags) {
        // SQLite can hand back a handle even when opening fails, so it is closed in either case.
        if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return false;
        }
        // Waits up to ten seconds for another process's lock before a statement fails as busy.
        sqlite3_busy_timeout(db_, 10000);
        // A file that opens but does not take the schema counts as unreadable.
        if (!execute(db_, kSchema)) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return false;
        }
        return true;
    };
    // NOMUTEX leaves the connection without SQLite's own locking, so it must not be shared across
    // threads.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const mode_t mask = umask(077); // owner-only, as the rest of the data home
    bool opened = tryOpen(path_.string(), flags);
    // Only an existing file is set aside; when no file exists (for example an unwritable
    // directory), the code goes straight to memory.
    if (!opened && foundation::fs::exists(path_)) {
        // Not a database any more: set aside, not deleted, and rebuilt from
        // the account by the next sync.
        auto aside = path_;
        aside += ".damaged";
        foundation::fs::rename(path_, aside, ignored);
        foundation::NSLog("Quillbox: the message-note association " + path_.string() +
                          " could not be read; set aside as " + aside.string() +
                          ", the next sync reads the account's notes again");
        opened = tryOpen(path_.string(), flags);
    }
    // Restored only after both tries, so the file rebuilt in place is owner-only too.
    umask(mask);
    if (!opened) {
        foundation::NSLog("Quillbox: the message-note association cannot be kept in " +
                          path_.string() + "; it is kept in memory until Mail quits");
        // Its rows are lost when the connection closes. If even this fails, db_ stays null: reads
        // answer nothing, and the next change() tries the path again.
        tryOpen(":memory:", flags);
    }
    // Set even when db_ is null, so connect() sees a current generation.
    openedBy_ = processGeneration();
}

void HVQBMessageNoteAssociation::connect() const {
    auto* self = const_cast<HVQBMessageNoteAssociation*>(this);
    // Const so that look-ups can call it. A handle from before a fork is replaced by a fresh one;
    // a missing handle is opened only if the file now exists.
    if (db_ && openedBy_ != processGeneration()) {
        self->open(path_);
    } else if (!db_ && !path_.empty() && foundation::fs::exists(path_)) {
        self->open(path_); // another command made it meanwhile
    }
}

// Look-ups come in bursts (a row of the message list each): they share one
// snapshot until the run loop's next turn, instead of taking and releasing
// the file's lock for each.
void HVQBMessageNoteAssociation::beginRead() const {
    // No shared read starts when one is already running, when there is no connection, when the
    // handle belongs to a parent, or when a transaction is already open, as inside change(). BEGIN
    // is deferred, so the snapshot is taken by the first read.
    if (reading_ || !db_ || openedBy_ != processGeneration() || !sqlite3_get_autocommit(db_) ||
        !execute(db_, "BEGIN")) {
        return;
    }
    reading_ = true;
    // A zero-interval timer fires on the main loop's next turn and ends the snapshot, so writes by
    // other processes show from then on. It holds this, and close (so also the destructor)
    // invalidates it through endRead.
    readEnd_ = foundation::RunLoop::main().scheduleTimer(0, false,
                                                         [this](foundation::Timer&) { endRead(); });
}

void HVQBMessageNoteAssociation::endRead() const {
    // Cleared at every end, so a cached answer never outlives the snapshot it was read from.
    answered_.clear();
    if (readEnd_) {
        readEnd_->invalidate();
        readEnd_.reset();
    }
    if (reading_) {
        reading_ = false;
        // COMMIT only when a transaction is really open on a handle this process owns.
        if (db_ && openedBy_ == processGeneration() && !sqlite3_get_autocommit(db_)) {
            execute(db_, "COMMIT");
        }
    }
}

// A file that is not there yet is made by the first write: a command that
// only looks leaves a data home as it found it.
void HVQBMessageNoteAssociation::load(const foundation::fs::path& path) {
    close();
    path_ = path;
    // Without a file, db_ stays null and look-ups answer nothing until a write creates it.
    if (foundation::fs::exists(path_)) {
        open(path_);
    }
    takeInStoredLists();
}

bool HVQBMessageNoteAssociation::change(const std::function<bool()>& body) {
    connect();
    // The read transaction must end first: BEGIN IMMEDIATE inside an open transaction would fail.
    // True only when the transaction began, the body returned true and the commit succeeded; a
    // false body rolls everything back.
    endRead();
    if (!db_) {
        open(path_);
    }
    if (!db_) {
        return false;
    }
    Change change(db_);
    return change.began() && body() && change.commit();
}

// The two lists earlier versions kept in the settings move into the file
// once; both keys then name it.
void HVQBMessageNoteAssociation::takeInStoredLists() {
    if (HVQuillboxSettings::associationStore() == std::optional<std::string>(kFileName)) {
        return;
    }
    auto notes = HVQuillboxSettings::notes();
    auto messageIDs = HVQuillboxSettings::messageIDs();
    // When either list is empty nothing moves and no marker is written, so the check repeats at
    // the next load.
    if (notes.empty() || messageIDs.empty()) {
        return;
    }
    const bool moved = change([&] {
        // Pairs are matched by index and cut to the shorter list: with 5 notes and 3 message IDs,
        // the first 3 of each are paired, because the loop runs to notes.size().
        if (notes.size() != messageIDs.size()) {
            const std::size_t n = std::min(notes.size(), messageIDs.size());
            foundation::NSLog("Quillbox: the stored note list (" + std::to_string(notes.size()) +
                              ") and message ID list (" + std::to_string(messageIDs.size()) +
                              ") differ in length; keeping the first " + std::to_string(n) +
                              " associations");
            notes.resize(n);
        }
        for (std::size_t i = 0; i < notes.size(); ++i) {
            // Pairs with an empty side are skipped. OR IGNORE keeps the first pair for a repeated
            // guid. These rows keep generation 0.
            if (notes[i].guid.empty() || messageIDs[i].empty()) {
                continue;
            }
            Query insert(db_,
                         "INSERT OR IGNORE INTO pairs (guid, title, message_id) VALUES (?, ?, ?)");
            insert.bind(1, notes[i].guid).bind(2, notes[i].title).bind(3, messageIDs[i]).run();
        }
        return true;
    });
    // The marker is written only after a commit, so a move that failed is tried again next time.
    if (moved) {
        HVQuillboxSettings::setAssociationStore(kFileName);
    }
}

bool HVQBMessageNoteAssociation::add(const EDAMNoteMetadata& note,
                                     const std::string& messageIDOrLink,
                                     std::optional<std::int32_t> updateSequenceNum) {
    // False for empty input, for a guid already recorded (never re-associated), and for a failed
    // write.
    if (note.guid.empty() || messageIDOrLink.empty()) {
        return false;
    }
    const std::string messageID = messageIDFromSourceURL(messageIDOrLink);
    return change([&] {
        {
            Query known(db_, "SELECT 1 FROM pairs WHERE guid = ?");
            known.bind(1, note.guid);
            if (known.step()) {
                // This look-up runs inside the write transaction: beginRead sees autocommit off
                // and opens nothing of its own.
                if (!hasNotesForMessageID(messageID)) {
                    foundation::NSLog("-[HVEverNoteController _addNote:forMessageID:]: Internal "
                                      "arrays for GUID and messageID seem out of sync!");
                }
                return false;
            }
        }
        Query insert(db_,
                     "INSERT INTO pairs (guid, title, message_id, generation) VALUES (?, ?, ?, ?)");
        // Stamped with the current generation, so a rebuild in progress keeps the row when it
        // finishes.
        insert.bind(1, note.guid).bind(2, note.title).bind(3, messageID).bind(4, generation());
        if (!insert.run()) {
            return false;
        }
        // The sync position advances only when the note's USN is exactly one past it, that is,
        // nothing else changed on the account in between. Stored 41 with USN 42 gives 42; USN 44
        // leaves 41, so the next chunk read still covers 42 and 43.
        if (updateSequenceNum) {
            Query follow(
                db_, "UPDATE state SET value = ?1 WHERE key = 'updateCount' AND value = ?1 - 1");
            follow.bind(1, static_cast<std::int64_t>(*updateSequenceNum)).run();
        }
        return true;
    });
}

std::optional<std::vector<EDAMNoteMetadata>>
HVQBMessageNoteAssociation::notesForMessageID(const std::string& messageID) const {
    connect();
    beginRead();
    if (!db_) {
        return std::nullopt;
    }
    // A row of the message list asks several questions of one e-mail.
    if (reading_) {
        if (const auto hit = answered_.find(messageID); hit != answered_.end()) {
            return hit->second;
        }
    }
    Query q(db_, "SELECT guid, title FROM pairs WHERE message_id = ? ORDER BY position");
    q.bind(1, messageID);
    std::optional<std::vector<EDAMNoteMetadata>> found;
    while (q.step()) {
        // found stays empty when no row matches, so the caller gets nothing rather than an empty
        // list.
        if (!found) {
            found.emplace();
        }
        found->push_back(EDAMNoteMetadata{.guid = q.text(0), .title = q.optionalText(1)});
    }
    if (reading_) {
        // Emptied at 4096 entries to bound its size within one long burst.
        if (answered_.size() >= 4096) {
            answered_.clear();
        }
        answered_.emplace(messageID, found);
    }
    return found;
}

bool HVQBMessageNoteAssociation::hasNotesForMessageID(const std::string& messageID) const {
    return notesForMessageID(messageID).has_value();
}

std::optional<std::string>
HVQBMessageNoteAssociation::messageIDForNote(const std::string& guid) const {
    connect();
    beginRead();
    if (!db_) {
        return std::nullopt;
    }
    // guid is unique, so there is at most one row.
    Query q(db_, "SELECT message_id FROM pairs WHERE guid = ?");
    q.bind(1, guid);
    return q.step() ? std::optional<std::string>(q.text(0)) : std::nullopt;
}

std::size_t HVQBMessageNoteAssociation::count() const {
    connect();
    beginRead();
    if (!db_) {
        return 0;
    }
    Query q(db_, "SELECT COUNT(*) FROM pairs");
    return q.step() ? static_cast<std::size_t>(q.integer(0)) : 0;
}

std::vector<EDAMNoteMetadata> HVQBMessageNoteAssociation::notes() const {
    connect();
    beginRead();
    std::vector<EDAMNoteMetadata> all;
    if (db_) {
        Query q(db_, "SELECT guid, title FROM pairs ORDER BY position");
        while (q.step()) {
            all.push_back(EDAMNoteMetadata{.guid = q.text(0), .title = q.optionalText(1)});
        }
    }
    return all;
}

std::vector<std::string> HVQBMessageNoteAssociation::messageIDs() const {
    connect();
    beginRead();
    std::vector<std::string> all;
    if (db_) {
        Query q(db_, "SELECT message_id FROM pairs ORDER BY position");
        while (q.step()) {
            all.push_back(q.text(0));
        }
    }
    return all;
}

// --- Sync -------------------------------------------------------------------------

std::int64_t HVQBMessageNoteAssociation::generation() const {
    // Reads 0 before any rebuild. Needs an open db_; the callers here use it inside change().
    return stateValue(db_, "generation").value_or(0);
}

HVQBMessageNoteAssociation::SyncPoint HVQBMessageNoteAssociation::syncPoint() const {
    connect();
    beginRead();
    // With no connection, the default SyncPoint comes back.
    if (!db_) {
        return {};
    }
    SyncPoint point;
    point.account = stateValue(db_, "account");
    point.updateCount = static_cast<std::int32_t>(stateValue(db_, "updateCount").value_or(0));
    point.rebuilding = stateValue(db_, "rebuilding").value_or(0) != 0;
    return point;
}

void HVQBMessageNoteAssociation::startRebuild(std::optional<std::int64_t> account) {
    // Rows of earlier generations stay until finishRebuild, so look-ups keep answering during the
    // rebuild. updateCount goes back to 0 so that chunks are read from the start. The result of
    // change is not checked.
    change([&] {
        setState(db_, "generation", generation() + 1);
        setState(db_, "account", account);
        setState(db_, "updateCount", 0);
        setState(db_, "rebuilding", 1);
        return true;
    });
}

bool HVQBMessageNoteAssociation::apply(const evernote::EDAMSyncChunk& chunk,
                                       const std::string& sourceApplication) {
    bool changed = false;
    // True only when the transaction committed and at least one row really changed, so callers can
    // announce only real changes.
    const bool committed = change([&] {
        const std::int64_t current = generation();
        const auto remove = [&](const std::string& guid) {
            Query erase(db_, "DELETE FROM pairs WHERE guid = ?");
            erase.bind(1, guid).run();
            changed |= sqlite3_changes(db_) > 0;
        };
        for (const evernote::EDAMNote& note :
             chunk.notes.value_or(std::vector<evernote::EDAMNote>{})) {
            if (!note.guid) {
                continue;
            }
            const auto& attributes = note.attributes;
            const std::string link =
                attributes ? attributes->sourceURL.value_or("") : std::string();
            // A recorded pair is removed when its note is inactive, has no attributes, came from
            // another application, or has no source link.
            if (!note.active.value_or(true) || !attributes ||
                attributes->sourceApplication != sourceApplication || link.empty()) {
                remove(*note.guid);
                continue;
            }
            // The WHERE leaves rows that already match untouched, so sqlite3_changes counts only
            // real changes. Restamping the generation marks the row as seen in this rebuild.
            Query upsert(db_, R"SQL(INSERT INTO pairs (guid, title, message_id, generation)
            VALUES (?1, ?2, ?3, ?4) ON CONFLICT(guid) DO UPDATE SET title = excluded.title,
            message_id = excluded.message_id, generation = excluded.generation
            WHERE title IS NOT excluded.title OR message_id != excluded.message_id
               OR generation != excluded.generation)SQL");
            upsert.bind(1, *note.guid)
                .bind(2, note.title)
                .bind(3, messageIDFromSourceURL(link))
                .bind(4, current)
                .run();
            changed |= sqlite3_changes(db_) > 0;
        }
        for (const std::string& guid : chunk.expungedNotes.value_or(std::vector<std::string>{})) {
            remove(guid);
        }
        // Written in the same transaction, so the pairs and the sync position commit together.
        if (chunk.chunkHighUSN) {
            setState(db_, "updateCount", *chunk.chunkHighUSN);
        }
        return true;
    });
    return committed && changed;
}

void HVQBMessageNoteAssociation::finishRebuild() {
    change([&] {
        // Drops every row not stamped since startRebuild. Pairs added during the rebuild survive,
        // while moved-in rows (generation 0) go unless a chunk stamped them again.
        Query stale(db_, "DELETE FROM pairs WHERE generation < ?");
        stale.bind(1, generation()).run();
        setState(db_, "rebuilding", 0);
        return true;
    });
}
