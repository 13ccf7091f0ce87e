// The service's calls, with the checks the real service makes.

#include "LocalNoteService.h"
#include "evernote/ENMLUtility.h"

#include "LocalNoteServiceDb.h"

#include "ENMLValidation.h"
#include "foundation/StringSearch.h"
#include "foundation/Text.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace evernote {

using db::Statement;
using db::Transaction;

namespace {

constexpr std::int32_t kMaxTitleLength = 255;
constexpr std::size_t kMaxContentLength = 5 * 1024 * 1024;

// Tests raw bytes, and the cast to unsigned char keeps the bytes of multibyte UTF-8 sequences
// (0x80 and up) from reading as negative and being counted; tab, newline and every other byte
// below 0x20 count.
bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Only the title's first and last bytes are tested with this, so spaces inside a title are
// accepted.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Reads the columns guid, name, is_default, usn, created by position; listNotebooks and
// getDefaultNotebook select exactly these five in this order, so the indexes line up.
EDAMNotebook notebookOf(const Statement& s) {
    EDAMNotebook notebook;
    notebook.guid = s.text(0);
    notebook.name = s.text(1);
    notebook.defaultNotebook = s.integer(2) != 0;
    notebook.updateSequenceNum = static_cast<std::int32_t>(s.integer(3));
    notebook.serviceCreated = s.integer(4);
    return notebook;
}

// The search words the service understands here: "sourceApplication:VALUE"
// and plain words, each of which must occur in the title or the content.
struct Search {
    std::optional<std::string> sourceApplication;
    std::vector<std::string> words;
};

// Splits on whitespace. The prefix is matched on a lowercased copy, so any case works, but the
// value is cut from the original word and keeps its case, with one pair of enclosing double quotes
// removed. Example: `SourceApplication:"Clipper" milk` gives sourceApplication Clipper and words
// [milk]. A later sourceApplication term replaces an earlier one.
Search parseWords(const std::string& text) {
    Search search;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        constexpr std::string_view kPrefix = "sourceapplication:";
        const std::string lower = foundation::asciiLowercase(word);
        if (lower.starts_with(kPrefix)) {
            std::string value = word.substr(kPrefix.size());
            // The size check keeps a lone `"` from counting as both the opening and the closing
            // quote.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            search.sourceApplication = value;
        } else {
            search.words.push_back(word);
        }
    }
    return search;
}

// A note's attributes from the columns source_url, source_application,
// source, reminder_time, read from the first of them on.
bool hasNoteColumn(sqlite3* db, const char* column) {
    Statement s(db, "SELECT 1 FROM pragma_table_info('notes') WHERE name = ?");
    s.bind(1, std::string(column));
    return s.step();
}

// Reads four consecutive columns, source_url, source_application, source and reminder_time, from
// first on. findNotesMetadata passes 6; getFilteredSyncChunk and getNote pass 9, matching where
// those columns sit in their SELECTs.
EDAMNoteAttributes attributesAt(const Statement& s, int first) {
    EDAMNoteAttributes attributes;
    attributes.sourceURL = s.optionalText(first);
    attributes.sourceApplication = s.optionalText(first + 1);
    attributes.source = s.optionalText(first + 2);
    attributes.reminderTime = s.optionalInteger(first + 3);
    return attributes;
}

} // namespace

ServiceResult<EDAMSyncState> LocalNoteService::getSyncState(const std::string& token) {
    return db::guarded<EDAMSyncState>([&]() -> ServiceResult<EDAMSyncState> {
        // Each call starts with begin, which turns the token into an account id after the one-shot
        // fault and the rate-limit checks; the kind string is what failNext matches, and begin's
        // error is answered unchanged.
        const auto account = begin(token, "getSyncState");
        if (failed(account)) {
            return errorOf(account);
        }
        Statement s(db_, "SELECT update_count, uploaded FROM accounts WHERE id = ?");
        s.bind(1, valueOf(account));
        s.step();
        EDAMSyncState state;
        state.currentTime = enedamTimestamp(now());
        // fullSyncBefore is always 0 here, so nothing in this state asks a client for a full
        // resync.
        state.fullSyncBefore = 0;
        state.updateCount = static_cast<std::int32_t>(s.integer(0));
        // uploaded is the running byte count that insertNote raises by each stored resource body's
        // size.
        state.uploaded = s.integer(1);
        return state;
    });
}

ServiceResult<std::vector<EDAMNotebook>> LocalNoteService::listNotebooks(const std::string& token) {
    return db::guarded<std::vector<EDAMNotebook>>(
        [&]() -> ServiceResult<std::vector<EDAMNotebook>> {
            const auto account = begin(token, "listNotebooks");
            if (failed(account)) {
                return errorOf(account);
            }
            std::vector<EDAMNotebook> list;
            Statement s(db_, "SELECT guid, name, is_default, usn, created FROM notebooks WHERE "
                             "account = ? ORDER BY name");
            s.bind(1, valueOf(account));
            while (s.step()) {
                list.push_back(notebookOf(s));
            }
            return list;
        });
}

