/*
 * Keeps accounts, notebooks, tags, notes and resources of a note service in one SQLite database
 * and answers the service's calls from it. open creates the file privately, sets the connection
 * options, and creates or upgrades the schema in one transaction. openReadOnly opens an existing
 * file for reading, and shared keeps one writable instance per process at the default path. Most
 * operations run inside db::guarded and start from currentAccount, which creates the default
 * account when none is current. The meta table holds the shared state: the current account, the
 * rate limit, an injected failure that begin or authorize consume once, and the authorization
 * mode. Every change takes a new update sequence number from bumpUpdateCount inside a transaction.
 */
#include "LocalNoteService.h"

#include "LocalNoteServiceDb.h"
#include "evernote/ENMLUtility.h"

#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/StringSearch.h"
#include "foundation/Text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace evernote {

using db::bumpUpdateCount;
using db::meta;
using db::newGuid;
using db::setMeta;
using db::Statement;
using db::tagNamed;
using db::Transaction;
using db::userOf;
using db::validTagName;

namespace {

// quillbox_contains(text, word): whether the text holds the word, ignoring
// case as the search does everywhere else.
void containsFunction(sqlite3_context* context, int, sqlite3_value** values) {
    // SQL NULL gives a null pointer and the result 0. The byte counts are read after
    // sqlite3_value_text, so they measure the converted text.
    const auto* text = sqlite3_value_text(values[0]);
    const auto* word = sqlite3_value_text(values[1]);
    sqlite3_result_int(
        context, text && word &&
                     foundation::containsString(
                         std::string_view(reinterpret_cast<const char*>(text),
                                          static_cast<std::size_t>(sqlite3_value_bytes(values[0]))),
                         std::string_view(reinterpret_cast<const char*>(word),
                                          static_cast<std::size_t>(sqlite3_value_bytes(values[1]))),
                         foundation::NSCaseInsensitiveSearch));
}

void registerFunctions(sqlite3* db) {
    // Registered on each connection, which is why both open paths call it; deterministic and
    // innocuous flags let SQLite use it freely in queries and views.
    sqlite3_create_function_v2(db, "quillbox_contains", 2,
                               SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               containsFunction, nullptr, nullptr, nullptr);
}

// Every statement is IF NOT EXISTS, so running the whole schema on each open leaves existing
// tables and data alone. Names with COLLATE NOCASE are unique per account regardless of case. The
// partial indexes cover only notes in personal notebooks (notebook_guid set).
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL UNIQUE, shard_id TEXT NOT NULL,
  token TEXT NOT NULL UNIQUE, update_count INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL,
  uploaded INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS notebooks (
  guid TEXT PRIMARY KEY, account INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,
  is_default INTEGER NOT NULL DEFAULT 0, usn INTEGER NOT NULL, created INTEGER NOT NULL,
  UNIQUE (account, name));
CREATE TABLE IF NOT EXISTS linked_notebooks (
  guid TEXT PRIMARY KEY, account INTEGER NOT NULL, share_name TEXT NOT NULL COLLATE NOCASE,
  business_id INTEGER NOT NULL, usn INTEGER NOT NULL, UNIQUE (account, share_name));
CREATE TABLE IF NOT EXISTS tags (
  guid TEXT PRIMARY KEY, account INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,
  usn INTEGER NOT NULL, UNIQUE (account, name));
CREATE TABLE IF NOT EXISTS notes (
  guid TEXT PRIMARY KEY, account INTEGER NOT NULL, title TEXT NOT NULL,
  content_length INTEGER NOT NULL, created INTEGER NOT NULL, updated INTEGER NOT NULL,
  active INTEGER NOT NULL, notebook_guid TEXT, linked_notebook_guid TEXT, usn INTEGER NOT NULL,
  source_url TEXT, source_application TEXT, source TEXT, reminder_time INTEGER, author TEXT,
  subject_date INTEGER);
-- A note's content apart from the row that searches and lists read, so
-- that they never step over it.
CREATE TABLE IF NOT EXISTS note_contents (note_guid TEXT PRIMARY KEY, content TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS note_tags (
  note_guid TEXT NOT NULL, position INTEGER NOT NULL, tag_guid TEXT NOT NULL,
  PRIMARY KEY (note_guid, position));
CREATE TABLE IF NOT EXISTS resources (
  guid TEXT PRIMARY KEY, note_guid TEXT NOT NULL, position INTEGER NOT NULL, data BLOB NOT NULL,
  hash BLOB NOT NULL, size INTEGER NOT NULL, mime TEXT NOT NULL, file_name TEXT);
CREATE INDEX IF NOT EXISTS resources_by_note ON resources (note_guid, position);
-- A resource's bytes, kept apart and last in their row so that a large one
-- is written a piece at a time (resources.data is then empty).
CREATE TABLE IF NOT EXISTS resource_bodies (resource_guid TEXT PRIMARY KEY, data BLOB NOT NULL);
-- The searches of notes in personal notebooks, newest first, by source
-- application or not: their order is the index's.
CREATE INDEX IF NOT EXISTS notes_by_source ON notes (account, source_application, created)
  WHERE notebook_guid IS NOT NULL;
CREATE INDEX IF NOT EXISTS notes_by_date ON notes (account, created)
  WHERE notebook_guid IS NOT NULL;
-- What a sync chunk reads: changes after an update count, in its order.
CREATE INDEX IF NOT EXISTS notes_by_usn ON notes (account, usn) WHERE notebook_guid IS NOT NULL;
CREATE TABLE IF NOT EXISTS expunged_notes (account INTEGER NOT NULL, guid TEXT NOT NULL,
  usn INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS expunged_notes_by_usn ON expunged_notes (account, usn);
CREATE TABLE IF NOT EXISTS rate_events (account INTEGER NOT NULL, at REAL NOT NULL);
CREATE INDEX IF NOT EXISTS rate_events_by_time ON rate_events (account, at);
)SQL";

bool hasColumn(sqlite3* db, const char* table, const char* column) {
    Statement s(db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    s.bind(1, table).bind(2, column);
    return s.step();
}

// Name of the notebook each new account gets, and of the account currentAccount falls back to.
constexpr const char* kDefaultNotebookName = "First Notebook";
constexpr const char* kDefaultAccountName = "quillbox";

} // namespace

foundation::fs::path LocalNoteService::defaultPath() {
    return foundation::quillboxHome() / "LocalNoteService.sqlite";
}

// Returns null and fills error on any failure, with advice appended for the common causes. The
// steps run in order: folder, empty-file check, file creation with mode 0600, SQLite open,
// connection settings, then schema and migrations.
std::shared_ptr<LocalNoteService> LocalNoteService::open(const foundation::fs::path& path,
                                                         std::string* error) {
    auto fail = [&](const std::string& reason) -> std::shared_ptr<LocalNoteService> {
        if (error) {
            *error = "the note database " + path.string() + " cannot be used: " + reason;
        }
        return nullptr;
    };
    // Appended to reasons that point at a damaged file.
    const std::string damaged = "; move it away (the next link starts an empty account) or "
                                "put back a copy of it";
    std::string problem;
    if (path.has_parent_path() &&
        !foundation::createDirectories(path.parent_path(), 0700, &problem)) {
        return fail(problem);
    }
    // A file cut to nothing held an account once: made anew it would be an
    // empty account behind settings that still say linked.
    std::error_code sizeError;
    // sizeError is checked last: if the size could not be read, the file is not treated as empty
    // and SQLite decides later.
    if (foundation::fs::exists(path, sizeError) &&
        foundation::fs::file_size(path, sizeError) == 0 && !sizeError) {
        return fail("it is empty (0 bytes), cut short" + damaged);
    }
    // Made private before SQLite sees it; its journal files take its mode.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        // errno is saved before strerror or any other call can change it.
        const int why = errno;
        return fail(std::string(std::strerror(why)) + (why == EACCES || why == EROFS || why == EPERM
                                                           ? "; make it and its folder writable"
                                                       : why == ENOSPC ? "; free some disk space"
                                                                       : ""));
    }
    ::close(fd);
    std::shared_ptr<LocalNoteService> service(new LocalNoteService(path));
    // FULLMUTEX makes this connection serialized, so one handle can be used from several threads.
    if (sqlite3_open_v2(path.c_str(), &service->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // On this and every later failure, the returned null drops service, whose destructor
        // closes the handle.
        return fail(service->db_ ? sqlite3_errmsg(service->db_) : "out of memory");
    }
    const auto advice = [&] {
        // The extended code is masked to its primary code: SQLITE_READONLY_DBMOVED (1032) becomes
        // 8, SQLITE_READONLY, and gets the writability advice.
        switch (sqlite3_errcode(service->db_) & 0xff) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return damaged;
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
            return std::string("; make it and its folder writable");
        case SQLITE_FULL:
            return std::string("; free some disk space");
        default:
            return std::string();
        }
    };
    // A connection blocked by another writer waits up to 10 seconds before failing with busy.
    sqlite3_busy_timeout(service->db_, 10000);
    registerFunctions(service->db_);
    try {
        // A file that is not a database fails here, before anything is written.
        db::execute(service->db_, "PRAGMA journal_mode = WAL");
        // With the write-ahead log, NORMAL never corrupts the database and a
        // killed process loses no committed note; only a power cut may lose
        // the last ones. FULL would sync the disk once per note.
        db::execute(service->db_, "PRAGMA synchronous = NORMAL");
        // A new note touches a leaf of each index at a random place (guids):
        // on a large account the default 2 MB cache re-read pages from the
        // system for most of them. Grown only as pages are used.
        db::execute(service->db_, "PRAGMA cache_size = -32768");
        db::execute(service->db_, "PRAGMA foreign_keys = ON");
        Transaction t(service->db_);
        // The schema and all three upgrades commit together at the end of this block, or not at
        // all when a statement throws.
        db::execute(service->db_, kSchema);
        // A database of an earlier version: contents move out of the note
        // rows, notes gain their author and subject date, and the bytes
        // uploaded become a running total.
        if (hasColumn(service->db_, "notes", "content")) {
            // INSERT OR IGNORE keeps content already in note_contents, so a copy interrupted
            // before the drop can run again.
            db::execute(service->db_, "INSERT OR IGNORE INTO note_contents (note_guid, content) "
                                      "SELECT guid, content FROM notes; "
                                      "ALTER TABLE notes DROP COLUMN content");
        }
        if (!hasColumn(service->db_, "notes", "author")) {
            db::execute(service->db_, "ALTER TABLE notes ADD COLUMN author TEXT; "
                                      "ALTER TABLE notes ADD COLUMN subject_date INTEGER");
        }
        if (!hasColumn(service->db_, "accounts", "uploaded")) {
            // The new total is each account's current sum of resource sizes, 0 for an account
            // without resources.
            db::execute(service->db_,
                        "ALTER TABLE accounts ADD COLUMN uploaded INTEGER NOT NULL DEFAULT 0; "
                        "UPDATE accounts SET uploaded = (SELECT COALESCE(SUM(r.size), 0) FROM "
                        "resources r JOIN notes n ON n.guid = r.note_guid WHERE n.account = "
                        "accounts.id)");
        }
        t.commit();
    } catch (const db::Failure& failure) {
        // advice reads the handle's last error code, so it describes the statement that threw.
        return fail(failure.what() + advice());
    }
    return service;
}

namespace {

// The path as an SQLite file URI: the characters a URI gives meaning to
// percent-encoded.
std::string fileURI(const foundation::fs::path& path, const char* query) {
    // Only %, ? and # are percent-encoded, since they would end the path or start an escape;
    // "/a/100%?x" becomes "file:/a/100%25%3Fx?mode=ro".
    std::string uri = "file:";
    for (const char c : path.string()) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri + "?" + query;
}

} // namespace

// Never creates, writes or upgrades the file. A missing file fails at once. Otherwise it tries
// "mode=ro" and then "immutable=1", returning the first connection whose probe query succeeds;
// error carries the last attempt's reason.
std::shared_ptr<LocalNoteService> LocalNoteService::openReadOnly(const foundation::fs::path& path,
                                                                 std::string* error) {
    auto fail = [&](const std::string& reason) -> std::shared_ptr<LocalNoteService> {
        if (error) {
            *error = "the note database " + path.string() + " cannot be read: " + reason;
        }
        return nullptr;
    };
    if (!foundation::fileExists(path)) {
        return fail("there is none (quillbox link makes one)");
    }
    std::string reason;
    // Read-only, its write-ahead log is read too when its index can be made
    // or is there; in a folder where neither holds, the file alone
    // (immutable), which is whole after every clean close.
    for (const char* query : {"mode=ro", "immutable=1"}) {
        std::shared_ptr<LocalNoteService> service(new LocalNoteService(path));
        // SQLITE_OPEN_URI is required for the query parameters to take effect.
        if (sqlite3_open_v2(fileURI(path, query).c_str(), &service->db_,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            reason = service->db_ ? sqlite3_errmsg(service->db_) : "out of memory";
            continue;
        }
        sqlite3_busy_timeout(service->db_, 10000);
        registerFunctions(service->db_);
        try {
            // The probe makes SQLite read the schema, so a file that is not a database, or that
            // cannot be read in this mode, fails here and the next mode is tried.
            Statement probe(service->db_, "SELECT count(*) FROM notes");
            probe.step();
            if (hasColumn(service->db_, "notes", "content")) { // read as if moved out
                // The view is TEMP, so it exists only on this connection and nothing is written to
                // the file.
                db::execute(service->db_, "CREATE TEMP VIEW note_contents AS SELECT guid AS "
                                          "note_guid, content FROM notes");
            }
            return service;
        } catch (const db::Failure& failure) {
            reason = failure.what();
        }
    }
    return fail(reason);
}

namespace {
std::mutex gSharedLock;
std::shared_ptr<LocalNoteService> gShared;
} // namespace

// Only a successful open is kept: after a failure gShared stays null, the next call tries again,
// and error is filled each time. The lock makes concurrent first calls open the file once.
std::shared_ptr<LocalNoteService> LocalNoteService::shared(std::string* error) {
    std::lock_guard guard(gSharedLock);
    if (!gShared) {
        gShared = open(defaultPath(), error);
    }
    return gShared;
}

LocalNoteService::~LocalNoteService() {
    // Statements cached for this handle are dropped before it closes; sqlite3_close_v2 also
    // tolerates a null handle from a failed open.
    db::StatementCache::shared().forget(db_);
    sqlite3_close_v2(db_);
}

double LocalNoteService::now() const {
    // Seconds; callers multiply by 1000 for millisecond columns. A set clock_ replaces the run
    // loop's time.
    return clock_ ? clock_() : foundation::RunLoop::main().now();
}

// --- Accounts -----------------------------------------------------------------------

std::int64_t LocalNoteService::currentAccount() {
    // current_account is stored as decimal text. When it names no existing account, the default
    // account is selected, created if need be, and recorded as current.
    if (auto current = meta(db_, "current_account")) {
        Statement s(db_, "SELECT id FROM accounts WHERE id = ?");
        s.bind(1, static_cast<std::int64_t>(std::stoll(*current)));
        if (s.step()) {
            return s.integer(0);
        }
    }
    const auto created = selectAccount(kDefaultAccountName);
    if (failed(created)) {
        // Thrown rather than returned so the guarded callers turn it into their own error result.
        throw db::Failure(errorOf(created).localizedDescription());
    }
    return *valueOf(created).id;
}

// No name returns the current account. An empty name is refused. Any other name is found or
// created with its default notebook, then made current; the lookup, creation and meta update share
// one transaction.
ServiceResult<EDAMUser> LocalNoteService::selectAccount(const std::optional<std::string>& name) {
    return db::guarded<EDAMUser>([&]() -> ServiceResult<EDAMUser> {
        if (!name) {
            const std::int64_t id = currentAccount();
            Statement s(db_, "SELECT id, username, shard_id, created FROM accounts WHERE id = ?");
            s.bind(1, id);
            s.step();
            return userOf(s);
        }
        if (name->empty()) {
            return EDAMError(EDAMErrorCode_DATA_REQUIRED, "User.username");
        }
        Transaction t(db_);
        Statement find(db_,
                       "SELECT id, username, shard_id, created FROM accounts WHERE username = ?");
        find.bind(1, *name);
        if (!find.step()) {
            const auto created = static_cast<std::int64_t>(now() * 1000);
            Statement insert(
                db_,
                "INSERT INTO accounts (username, shard_id, token, created) VALUES (?, 's1', ?, ?)");
            // The token embeds a fresh guid, so the UNIQUE token column does not collide between
            // accounts.
            insert.bind(1, *name).bind(2, "S=s1:U=" + newGuid()).bind(3, created).run();
            const std::int64_t id = sqlite3_last_insert_rowid(db_);
            Statement shard(db_, "UPDATE accounts SET shard_id = ? WHERE id = ?");
            // The shard is derived from the new row id: id 42 gives "s43", id 100 gives "s1".
            shard.bind(1, "s" + std::to_string(id % 100 + 1)).bind(2, id).run();
            Statement notebook(db_, "INSERT INTO notebooks (guid, account, name, is_default, usn, "
                                    "created) VALUES (?, ?, ?, 1, ?, ?)");
            notebook.bind(1, newGuid())
                .bind(2, id)
                .bind(3, kDefaultNotebookName)
                .bind(4, bumpUpdateCount(db_, id))
                .bind(5, created)
                .run();
        }
        // Read again by name so that found and newly created accounts take the same path to the
        // result.
        Statement again(db_,
                        "SELECT id, username, shard_id, created FROM accounts WHERE username = ?");
        again.bind(1, *name);
        again.step();
        EDAMUser user = userOf(again);
        setMeta(db_, "current_account", std::to_string(*user.id));
        t.commit();
        return user;
    });
}

// --- Notebooks and tags -----------------------------------------------------------------

ServiceResult<NotebookRow> LocalNoteService::addNotebook(const std::string& name, bool business,
                                                         bool makeDefault) {
    return db::guarded<NotebookRow>([&]() -> ServiceResult<NotebookRow> {
        // name.size() counts bytes, so the 100 limit is in bytes, not characters; a name must not
        // begin or end with a space.
        if (name.empty() || name.size() > 100 || name.front() == ' ' || name.back() == ' ') {
            return EDAMError(EDAMErrorCode_BAD_DATA_FORMAT,
                             business ? "LinkedNotebook.shareName" : "Notebook.name");
        }
        // A business (linked) notebook can never be the default one.
        if (business && makeDefault) {
            return EDAMError(EDAMErrorCode_PERMISSION_DENIED, "Notebook.defaultNotebook");
        }
        const std::int64_t account = currentAccount();
        Transaction t(db_);
        Statement exists(
            db_, business ? "SELECT 1 FROM linked_notebooks WHERE account = ? AND share_name = ?"
                          : "SELECT 1 FROM notebooks WHERE account = ? AND name = ?");
        exists.bind(1, account).bind(2, name);
        if (exists.step()) {
            return EDAMError(EDAMErrorCode_DATA_CONFLICT,
                             business ? "LinkedNotebook.shareName" : "Notebook.name");
        }
        NotebookRow row{name, business, makeDefault, newGuid()};
        // One new sequence number per notebook, taken inside the transaction so a failed insert
        // does not keep it.
        const std::int32_t usn = bumpUpdateCount(db_, account);
        if (business) {
            Statement insert(db_, "INSERT INTO linked_notebooks (guid, account, share_name, "
                                  "business_id, usn) VALUES (?, ?, ?, ?, ?)");
            insert.bind(1, row.guid)
                .bind(2, account)
                .bind(3, name)
                .bind(4, 1000 + account)
                .bind(5, usn)
                .run();
        } else {
            if (makeDefault) {
                // Clearing the old default first keeps at most one personal notebook marked
                // default.
                Statement clear(db_, "UPDATE notebooks SET is_default = 0 WHERE account = ?");
                clear.bind(1, account).run();
            }
            Statement insert(db_, "INSERT INTO notebooks (guid, account, name, is_default, usn, "
                                  "created) VALUES (?, ?, ?, ?, ?, ?)");
            insert.bind(1, row.guid)
                .bind(2, account)
                .bind(3, name)
                .bind(4, makeDefault ? 1 : 0)
                .bind(5, usn)
                .bind(6, static_cast<std::int64_t>(now() * 1000))
                .run();
        }
        t.commit();
        return row;
    });
}

// Personal notebooks come first, sorted by name, then linked ones by share name; only personal
// rows can be marked default.
ServiceResult<std::vector<NotebookRow>> LocalNoteService::notebooks() {
    return db::guarded<std::vector<NotebookRow>>([&]() -> ServiceResult<std::vector<NotebookRow>> {
        const std::int64_t account = currentAccount();
        std::vector<NotebookRow> rows;
        Statement personal(
            db_, "SELECT name, is_default, guid FROM notebooks WHERE account = ? ORDER BY name");
        personal.bind(1, account);
        while (personal.step()) {
            rows.push_back(
                NotebookRow{personal.text(0), false, personal.integer(1) != 0, personal.text(2)});
        }
        Statement linked(
            db_,
            "SELECT share_name, guid FROM linked_notebooks WHERE account = ? ORDER BY share_name");
        linked.bind(1, account);
        while (linked.step()) {
            rows.push_back(NotebookRow{linked.text(0), true, false, linked.text(1)});
        }
        return rows;
    });
}

ServiceResult<EDAMTag> LocalNoteService::addTag(const std::string& name) {
    return db::guarded<EDAMTag>([&]() -> ServiceResult<EDAMTag> {
        if (!validTagName(name)) {
            return EDAMError(EDAMErrorCode_BAD_DATA_FORMAT, "Tag.name");
        }
        const std::int64_t account = currentAccount();
        Transaction t(db_);
        bool created = false;
        // tagNamed finds or creates the tag; created false means the name already existed
        // (case-insensitively, by the column collation), which is a conflict here.
        EDAMTag tag = tagNamed(db_, account, name, &created);
        if (!created) {
            return EDAMError(EDAMErrorCode_DATA_CONFLICT, "Tag.name");
        }
        t.commit();
        return tag;
    });
}

ServiceResult<std::vector<EDAMTag>> LocalNoteService::tags() {
    return db::guarded<std::vector<EDAMTag>>([&]() -> ServiceResult<std::vector<EDAMTag>> {
        std::vector<EDAMTag> list;
        Statement s(db_, "SELECT guid, name, usn FROM tags WHERE account = ? ORDER BY name");
        s.bind(1, currentAccount());
        while (s.step()) {
            // Tags are listed without a parent; the sequence number is narrowed to 32 bits.
            list.push_back(EDAMTag{s.text(0), s.text(1), std::nullopt,
                                   static_cast<std::int32_t>(s.integer(2))});
        }
        return list;
    });
}

// Lists active notes of the current account in creation order (rowid breaks ties), with their
// notebook or share name, source URL and resource count. A notebook filter matches names
// case-insensitively. An empty result for a named notebook is checked, so an unknown name is an
// error while a known empty notebook gives an empty list.
ServiceResult<std::vector<NoteRow>>
LocalNoteService::notes(const std::optional<std::string>& notebook) {
    return db::guarded<std::vector<NoteRow>>([&]() -> ServiceResult<std::vector<NoteRow>> {
        const std::int64_t account = currentAccount();
        Statement s(db_, R"SQL(
            SELECT n.guid, n.title, COALESCE(b.name, l.share_name, ''), n.source_url,
                   (SELECT COUNT(*) FROM resources r WHERE r.note_guid = n.guid)
            FROM notes n
            LEFT JOIN notebooks b ON b.guid = n.notebook_guid
            LEFT JOIN linked_notebooks l ON l.guid = n.linked_notebook_guid
            WHERE n.account = ? AND n.active != 0
              AND (?2 IS NULL OR COALESCE(b.name, l.share_name) = ?2 COLLATE NOCASE)
            ORDER BY n.created, n.rowid)SQL");
        s.bind(1, account).bind(2, notebook);
        std::vector<NoteRow> rows;
        while (s.step()) {
            NoteRow row{s.text(0), s.text(1), s.text(2), {}, static_cast<int>(s.integer(4)),
                        s.text(3)};
            // Tags are read per note in their stored position order, one query per listed note.
            Statement tags(db_, "SELECT t.name FROM note_tags nt JOIN tags t ON t.guid = "
                                "nt.tag_guid WHERE nt.note_guid = ? ORDER BY nt.position");
            tags.bind(1, row.guid);
            while (tags.step()) {
                row.tags.push_back(tags.text(0));
            }
            rows.push_back(std::move(row));
        }
        // The existence check also compares through the NOCASE name columns, matching the filter
        // above.
        if (notebook && rows.empty()) {
            Statement known(db_,
                            "SELECT 1 FROM notebooks WHERE account = ?1 AND name = ?2 UNION SELECT "
                            "1 FROM linked_notebooks WHERE account = ?1 AND share_name = ?2");
            known.bind(1, account).bind(2, *notebook);
            if (!known.step()) {
                return EDAMError(EDAMErrorCode_DATA_REQUIRED, "Notebook.name");
            }
        }
        return rows;
    });
}

// --- Fault injection ------------------------------------------------------------------

ServiceResult<bool>
LocalNoteService::setRateLimit(const std::optional<std::pair<int, double>>& limit) {
    return db::guarded<bool>([&]() -> ServiceResult<bool> {
        Transaction t(db_);
        // Without a limit, both keys are given no value, and currentRateLimit then reports none.
        setMeta(db_, "rate_limit_count",
                limit ? std::optional(std::to_string(limit->first)) : std::nullopt);
        setMeta(db_, "rate_limit_window",
                limit ? std::optional(std::to_string(limit->second)) : std::nullopt);
        // Recorded events are dropped, so the counting window starts empty under the new setting.
        db::execute(db_, "DELETE FROM rate_events");
        t.commit();
        return true;
    });
}

std::optional<std::pair<int, double>> LocalNoteService::currentRateLimit() {
    // Both keys must be present; a missing one means no limit.
    const auto count = meta(db_, "rate_limit_count");
    const auto window = meta(db_, "rate_limit_window");
    if (!count || !window) {
        return std::nullopt;
    }
    return std::pair<int, double>(std::stoi(*count), std::stod(*window));
}

ServiceResult<std::optional<std::pair<int, double>>> LocalNoteService::rateLimit() {
    return db::guarded<std::optional<std::pair<int, double>>>(
        [&]() -> ServiceResult<std::optional<std::pair<int, double>>> {
            return currentRateLimit();
        });
}

// Trashing marks the note inactive with a new sequence number and update time; an already trashed
// note is an error. Expunging also accepts trashed notes: it removes the note and all of its rows,
// and records the guid with the sequence number so sync can report it as expunged.
ServiceResult<bool> LocalNoteService::deleteNote(const Guid& guid, bool expunge) {
    return db::guarded<bool>([&]() -> ServiceResult<bool> {
        const std::int64_t account = currentAccount();
        Transaction transaction(db_);
        Statement found(db_, "SELECT active FROM notes WHERE guid = ? AND account = ?");
        found.bind(1, guid).bind(2, account);
        if (!found.step() || (!expunge && found.integer(0) == 0)) {
            return foundation::NSError::make(EvernoteSDKErrorDomain, EDAMErrorCode_DATA_REQUIRED,
                                             "The note " + guid + " does not exist (any more).");
        }
        const std::int32_t usn = bumpUpdateCount(db_, account);
        if (expunge) {
            for (const char* sql :
                 {"DELETE FROM resource_bodies WHERE resource_guid IN (SELECT guid FROM resources "
                  "WHERE note_guid = ?)",
                  "DELETE FROM note_contents WHERE note_guid = ?",
                  "DELETE FROM resources WHERE note_guid = ?",
                  "DELETE FROM note_tags WHERE note_guid = ?",
                  "DELETE FROM notes WHERE guid = ?"}) {
                Statement erase(db_, sql);
                erase.bind(1, guid).run();
            }
            Statement gone(db_, "INSERT INTO expunged_notes (account, guid, usn) VALUES (?, ?, ?)");
            gone.bind(1, account).bind(2, guid).bind(3, usn).run();
        } else {
            Statement trash(db_,
                            "UPDATE notes SET active = 0, usn = ?, updated = ? WHERE guid = ?");
            trash.bind(1, usn).bind(2, enedamTimestamp(now())).bind(3, guid).run();
        }
        transaction.commit();
        return true;
    });
}

// Stores the failure begin or authorize will return once; kind names the call, or "any" for
// whichever comes first.
ServiceResult<bool> LocalNoteService::failNext(const std::string& kind, std::int32_t code) {
    return db::guarded<bool>([&]() -> ServiceResult<bool> {
        Transaction t(db_);
        setMeta(db_, "fail_kind", kind);
        setMeta(db_, "fail_code", std::to_string(code));
        t.commit();
        return true;
    });
}

ServiceResult<bool> LocalNoteService::setAuthorization(AuthorizationMode mode,
                                                       const std::optional<std::string>& refusal) {
    return db::guarded<bool>([&]() -> ServiceResult<bool> {
        // Written without a transaction; each setMeta stands on its own.
        setMeta(db_, "authorization",
                mode == AuthorizationMode::Allow    ? "allow"
                : mode == AuthorizationMode::Refuse ? "refuse"
                                                    : "cancel");
        setMeta(db_, "authorization_refusal", refusal);
        return true;
    });
}

ServiceResult<std::optional<std::string>>
LocalNoteService::authorize(const std::string& consumerKey) {
    return db::guarded<std::optional<std::string>>(
        [&]() -> ServiceResult<std::optional<std::string>> {
            // An injected failure comes first and is cleared before it is returned, so only the
            // next matching call fails; a missing code defaults to 1.
            if (auto kind = meta(db_, "fail_kind");
                kind && (*kind == "authenticate" || *kind == "any")) {
                const std::int32_t code = std::stoi(meta(db_, "fail_code").value_or("1"));
                Transaction t(db_);
                setMeta(db_, "fail_kind", std::nullopt);
                t.commit();
                return EDAMError(code);
            }
            if (consumerKey.empty()) {
                return EDAMError(EDAMErrorCode_INVALID_AUTH, "consumerKey");
            }
            // No stored mode means allow. Refuse gives permission denied, with the stored refusal
            // text as description and reason when there is one. Cancel gives a success holding no
            // token. Allow returns the current account's token.
            const std::string mode = meta(db_, "authorization").value_or("allow");
            if (mode == "refuse") {
                foundation::NSError error =
                    EDAMError(EDAMErrorCode_PERMISSION_DENIED, "authorization");
                if (const auto words = meta(db_, "authorization_refusal")) {
                    error.userInfo[foundation::NSLocalizedDescriptionKey] = *words;
                    error.userInfo[foundation::NSLocalizedFailureReasonErrorKey] = *words;
                }
                return error;
            }
            if (mode == "cancel") {
                return std::optional<std::string>();
            }
            Statement s(db_, "SELECT token FROM accounts WHERE id = ?");
            s.bind(1, currentAccount());
            s.step();
            return std::optional<std::string>(s.text(0));
        });
}

// Resolves a token to its account, then applies, in order, an injected failure matching kind or
// "any" (consumed once), and the rate limit. The account id is returned only when neither applies.
ServiceResult<std::int64_t> LocalNoteService::begin(const std::string& token, const char* kind) {
    Statement find(db_, "SELECT id FROM accounts WHERE token = ?");
    find.bind(1, token);
    if (!find.step()) {
        return EDAMError(EDAMErrorCode_INVALID_AUTH, "authenticationToken");
    }
    const std::int64_t account = find.integer(0);
    if (auto failKind = meta(db_, "fail_kind");
        failKind && (*failKind == kind || *failKind == "any")) {
        const std::int32_t code = std::stoi(meta(db_, "fail_code").value_or("1"));
        Transaction t(db_);
        setMeta(db_, "fail_kind", std::nullopt);
        t.commit();
        foundation::NSError error = EDAMError(code);
        if (code == EDAMErrorCode_RATE_LIMIT_REACHED) {
            // An injected rate-limit failure always asks for a 60 second wait.
            error.userInfo[EDAMErrorRateLimitDurationKey] = 60;
        }
        return error;
    }
    if (const auto limit = currentRateLimit()) {
        const double current = now();
        Statement count(db_,
                        "SELECT COUNT(*), MIN(at) FROM rate_events WHERE account = ? AND at > ?");
        // Only events strictly inside the window count: with a 60 second window at time 100, an
        // event at 40 no longer counts but one at 41 does.
        count.bind(1, account).bind(2, current - limit->second);
        count.step();
        if (count.integer(0) >= limit->first) {
            foundation::NSError error = EDAMError(EDAMErrorCode_RATE_LIMIT_REACHED);
            // The wait lasts until the oldest counted event leaves the window, rounded up and at
            // least 1 second. With a limit of 3 per 60 s, events at 50, 70 and 90, and now 100,
            // the wait is 50 + 60 − 100 = 10 seconds.
            const double wait = count.real(1) + limit->second - current;
            error.userInfo[EDAMErrorRateLimitDurationKey] =
                static_cast<std::int64_t>(std::max(1.0, std::ceil(wait)));
            return error;
        }
    }
    return account;
}

} // namespace evernote
