/*
 * Thin SQLite wrappers and a few shared helpers for the local note service. A Statement takes a
 * prepared handle from the process-wide StatementCache, or prepares one, and hands it back, reset,
 * when destroyed; Transaction and execute run plain SQL. writeBlob fills a blob that was reserved
 * with bindZeroBlob. Any SQLite error becomes a Failure exception, which guarded turns into a
 * SHARD_UNAVAILABLE error for callers. The remaining helpers make GUIDs, read and write the meta
 * table, raise an account's update count, and find or create tags.
 */
#pragma once

// Small RAII helpers over SQLite for the local note service.

#include "LocalNoteService.h"
#include "evernote/EDAMErrors.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/random.h>
#include <utility>
#include <vector>

namespace evernote::db {

// A database failure (busy past the timeout, I/O, a damaged file).
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Prepared statements kept per connection and SQL text once used: a note's
// insert runs a dozen statements, and preparing each anew cost a tenth of
// the work of making a note.
class StatementCache {
public:
    static StatementCache& shared() {
        // The cache is never deleted, so a Statement destroyed during static destruction can still
        // hand its handle back.
        static auto* cache = new StatementCache(); // used until the process ends
        return *cache;
    }
    sqlite3_stmt* take(sqlite3* db, const char* sql) {
        std::lock_guard lock(lock_);
        const auto found = idle_.find(Key{db, sql});
        // A miss returns null, and the Statement then prepares a new handle. Handles are handed
        // out one at a time, so two live Statements never share one.
        if (found == idle_.end() || found->second.empty()) {
            return nullptr;
        }
        sqlite3_stmt* statement = found->second.back();
        found->second.pop_back();
        return statement;
    }
    void give(sqlite3* db, const char* sql, sqlite3_stmt* statement) {
        // Resetting and clearing here means the next taker finds no leftover row position or bound
        // values.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        std::lock_guard lock(lock_);
        auto& kept = idle_[Key{db, sql}];
        // At most four idle handles are kept per connection and SQL text; any handle beyond that
        // is finalized at once.
        if (kept.size() < 4) {
            kept.push_back(statement);
            return;
        }
        sqlite3_finalize(statement);
    }
    // Before the connection closes.
    void forget(sqlite3* db) {
        std::lock_guard lock(lock_);
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (it->first.first == db) {
                for (sqlite3_stmt* statement : it->second) {
                    sqlite3_finalize(statement);
                }
                it = idle_.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    using Key = std::pair<sqlite3*, std::string>;
    std::mutex lock_;
    std::map<Key, std::vector<sqlite3_stmt*>> idle_;
};

class Statement {
public:
    // Throws a Failure when preparing fails, for example on bad SQL or a missing table, so a
    // constructed Statement always holds a handle.
    Statement(sqlite3* db, const char* sql)
        : db_(db)
        , sql_(sql) {
        statement_ = StatementCache::shared().take(db, sql);
        if (!statement_ && sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            throw Failure(sqlite3_errmsg(db));
        }
    }
    ~Statement() {
        if (statement_) {
            StatementCache::shared().give(db_, sql_, statement_);
        }
    }
    // Copying is deleted so that each handle goes back to the cache exactly once.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Bind indexes start at 1, following SQLite. SQLITE_TRANSIENT makes SQLite copy the bytes, so
    // the string may die before step. Lengths are explicit, so embedded NULs survive.
    Statement& bind(int index, const std::string& text) {
        check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, const char* text) { return bind(index, std::string(text)); }
    Statement& bind(int index, std::int64_t value) {
        check(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    // Widened to 64 bits so that an int never picks the double overload.
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value) {
        check(sqlite3_bind_double(statement_, index, value));
        return *this;
    }
    Statement& bind(int index, const objc::Data& blob) {
        check(sqlite3_bind_blob64(statement_, index, blob.data(), blob.size(), SQLITE_TRANSIENT));
        return *this;
    }
    // Room for a blob of that size, filled later through writeBlob.
    Statement& bindZeroBlob(int index, std::uint64_t size) {
        check(sqlite3_bind_zeroblob64(statement_, index, size));
        return *this;
    }
    // An empty optional binds SQL NULL; otherwise the overload for T is used.
    template <class T> Statement& bind(int index, const std::optional<T>& value) {
        if (value) {
            return bind(index, *value);
        }
        check(sqlite3_bind_null(statement_, index));
        return *this;
    }

    // True while there is a row to read.
    bool step() {
        // Any code other than ROW or DONE throws, for example SQLITE_BUSY after the busy timeout.
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        throw Failure(sqlite3_errmsg(db_));
    }
    void run() {
        while (step()) {
        }
    }

    [[nodiscard]] bool isNull(int column) const {
        return sqlite3_column_type(statement_, column) == SQLITE_NULL;
    }
    // Column indexes start at 0. The text is fetched before its byte count, following SQLite's
    // rule for that order. NULL reads as an empty string, which is why optionalText exists.
    [[nodiscard]] std::string text(int column) const {
        const auto* p = sqlite3_column_text(statement_, column);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                 : std::string();
    }
    [[nodiscard]] std::optional<std::string> optionalText(int column) const {
        return isNull(column) ? std::nullopt : std::optional<std::string>(text(column));
    }
    [[nodiscard]] std::int64_t integer(int column) const {
        return sqlite3_column_int64(statement_, column);
    }
    [[nodiscard]] std::optional<std::int64_t> optionalInteger(int column) const {
        return isNull(column) ? std::nullopt : std::optional<std::int64_t>(integer(column));
    }
    [[nodiscard]] double real(int column) const {
        return sqlite3_column_double(statement_, column);
    }
    [[nodiscard]] objc::Data blob(int column) const {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
        // A NULL or zero-length blob gives empty Data.
        return p ? objc::Data(p, p + sqlite3_column_bytes(statement_, column)) : objc::Data();
    }

private:
    void check(int rc) const {
        if (rc != SQLITE_OK) {
            throw Failure(sqlite3_errmsg(db_));
        }
    }
    sqlite3* db_;
    const char* sql_;
    sqlite3_stmt* statement_ = nullptr;
};

inline void execute(sqlite3* db, const char* sql) {
    char* message = nullptr;
    // The message from sqlite3_exec must be freed with sqlite3_free, so it is copied into a
    // std::string first.
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw Failure(text);
    }
}

// A write transaction, rolled back unless committed.
// Writes the bytes into a blob made with bindZeroBlob, a piece at a time:
// SQLite never builds a record of a large blob in memory this way.
inline void writeBlob(sqlite3* db, const char* table, const char* column, sqlite3_int64 row,
                      const EDAMBytes& bytes) {
    // With nothing to write, the zero blob is already correct, and the blob is never opened.
    if (bytes.size() == 0) {
        return;
    }
    sqlite3_blob* blob = nullptr;
    // The final 1 opens the blob for writing. `row` is the row's rowid.
    if (sqlite3_blob_open(db, "main", table, column, row, 1, &blob) != SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db);
        sqlite3_blob_close(blob);
        throw Failure(why);
    }
    std::string failed;
    std::uint64_t at = 0;
    std::string unread;
    const bool whole = bytes.forEachPiece(
        [&](std::string_view piece) {
            // Each piece is written in chunks of at most 1 MiB because sqlite3_blob_write takes an
            // int length. For example, a 2.5 MiB piece is written as 1 MiB at offset 0, 1 MiB at
            // offset 1 MiB and 0.5 MiB at offset 2 MiB.
            constexpr std::size_t kPiece = 1 << 20;
            for (std::size_t done = 0; done < piece.size(); done += kPiece) {
                const std::size_t n = std::min(kPiece, piece.size() - done);
                // The reserved blob is exactly bytes.size() long, so any write that would pass
                // that end is refused before it reaches SQLite.
                if (at + n > bytes.size() ||
                    sqlite3_blob_write(blob, piece.data() + done, static_cast<int>(n),
                                       static_cast<int>(at)) != SQLITE_OK) {
                    failed = at + n > bytes.size() ? "the resource grew while it was stored"
                                                   : sqlite3_errmsg(db);
                    return false;
                }
                at += n;
            }
            return true;
        },
        &unread);
    // The blob is closed on every path. An error from closing is reported only when nothing failed
    // earlier.
    if (sqlite3_blob_close(blob) != SQLITE_OK && failed.empty()) {
        failed = sqlite3_errmsg(db);
    }
    if (!failed.empty() || !whole) {
        // When forEachPiece stops without a write error, the text it left in `unread` becomes the
        // failure.
        throw Failure(failed.empty() ? unread : failed);
    }
}

class Transaction {
public:
    explicit Transaction(sqlite3* db)
        : db_(db) {
        // IMMEDIATE takes the write lock at the start, so a busy database fails here rather than
        // partway through the writes.
        execute(db, "BEGIN IMMEDIATE");
    }
    ~Transaction() {
        if (!done_) {
            // A destructor must not throw, so the result of ROLLBACK is ignored.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // If COMMIT throws, done_ stays false and the destructor rolls back.
    void commit() {
        execute(db_, "COMMIT");
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

// The error a caller sees when the database fails.
inline foundation::NSError unavailable(const std::string& reason) {
    foundation::NSError error = EDAMError(EDAMErrorCode_SHARD_UNAVAILABLE);
    error.userInfo[foundation::NSLocalizedDescriptionKey] =
        "The local note service is not available: " + reason;
    return error;
}

// Runs a body that may throw a database failure; the failure becomes an error.
template <class T, class F> ServiceResult<T> guarded(F&& body) {
    // Only Failure is caught; any other exception passes through to the caller.
    try {
        return body();
    } catch (const Failure& failure) {
        return unavailable(failure.what());
    }
}

// --- Shared by the service's parts -----------------------------------------------

// A random (version 4) GUID. Drawn from the system each time: a generator
// state copied into a forked process would repeat the parent's GUIDs.
inline std::string newGuid() {
    std::uint8_t b[16];
    std::size_t have = 0;
    // Retries after short reads and failed calls until all 16 bytes are filled.
    while (have < sizeof b) {
        const ssize_t n = getrandom(b + have, sizeof b - have, 0);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
        }
    }
    // These two lines set the version nibble to 4 and the top two bits of byte 8 to binary 10, the
    // RFC 4122 variant.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 dashes and the terminating NUL make 37 characters.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

inline std::optional<std::string> meta(sqlite3* db, const char* key) {
    Statement s(db, "SELECT value FROM meta WHERE key = ?");
    s.bind(1, key);
    // No row gives nullopt, while a NULL value gives an empty string.
    return s.step() ? std::optional<std::string>(s.text(0)) : std::nullopt;
}

inline void setMeta(sqlite3* db, const char* key, const std::optional<std::string>& value) {
    // A value inserts or replaces the key, and nullopt deletes it.
    if (value) {
        Statement s(db, "INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE "
                        "SET value = excluded.value");
        s.bind(1, key).bind(2, *value).run();
    } else {
        Statement s(db, "DELETE FROM meta WHERE key = ?");
        s.bind(1, key).run();
    }
}

// Every change raises the account's update count; the new count is the
// changed object's update sequence number.
inline std::int32_t bumpUpdateCount(sqlite3* db, std::int64_t account) {
    // Two statements are used, so reading back the incremented count depends on the caller's
    // transaction to keep other writers out. For example, a count of 41 becomes 42 and 42 is
    // returned.
    Statement up(db, "UPDATE accounts SET update_count = update_count + 1 WHERE id = ?");
    up.bind(1, account).run();
    Statement get(db, "SELECT update_count FROM accounts WHERE id = ?");
    get.bind(1, account);
    get.step();
    return static_cast<std::int32_t>(get.integer(0));
}

// Tag names as the service takes them: 1 to 100 characters, no commas, no
// line breaks, no blanks at either end.
inline bool validTagName(const std::string& name) {
    // Length is measured in bytes. Only spaces are checked at the ends, so "a,b" and " x" are
    // rejected while tabs at the ends pass.
    return !name.empty() && name.size() <= 100 &&
           name.find_first_of(",\r\n") == std::string::npos && name.front() != ' ' &&
           name.back() != ' ';
}

// The tag of that name (any case), created when new.
inline EDAMTag tagNamed(sqlite3* db, std::int64_t account, const std::string& name,
                        bool* created = nullptr) {
    // An existing tag keeps its stored name and update sequence number.
    Statement find(db, "SELECT guid, name, usn FROM tags WHERE account = ? AND name = ?");
    find.bind(1, account).bind(2, name);
    if (find.step()) {
        return EDAMTag{find.text(0), find.text(1), std::nullopt,
                       static_cast<std::int32_t>(find.integer(2))};
    }
    // A new tag takes a fresh update count as its USN before its row is inserted.
    EDAMTag tag{newGuid(), name, std::nullopt, bumpUpdateCount(db, account)};
    Statement insert(db, "INSERT INTO tags (guid, account, name, usn) VALUES (?, ?, ?, ?)");
    insert.bind(1, *tag.guid).bind(2, account).bind(3, name).bind(4, *tag.updateSequenceNum).run();
    // `created` is only ever set to true, so a caller must set it to false first.
    if (created) {
        *created = true;
    }
    return tag;
}

// The user of an "id, username, shard_id, created" row.
inline EDAMUser userOf(const Statement& s) {
    // Column order matters: 0 is the id, 1 fills both the username and the name, 2 is the shard
    // and 3 is the creation time.
    EDAMUser user;
    user.id = static_cast<std::int32_t>(s.integer(0));
    user.username = s.text(1);
    user.name = s.text(1);
    user.shardId = s.text(2);
    user.created = s.integer(3);
    return user;
}

} // namespace evernote::db