ServiceResult<std::vector<EDAMLinkedNotebook>>
LocalNoteService::listLinkedNotebooks(const std::string& token) {
    return db::guarded<std::vector<EDAMLinkedNotebook>>(
        [&]() -> ServiceResult<std::vector<EDAMLinkedNotebook>> {
            // The fault kind is listBusinessNotebooks, not the method's name, so
            // failNext("listBusinessNotebooks") is what reaches this call.
            const auto account = begin(token, "listBusinessNotebooks");
            if (failed(account)) {
                return errorOf(account);
            }
            std::vector<EDAMLinkedNotebook> list;
            // Joined with the owning account's row so that each linked notebook carries that
            // account's username and shard id.
            Statement s(
                db_, R"SQL(SELECT l.guid, l.share_name, l.business_id, l.usn, a.username, a.shard_id
                              FROM linked_notebooks l JOIN accounts a ON a.id = l.account
                              WHERE l.account = ? ORDER BY l.share_name)SQL");
            s.bind(1, valueOf(account));
            while (s.step()) {
                EDAMLinkedNotebook linked;
                linked.guid = s.text(0);
                linked.shareName = s.text(1);
                linked.businessId = static_cast<std::int32_t>(s.integer(2));
                linked.updateSequenceNum = static_cast<std::int32_t>(s.integer(3));
                linked.username = s.text(4);
                linked.shardId = s.text(5);
                list.push_back(std::move(linked));
            }
            return list;
        });
}

ServiceResult<std::vector<EDAMTag>> LocalNoteService::listTags(const std::string& token) {
    return db::guarded<std::vector<EDAMTag>>([&]() -> ServiceResult<std::vector<EDAMTag>> {
        const auto account = begin(token, "listTags");
        if (failed(account)) {
            return errorOf(account);
        }
        std::vector<EDAMTag> list;
        Statement s(db_, "SELECT guid, name, usn FROM tags WHERE account = ? ORDER BY name");
        s.bind(1, valueOf(account));
        while (s.step()) {
            // The third field of each tag is left empty, and the usn comes from the tag's row.
            list.push_back(EDAMTag{s.text(0), s.text(1), std::nullopt,
                                   static_cast<std::int32_t>(s.integer(2))});
        }
        return list;
    });
}

ServiceResult<EDAMNotebook> LocalNoteService::getDefaultNotebook(const std::string& token) {
    return db::guarded<EDAMNotebook>([&]() -> ServiceResult<EDAMNotebook> {
        const auto account = begin(token, "getDefaultNotebook");
        if (failed(account)) {
            return errorOf(account);
        }
        // Takes the default notebook, or the oldest one when none is marked; insertNote chooses
        // its fallback notebook with the same ordering, so a note created without notebookGuid
        // lands in the notebook this call answers.
        Statement s(db_, "SELECT guid, name, is_default, usn, created FROM notebooks WHERE account "
                         "= ? ORDER BY is_default DESC, created LIMIT 1");
        s.bind(1, valueOf(account));
        if (!s.step()) {
            // Reached only when the account has no notebooks at all.
            return EDAMError(EDAMErrorCode_DATA_REQUIRED, "Notebook");
        }
        return notebookOf(s);
    });
}

ServiceResult<EDAMNotesMetadataList>
LocalNoteService::findNotesMetadata(const std::string& token, const EDAMNoteFilter& filter,
                                    std::int32_t offset, std::int32_t maxNotes,
                                    const EDAMNotesMetadataResultSpec& resultSpec) {
    return db::guarded<EDAMNotesMetadataList>([&]() -> ServiceResult<EDAMNotesMetadataList> {
        const auto account = begin(token, "findNotesMetadata");
        if (failed(account)) {
            return errorOf(account);
        }
        // An offset past the last match is accepted and answers an empty page that still carries
        // totalNotes.
        if (offset < 0) {
            return EDAMError(EDAMErrorCode_BAD_DATA_FORMAT, "offset");
        }
        // maxNotes must lie in 1...250; 0 and 251 both fail here, before any query runs.
        if (maxNotes < 1 || maxNotes > 250) {
            return EDAMError(EDAMErrorCode_BAD_DATA_FORMAT, "maxNotes");
        }
        // With no words in the filter, the empty string yields no conditions, and every personal
        // note that is not in the trash matches.
        const Search search = parseWords(filter.words.value_or(""));
        // Personal notebooks only: notes in business notebooks belong to the
        // business. The conditions, the page and the count are the database's
        // work, on indexes that hold the order (no note's content is read for
        // the notes a page skips).
        std::string where = "account = ?1 AND notebook_guid IS NOT NULL AND active != 0";
        // Each condition owns a fixed parameter number (?1 account, ?2 notebook, ?3 source
        // application, ?4 onward for words), so the WHERE text and bindFilter agree whichever
        // conditions are present.
        if (filter.notebookGuid) {
            where += " AND notebook_guid = ?2";
        }
        if (search.sourceApplication) {
            where += " AND source_application = ?3";
        }
        // Each word adds one AND-ed condition: the word must match the title or the note's stored
        // content through the SQL function quillbox_contains. Example: words [milk, eggs] bind ?4
        // and ?5, and a note must satisfy both.
        for (std::size_t i = 0; i < search.words.size(); ++i) {
            const std::string word = "?" + std::to_string(4 + i);
            where += " AND (quillbox_contains(title, " + word +
                     ") OR EXISTS (SELECT 1 FROM note_contents c WHERE c.note_guid = notes.guid "
                     "AND quillbox_contains(c.content, " +
                     word + ")))";
        }
        // Shared by the counting and the paging statement, so that both see exactly the same
        // filter values.
        const auto bindFilter = [&](Statement& statement) {
            statement.bind(1, valueOf(account));
            if (filter.notebookGuid) {
                statement.bind(2, *filter.notebookGuid);
            }
            if (search.sourceApplication) {
                statement.bind(3, *search.sourceApplication);
            }
            for (std::size_t i = 0; i < search.words.size(); ++i) {
                statement.bind(static_cast<int>(4 + i), search.words[i]);
            }
        };
        // The count ignores offset and maxNotes, so totalNotes is every match. Example: 30
        // matches, offset 25, maxNotes 10 answer startIndex 25, totalNotes 30 and five notes.
        const std::string counting = "SELECT COUNT(*) FROM notes WHERE " + where;
        Statement count(db_, counting.c_str());
        bindFilter(count);
        count.step();
        // Notes created at the same moment are ordered by rowid, newest row first, so the order is
        // total and successive pages neither repeat nor skip a note.
        const std::string paging =
            "SELECT guid, title, content_length, created, updated, notebook_guid, source_url, "
            "source_application, source, reminder_time FROM notes WHERE " +
            where + " ORDER BY created DESC, rowid DESC LIMIT ?100 OFFSET ?101";
        Statement s(db_, paging.c_str());
        bindFilter(s);
        // LIMIT and OFFSET are bound after bindFilter, under their own parameter numbers.
        s.bind(100, static_cast<std::int64_t>(maxNotes))
            .bind(101, static_cast<std::int64_t>(offset));
        EDAMNotesMetadataList list;
        list.startIndex = offset;
        list.totalNotes = static_cast<std::int32_t>(count.integer(0));
        // guid is always filled; every other field is filled only when the result spec asks for
        // it, and an absent include flag counts as false.
        while (s.step()) {
            const std::string title = s.text(1);
            EDAMNoteMetadata metadata;
            metadata.guid = s.text(0);
            if (resultSpec.includeTitle.value_or(false)) {
                metadata.title = title;
            }
            if (resultSpec.includeContentLength.value_or(false)) {
                metadata.contentLength = static_cast<std::int32_t>(s.integer(2));
            }
            if (resultSpec.includeCreated.value_or(false)) {
                metadata.created = s.integer(3);
            }
            if (resultSpec.includeUpdated.value_or(false)) {
                metadata.updated = s.integer(4);
            }
            if (resultSpec.includeNotebookGuid.value_or(false)) {
                metadata.notebookGuid = s.text(5);
            }
            if (resultSpec.includeAttributes.value_or(false)) {
                metadata.attributes = attributesAt(s, 6);
            }
            list.notes.push_back(std::move(metadata));
        }
        return list;
    });
}

// Personal notes only, as the search: a business notebook's notes are the
// business's. Notes and erased notes are read in one pass in update order, so
// a chunk that stops at maxEntries resumes exactly after its last item.
ServiceResult<EDAMSyncChunk>
LocalNoteService::getFilteredSyncChunk(const std::string& token, std::int32_t afterUSN,
                                       std::int32_t maxEntries, const EDAMSyncChunkFilter& filter) {
    return db::guarded<EDAMSyncChunk>([&]() -> ServiceResult<EDAMSyncChunk> {
        const auto account = begin(token, "getFilteredSyncChunk");
        if (failed(account)) {
            return errorOf(account);
        }
        // 0 is the lowest accepted value and starts from the beginning of the account's history.
        if (afterUSN < 0) {
            return EDAMError(EDAMErrorCode_BAD_DATA_FORMAT, "afterUSN");
        }
        if (maxEntries < 1) {
            return EDAMError(EDAMErrorCode_BAD_DATA_FORMAT, "maxEntries");
        }
        // The two flags are bound to ?4 and ?5 as 0 or 1, switching each half of the UNION off
        // inside SQL instead of building separate statements.
        const bool notes = filter.includeNotes.value_or(false);
        const bool expunged = filter.includeExpunged.value_or(false);
        Statement count(db_, "SELECT update_count FROM accounts WHERE id = ?");
        count.bind(1, valueOf(account));
        count.step();
        EDAMSyncChunk chunk;
        chunk.currentTime = enedamTimestamp(now());
        chunk.updateCount = static_cast<std::int32_t>(count.integer(0));
        // The literal third column marks the source (0 note, 1 erased note), and the erased half
        // pads with NULL to the same thirteen columns. ORDER BY 1 sorts the whole union by usn,
        // and LIMIT cuts across both halves. Trashed notes come back with active false; notes
        // stored with a NULL notebook_guid (business notes) never do.
        Statement s(db_, R"SQL(
            SELECT usn, guid, 0, title, content_length, created, updated, active, notebook_guid,
                   source_url, source_application, source, reminder_time
              FROM notes WHERE ?4 AND account = ?1 AND notebook_guid IS NOT NULL AND usn > ?2
            UNION ALL
            SELECT usn, guid, 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL
              FROM expunged_notes WHERE ?5 AND account = ?1 AND usn > ?2
            ORDER BY 1 LIMIT ?3)SQL");
        s.bind(1, valueOf(account))
            .bind(2, static_cast<std::int64_t>(afterUSN))
            .bind(3, static_cast<std::int64_t>(maxEntries))
            .bind(4, static_cast<std::int64_t>(notes))
            .bind(5, static_cast<std::int64_t>(expunged));
        // last starts at afterUSN so that an empty result leaves it there; items counts notes and
        // erased notes alike.
        std::int32_t last = afterUSN;
        std::int32_t items = 0;
        // A list is created only for a kind that was asked for, so its absence tells the client
        // the kind was not requested; rows come only from enabled halves, so the dereferences
        // below always find their list.
        if (notes) {
            chunk.notes.emplace();
        }
        if (expunged) {
            chunk.expungedNotes.emplace();
        }
        while (s.step()) {
            ++items;
            last = static_cast<std::int32_t>(s.integer(0));
            if (s.integer(2) != 0) {
                chunk.expungedNotes->push_back(s.text(1));
                continue;
            }
            EDAMNote note;
            note.guid = s.text(1);
            note.updateSequenceNum = last;
            note.title = s.text(3);
            note.contentLength = static_cast<std::int32_t>(s.integer(4));
            note.created = s.integer(5);
            note.updated = s.integer(6);
            note.active = s.integer(7) != 0;
            note.notebookGuid = s.text(8);
            if (filter.includeNoteAttributes.value_or(false)) {
                note.attributes = attributesAt(s, 9);
            }
            chunk.notes->push_back(std::move(note));
        }
        // A short chunk covers everything up to the current count (what lies
        // between is not personal notes); a full one only up to its last item.
        if (items < maxEntries) {
            // When nothing changed since afterUSN (updateCount equal to it), chunkHighUSN stays
            // unset.
            if (chunk.updateCount > afterUSN) {
                chunk.chunkHighUSN = chunk.updateCount;
            }
        } else {
            // Example: five rows ending at usn 17 with maxEntries 5 give chunkHighUSN 17, and a
            // call with afterUSN 17 picks up the next item.
            chunk.chunkHighUSN = last;
        }
        return chunk;
    });
}

ServiceResult<EDAMNote> LocalNoteService::createNote(const std::string& token,
                                                     const EDAMNote& note) {
    return db::guarded<EDAMNote>([&]() -> ServiceResult<EDAMNote> {
        const auto account = begin(token, "createNote");
        if (failed(account)) {
            return errorOf(account);
        }
        return insertNote(valueOf(account), note, std::nullopt);
    });
}

ServiceResult<EDAMNote>
LocalNoteService::createNoteInLinkedNotebook(const std::string& token, const EDAMNote& note,
                                             const EDAMLinkedNotebook& linkedNotebook) {
    return db::guarded<EDAMNote>([&]() -> ServiceResult<EDAMNote> {
        // Uses the kind createNote, so a failNext("createNote") hits this route as well, and both
        // routes go through the same begin checks.
        const auto account = begin(token, "createNote");
        if (failed(account)) {
            return errorOf(account);
        }
        // A linked notebook without a guid fails before any lookup.
        if (!linkedNotebook.guid) {
            return EDAMError(EDAMErrorCode_DATA_REQUIRED, "LinkedNotebook.guid");
        }
        Statement linked(db_, "SELECT 1 FROM linked_notebooks WHERE account = ? AND guid = ?");
        linked.bind(1, valueOf(account)).bind(2, *linkedNotebook.guid);
        // The guid is first looked up among the account's linked notebooks; only when it is not
        // there are personal notebooks tried.
        if (!linked.step()) {
            // A personal notebook handed to the business route lands there.
            Statement personal(db_, "SELECT 1 FROM notebooks WHERE account = ? AND guid = ?");
            personal.bind(1, valueOf(account)).bind(2, *linkedNotebook.guid);
            if (personal.step()) {
                EDAMNote inPersonal = note;
                // The personal notebook's guid becomes the note's notebookGuid, and insertNote
                // then verifies it like any other.
                inPersonal.notebookGuid = linkedNotebook.guid;
                return insertNote(valueOf(account), inPersonal, std::nullopt);
            }
            return EDAMError(EDAMErrorCode_DATA_REQUIRED, "LinkedNotebook.guid");
        }
        EDAMNote inLinked = note;
        // notebookGuid is cleared, so the note is stored with a NULL notebook_guid and the linked
        // guid, which keeps it out of findNotesMetadata and getFilteredSyncChunk.
        inLinked.notebookGuid.reset();
        return insertNote(valueOf(account), inLinked, linkedNotebook.guid);
    });
}

ServiceResult<EDAMNote> LocalNoteService::insertNote(std::int64_t account, const EDAMNote& note,
                                                     const std::optional<Guid>& linkedNotebook) {
    // What the service checks, in its order.
    if (!note.title) {
        return EDAMError(EDAMErrorCode_DATA_REQUIRED, "Note.title");
    }
    const std::string& title = *note.title;
    // The checks run in a fixed order, so a note with several faults always reports the first one
    // met: a missing title before a bad title, a bad title before any content problem.
    if (title.empty()) {
        return EDAMError(EDAMErrorCode_LEN_TOO_SHORT, "Note.title");
    }
    // Length is measured in UTF-16 units against kMaxTitleLength.
    if (foundation::utf16Length(title) > static_cast<std::size_t>(kMaxTitleLength)) {
        return EDAMError(EDAMErrorCode_LEN_TOO_LONG, "Note.title");
    }
    // The title is known to be non-empty at this point, so front() and back() exist; a space or
    // tab at either end is a format error.
    if (!foundation::isValidUtf8(title) || hasControlCharacter(title) || isBlank(title.front()) ||
        isBlank(title.back())) {
        return EDAMError(EDAMErrorCode_BAD_DATA_FORMAT, "Note.title");
    }
    if (!note.content) {
        return EDAMError(EDAMErrorCode_DATA_REQUIRED, "Note.content");
    }
    // The limit is on bytes of the content as sent, not on the UTF-16 length stored as
    // contentLength.
    if (note.content->size() > kMaxContentLength) {
        return EDAMError(EDAMErrorCode_LEN_TOO_LONG, "Note.content");
    }
    std::string problem;
    // checkENML has three outcomes; Unavailable maps to SHARD_UNAVAILABLE, so a validator that
    // cannot run reads as a service outage rather than bad content, and the problem text is passed
    // through in either failing case.
    switch (checkENML(*note.content, &problem)) {
    case ENMLCheck::Valid:
        break;
    case ENMLCheck::Invalid:
        return EDAMError(EDAMErrorCode_ENML_VALIDATION, problem);
    case ENMLCheck::Unavailable:
        return EDAMError(EDAMErrorCode_SHARD_UNAVAILABLE, problem);
    }
    // Tag names are checked with db::validTagName before anything is written.
    if (note.tagNames) {
        for (const std::string& name : *note.tagNames) {
            if (!db::validTagName(name)) {
                return EDAMError(EDAMErrorCode_BAD_DATA_FORMAT, "Tag.name");
            }
        }
    }
    if (note.tagGuids) {
        for (const Guid& guid : *note.tagGuids) {
            // Each given tag guid must belong to this account; otherwise the error is UNKNOWN with
            // the not-found identifier set to Tag.guid.
            Statement known(db_, "SELECT 1 FROM tags WHERE guid = ? AND account = ?");
            known.bind(1, guid).bind(2, account);
            if (!known.step()) {
                foundation::NSError error = EDAMError(EDAMErrorCode_UNKNOWN, "Tag.guid");
                error.userInfo[EDAMErrorNotFoundIdentifierKey] = "Tag.guid";
                return error;
            }
        }
    }
    if (note.resources) {
        for (const EDAMResource& resource : *note.resources) {
            // Every resource needs a body; the hash is worked out from it below.
            if (!resource.data || !resource.data->body) {
                return EDAMError(EDAMErrorCode_DATA_REQUIRED, "Resource.data");
            }
            std::string unread;
            // enmd5 computes the body's MD5; when it reports text in unread, the note fails with a
            // service-unavailable error.
            const objc::Data hash = enmd5(*resource.data->body, &unread);
            if (!unread.empty()) {
                return EDAMServiceUnavailableError(unread);
            }
            // A hash given by the caller must equal the computed one; without one, the computed
            // hash is stored.
            if (resource.data->bodyHash && *resource.data->bodyHash != hash) {
                return EDAMError(EDAMErrorCode_BAD_DATA_FORMAT, "Resource.data.bodyHash");
            }
            if (!resource.mime || resource.mime->empty()) {
                return EDAMError(EDAMErrorCode_DATA_REQUIRED, "Resource.mime");
            }
        }
    }

    // All rows for the note, its content, tags, resources, account counters and rate events are
    // written inside this transaction, which commits only at the end of the method; returns before
    // that never reach commit.
    Transaction t(db_);
    std::optional<Guid> notebookGuid;
    // On the linked route notebookGuid stays empty, and the note is stored with a NULL
    // notebook_guid.
    if (!linkedNotebook) {
        if (note.notebookGuid) {
            Statement known(db_, "SELECT 1 FROM notebooks WHERE account = ? AND guid = ?");
            known.bind(1, account).bind(2, *note.notebookGuid);
            // A notebookGuid from the caller must name one of this account's own notebooks.
            if (!known.step()) {
                return EDAMError(EDAMErrorCode_DATA_REQUIRED, "Note.notebookGuid");
            }
            notebookGuid = note.notebookGuid;
        } else {
            // Without notebookGuid, the default notebook is chosen, or else the oldest, the same
            // rule as getDefaultNotebook.
            Statement fallback(db_, "SELECT guid FROM notebooks WHERE account = ? ORDER BY "
                                    "is_default DESC, created LIMIT 1");
            fallback.bind(1, account);
            if (!fallback.step()) {
                return EDAMError(EDAMErrorCode_DATA_REQUIRED, "Note.notebookGuid");
            }
            notebookGuid = fallback.text(0);
        }
    }
    // db::bumpUpdateCount gives the usn for this note, and the same number goes into the row and
    // into the answer.
    const std::int32_t usn = db::bumpUpdateCount(db_, account);
    EDAMNote created = note;
    created.guid = db::newGuid();
    created.notebookGuid = notebookGuid;
    created.updateSequenceNum = usn;
    created.active = note.active.value_or(true);
    // A creation time from the caller is kept; updated is always now.
    created.created = note.created.value_or(enedamTimestamp(now()));
    created.updated = enedamTimestamp(now());
    // contentLength is the UTF-16 length of the content.
    created.contentLength = static_cast<std::int32_t>(foundation::utf16Length(*note.content));
    created.content.reset(); // the service answers without content

    // Absent attributes become an empty set, so every attribute column is bound from an empty
    // optional.
    const EDAMNoteAttributes attributes = note.attributes.value_or(EDAMNoteAttributes{});
    Statement insert(
        db_,
        R"SQL(INSERT INTO notes (guid, account, title, content_length, created, updated,
                                 active, notebook_guid, linked_notebook_guid, usn, source_url,
                                 source_application, source, reminder_time, author, subject_date)
                                VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))SQL");
    // Sixteen values, bound in the column order of the INSERT above.
    insert.bind(1, *created.guid)
        .bind(2, account)
        .bind(3, title)
        .bind(4, *created.contentLength)
        .bind(5, *created.created)
        .bind(6, *created.updated)
        .bind(7, *created.active ? 1 : 0)
        .bind(8, notebookGuid)
        .bind(9, linkedNotebook)
        .bind(10, usn)
        .bind(11, attributes.sourceURL)
        .bind(12, attributes.sourceApplication)
        .bind(13, attributes.source)
        .bind(14, attributes.reminderTime)
        .bind(15, attributes.author)
        .bind(16, attributes.subjectDate)
        .run();
    // Content lives in its own table keyed by note guid; findNotesMetadata reads it only to match
    // search words.
    Statement content(db_, "INSERT INTO note_contents (note_guid, content) VALUES (?, ?)");
    content.bind(1, *created.guid).bind(2, *note.content).run();

    if (note.tagNames || note.tagGuids) {
        // Tags by guid (other clients name them so), then by name.
        std::vector<Guid> tagGuids;
        int position = 0;
        // A guid already attached is skipped, and position advances only for new links. Example:
        // tagGuids [A, B] plus a tag name that resolves to A give positions 0 and 1, with no third
        // row.
        const auto attach = [&](const Guid& guid) {
            if (std::find(tagGuids.begin(), tagGuids.end(), guid) != tagGuids.end()) {
                return;
            }
            tagGuids.push_back(guid);
            Statement link(
                db_, "INSERT INTO note_tags (note_guid, position, tag_guid) VALUES (?, ?, ?)");
            link.bind(1, *created.guid).bind(2, position++).bind(3, guid).run();
        };
        // Guids are attached first, then names, so the answer's tagGuids lists the given guids
        // before the ones found by name.
        for (const Guid& guid : note.tagGuids.value_or(std::vector<Guid>{})) {
            attach(guid);
        }
        for (const std::string& name : note.tagNames.value_or(std::vector<std::string>{})) {
            // Attaches the guid of the tag that db::tagNamed answers for this name in this
            // account.
            attach(*db::tagNamed(db_, account, name).guid);
        }
        // The deduplicated guids, in position order, form the answer's tagGuids.
        created.tagGuids = tagGuids;
    }
    if (note.resources) {
        std::vector<EDAMResource> resources;
        int position = 0;
        for (const EDAMResource& resource : *note.resources) {
            EDAMResource stored = resource;
            stored.guid = db::newGuid();
            stored.noteGuid = created.guid;
            const EDAMBytes& body = *resource.data->body;
            // The answer's resource carries the given or computed hash and the body's size; its
            // body is cleared just below.
            stored.data = EDAMData::initWithBodyHash(
                resource.data->bodyHash ? *resource.data->bodyHash : enmd5(body),
                static_cast<std::int32_t>(body.size()), objc::Data{});
            stored.data->body.reset();
            Statement add(db_, "INSERT INTO resources (guid, note_guid, position, data, hash, "
                               "size, mime, file_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
            // The resources row gets an empty zero blob in data, and the body itself goes into
            // resource_bodies.
            add.bind(1, *stored.guid)
                .bind(2, *created.guid)
                .bind(3, position++)
                .bindZeroBlob(4, 0)
                .bind(5, *stored.data->bodyHash)
                .bind(6, static_cast<std::int64_t>(body.size()))
                .bind(7, *resource.mime)
                .bind(8, resource.attributes ? resource.attributes->fileName : std::nullopt)
                .run();
            Statement room(db_, "INSERT INTO resource_bodies (resource_guid, data) VALUES (?, ?)");
            // A zero blob of the body's size reserves room, and db::writeBlob fills it at
            // sqlite3_last_insert_rowid, which must still be this insert; no other INSERT may come
            // between these two lines.
            room.bind(1, *stored.guid).bindZeroBlob(2, body.size()).run();
            db::writeBlob(db_, "resource_bodies", "data", sqlite3_last_insert_rowid(db_), body);
            // The account's uploaded total grows by each body's size, as getSyncState reports it.
            Statement uploaded(db_, "UPDATE accounts SET uploaded = uploaded + ? WHERE id = ?");
            uploaded.bind(1, static_cast<std::int64_t>(body.size())).bind(2, account).run();
            resources.push_back(std::move(stored));
        }
        created.resources = resources;
    }
    // Creations are counted only under a limit (setting one starts the count
    // afresh), and only a window's worth is kept.
    if (const auto limit = currentRateLimit()) {
        // Example: limit (3, 60.0) and now 1000: the event at 1000 is recorded and this account's
        // events before 940 are deleted.
        Statement event(db_, "INSERT INTO rate_events (account, at) VALUES (?, ?)");
        event.bind(1, account).bind(2, now()).run();
        Statement prune(db_, "DELETE FROM rate_events WHERE account = ? AND at < ?");
        prune.bind(1, account).bind(2, now() - limit->second).run();
    }
    // The whole note becomes visible at once; until here none of its rows is committed.
    t.commit();
    return created;
}

ServiceResult<EDAMUser> LocalNoteService::getUser(const std::string& token) {
    return db::guarded<EDAMUser>([&]() -> ServiceResult<EDAMUser> {
        const auto account = begin(token, "getUser");
        if (failed(account)) {
            return errorOf(account);
        }
        // Reads the columns in the order db::userOf expects.
        Statement s(db_, "SELECT id, username, shard_id, created FROM accounts WHERE id = ?");
        s.bind(1, valueOf(account));
        s.step();
        return db::userOf(s);
    });
}

ServiceResult<std::string> LocalNoteService::developerToken() {
    return db::guarded<std::string>([&]() -> ServiceResult<std::string> {
        // No begin: no token, fault or rate-limit check applies, and the token is read from the
        // current account.
        Statement s(db_, "SELECT token FROM accounts WHERE id = ?");
        s.bind(1, currentAccount());
        // INVALID_AUTH when there is no account row or its token is still NULL, as before the
        // first sign-in.
        if (!s.step() || s.isNull(0)) {
            return EDAMError(EDAMErrorCode_INVALID_AUTH, "authenticationToken");
        }
        return s.text(0);
    });
}

ServiceResult<EDAMNotebook> LocalNoteService::createNotebook(const std::string& token,
                                                             const EDAMNotebook& notebook) {
    // begin is wrapped on its own, since addNotebook and listNotebooks below are separate calls
    // with their own handling.
    const auto account = db::guarded<std::int64_t>([&] { return begin(token, "createNotebook"); });
    if (failed(account)) {
        return errorOf(account);
    }
    // addNotebook works on the current account, so a token of any other account is refused with
    // PERMISSION_DENIED.
    if (valueOf(account) != currentAccount()) {
        return EDAMError(EDAMErrorCode_PERMISSION_DENIED, "authenticationToken");
    }
    // An absent name is passed as empty for addNotebook's own checks to judge; an absent
    // defaultNotebook means not default.
    const auto row =
        addNotebook(notebook.name.value_or(""), false, notebook.defaultNotebook.value_or(false));
    if (failed(row)) {
        return errorOf(row);
    }
    // This goes through begin a second time under the kind listNotebooks, so that kind's pending
    // fault and begin's other checks apply here, after the notebook is already stored.
    const auto all = listNotebooks(token);
    if (failed(all)) {
        return errorOf(all);
    }
    // The new notebook is found by guid to answer the full EDAMNotebook, with its usn and creation
    // time.
    for (const auto& made : valueOf(all)) {
        if (made.guid == valueOf(row).guid) {
            return made;
        }
    }
    // Reached only when the listing does not contain the notebook just added.
    return EDAMError(EDAMErrorCode_INTERNAL_ERROR, "Notebook");
}

ServiceResult<EDAMTag> LocalNoteService::createTag(const std::string& token, const EDAMTag& tag) {
    const auto account = db::guarded<std::int64_t>([&] { return begin(token, "createTag"); });
    if (failed(account)) {
        return errorOf(account);
    }
    if (valueOf(account) != currentAccount()) {
        return EDAMError(EDAMErrorCode_PERMISSION_DENIED, "authenticationToken");
    }
    // An absent name is passed as empty, and addTag's checks decide.
    return addTag(tag.name.value_or(""));
}

ServiceResult<EDAMNote> LocalNoteService::getNote(const std::string& token, const Guid& guid,
                                                  bool withContent, bool withResourcesData) {
    const auto account = db::guarded<std::int64_t>([&] { return begin(token, "getNote"); });
    if (failed(account)) {
        return errorOf(account);
    }
    // noteWithGuid reads the current account, so a token of another account is refused with
    // PERMISSION_DENIED.
    if (valueOf(account) != currentAccount()) {
        return EDAMError(EDAMErrorCode_PERMISSION_DENIED, "authenticationToken");
    }
    // noteWithGuid loads the note with content and resource data; any failure it returns gets
    // Note.guid as the not-found identifier.
    auto whole = noteWithGuid(guid);
    if (failed(whole)) {
        foundation::NSError error = errorOf(whole);
        error.userInfo[EDAMErrorNotFoundIdentifierKey] = "Note.guid";
        return error;
    }
    return db::guarded<EDAMNote>([&]() -> ServiceResult<EDAMNote> {
        EDAMNote note = valueOf(whole);
        // The same column layout as the sync chunk, so attributesAt reads from column 9.
        Statement s(db_, R"SQL(
            SELECT usn, guid, 0, title, content_length, created, updated, active, notebook_guid,
                   source_url, source_application, source, reminder_time
              FROM notes WHERE guid = ? AND account = ?)SQL");
        s.bind(1, guid).bind(2, valueOf(account));
        if (s.step()) {
            note.updateSequenceNum = static_cast<std::int32_t>(s.integer(0));
            note.contentLength = static_cast<std::int32_t>(s.integer(4));
            note.created = s.integer(5);
            note.updated = s.integer(6);
            note.active = s.integer(7) != 0;
            // A NULL notebook_guid (a business note) keeps whatever notebookGuid noteWithGuid
            // gave.
            if (!s.isNull(8)) {
                note.notebookGuid = s.text(8);
            }
            // The attributes are replaced wholly from the columns, which sets them whenever the
            // row is found.
            note.attributes = attributesAt(s, 9);
        }
        Statement tags(db_, "SELECT tag_guid FROM note_tags WHERE note_guid = ? ORDER BY position");
        tags.bind(1, guid);
        // Kept since a later version: a database opened read-only as an
        // earlier one wrote it has no such columns.
        if (hasNoteColumn(db_, "author")) {
            Statement more(db_, "SELECT author, subject_date FROM notes WHERE guid = ?");
            more.bind(1, guid);
            if (more.step() && note.attributes) {
                note.attributes->author = more.optionalText(0);
                note.attributes->subjectDate = more.optionalInteger(1);
            }
        }
        std::vector<Guid> tagGuids;
        while (tags.step()) {
            tagGuids.push_back(tags.text(0));
        }
        // With no tag links, tagGuids is left as noteWithGuid gave it.
        if (!tagGuids.empty()) {
            note.tagGuids = std::move(tagGuids);
        }
        // Content is dropped unless asked for.
        if (!withContent) {
            note.content.reset();
        }
        if (note.resources) {
            for (auto& resource : *note.resources) {
                resource.noteGuid = guid;
                // Each resource gets the note's guid, and its bytes are dropped unless
                // withResourcesData asks for them; hash and size stay.
                if (!withResourcesData && resource.data) {
                    resource.data->body.reset();
                }
            }
        }
        return note;
    });
}

} // namespace evernote
