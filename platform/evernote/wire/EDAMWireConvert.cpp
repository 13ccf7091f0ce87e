/*
 * Converts each of the client library's records, whose fields are optionals, to the generated EDAM
 * Thrift type and back, and converts between the library's errors and the exceptions the wire
 * carries. Presence is kept in both directions. toWire calls a __set_ setter only for an engaged
 * optional, so Thrift's __isset flag is raised just for the fields the caller gave. fromWire reads
 * each flag through when(), so an unset field comes back as std::nullopt. The exceptions are
 * fields that are required on the wire, which are always set. Nested records are converted by the
 * same helpers one level down: resources with their data and attributes, note attributes, and the
 * notes inside a sync chunk or a metadata list. raise turns an error into the matching exception,
 * and errorOfFailure turns a caught exception back into an error, so an error survives the round
 * trip with its code, parameter, message and wait.
 */
#include "EDAMWireConvert.h"

#include "evernote/EDAMErrors.h"

#include <thrift/TApplicationException.h>
#include <thrift/Thrift.h>

namespace evernote::wire {

namespace {

// Turns a Thrift field and its __isset flag into an optional. The value is copied only when the
// flag is set, so a field the sender left unset reads as absent, even though the generated struct
// holds a default value for it (for example a size of 0).
template <class T> std::optional<T> when(bool isset, const T& value) {
    return isset ? std::optional<T>(value) : std::nullopt;
}

// Thrift carries binary fields as std::string. The length comes from size(), so zero bytes inside
// the data are kept rather than ending the string.
std::string bytes(const objc::Data& data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// The reverse of bytes: every char of the string becomes one byte of the data object, with the
// same length.
objc::Data data(const std::string& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The data and attributes sub-structs are built whole and set whenever the resource has them. An
// engaged data with no fields of its own is still sent as a set, empty Data struct.
edam::Resource toWire(const EDAMResource& resource) {
    edam::Resource out;
    if (resource.guid) {
        out.__set_guid(*resource.guid);
    }
    if (resource.noteGuid) {
        out.__set_noteGuid(*resource.noteGuid);
    }
    if (resource.data) {
        edam::Data d;
        if (resource.data->bodyHash) {
            d.__set_bodyHash(bytes(*resource.data->bodyHash));
        }
        if (resource.data->size) {
            d.__set_size(*resource.data->size);
        }
        if (resource.data->body) {
            // body is an optional around a byte holder, so two dereferences are needed to reach
            // the data object.
            d.__set_body(bytes(**resource.data->body));
        }
        out.__set_data(d);
    }
    if (resource.mime) {
        out.__set_mime(*resource.mime);
    }
    if (resource.attributes) {
        edam::ResourceAttributes a;
        if (resource.attributes->sourceURL) {
            a.__set_sourceURL(*resource.attributes->sourceURL);
        }
        if (resource.attributes->fileName) {
            a.__set_fileName(*resource.attributes->fileName);
        }
        if (resource.attributes->attachment) {
            a.__set_attachment(*resource.attributes->attachment);
        }
        out.__set_attributes(a);
    }
    return out;
}

// The inverse of the toWire above. Each flag in Data and ResourceAttributes decides its own field,
// so a partly filled sub-struct comes back with only those fields engaged.
EDAMResource fromWire(const edam::Resource& resource) {
    EDAMResource out;
    out.guid = when(resource.__isset.guid, resource.guid);
    out.noteGuid = when(resource.__isset.noteGuid, resource.noteGuid);
    if (resource.__isset.data) {
        const edam::Data& d = resource.data;
        EDAMData made;
        if (d.__isset.bodyHash) {
            made.bodyHash = data(d.bodyHash);
        }
        made.size = when(d.__isset.size, d.size);
        if (d.__isset.body) {
            // The body is wrapped back into EDAMBytes so that its shape matches the one toWire
            // unwraps.
            made.body = EDAMBytes(data(d.body));
        }
        out.data = std::move(made);
    }
    out.mime = when(resource.__isset.mime, resource.mime);
    if (resource.__isset.attributes) {
        const edam::ResourceAttributes& a = resource.attributes;
        out.attributes =
            EDAMResourceAttributes{.sourceURL = when(a.__isset.sourceURL, a.sourceURL),
                                   .fileName = when(a.__isset.fileName, a.fileName),
                                   .attachment = when(a.__isset.attachment, a.attachment)};
    }
    return out;
}

// Only the attributes the caller gave are set; a default-constructed EDAMNoteAttributes gives an
// attributes struct with no flags raised.
edam::NoteAttributes toWire(const EDAMNoteAttributes& attributes) {
    edam::NoteAttributes out;
    if (attributes.subjectDate) {
        out.__set_subjectDate(*attributes.subjectDate);
    }
    if (attributes.author) {
        out.__set_author(*attributes.author);
    }
    if (attributes.source) {
        out.__set_source(*attributes.source);
    }
    if (attributes.sourceURL) {
        out.__set_sourceURL(*attributes.sourceURL);
    }
    if (attributes.sourceApplication) {
        out.__set_sourceApplication(*attributes.sourceApplication);
    }
    if (attributes.reminderTime) {
        out.__set_reminderTime(*attributes.reminderTime);
    }
    return out;
}

EDAMNoteAttributes fromWire(const edam::NoteAttributes& a) {
    return EDAMNoteAttributes{.subjectDate = when(a.__isset.subjectDate, a.subjectDate),
                              .author = when(a.__isset.author, a.author),
                              .source = when(a.__isset.source, a.source),
                              .sourceURL = when(a.__isset.sourceURL, a.sourceURL),
                              .sourceApplication =
                                  when(a.__isset.sourceApplication, a.sourceApplication),
                              .reminderTime = when(a.__isset.reminderTime, a.reminderTime)};
}

} // namespace

// Copies every engaged optional of the note. Resources are converted one at a time in their order,
// with the vector reserved first so it grows only once. An engaged but empty resources or tagGuids
// list is still marked set on the wire.
edam::Note toWire(const EDAMNote& note) {
    edam::Note out;
    if (note.guid) {
        out.__set_guid(*note.guid);
    }
    if (note.title) {
        out.__set_title(*note.title);
    }
    if (note.content) {
        out.__set_content(*note.content);
    }
    if (note.contentLength) {
        out.__set_contentLength(*note.contentLength);
    }
    if (note.created) {
        out.__set_created(*note.created);
    }
    if (note.updated) {
        out.__set_updated(*note.updated);
    }
    if (note.active) {
        out.__set_active(*note.active);
    }
    if (note.updateSequenceNum) {
        out.__set_updateSequenceNum(*note.updateSequenceNum);
    }
    if (note.notebookGuid) {
        out.__set_notebookGuid(*note.notebookGuid);
    }
    if (note.tagGuids) {
        out.__set_tagGuids(*note.tagGuids);
    }
    if (note.resources) {
        std::vector<edam::Resource> resources;
        resources.reserve(note.resources->size());
        for (const auto& resource : *note.resources) {
            resources.push_back(toWire(resource));
        }
        out.__set_resources(std::move(resources));
    }
    if (note.attributes) {
        out.__set_attributes(toWire(*note.attributes));
    }
    if (note.tagNames) {
        out.__set_tagNames(*note.tagNames);
    }
    return out;
}

// The inverse of toWire(EDAMNote). A resource or attribute struct is converted only when its own
// flag is set, so an absent list stays std::nullopt rather than becoming an empty vector.
EDAMNote fromWire(const edam::Note& note) {
    EDAMNote out;
    out.guid = when(note.__isset.guid, note.guid);
    out.title = when(note.__isset.title, note.title);
    out.content = when(note.__isset.content, note.content);
    out.contentLength = when(note.__isset.contentLength, note.contentLength);
    out.created = when(note.__isset.created, note.created);
    out.updated = when(note.__isset.updated, note.updated);
    out.active = when(note.__isset.active, note.active);
    out.updateSequenceNum = when(note.__isset.updateSequenceNum, note.updateSequenceNum);
    out.notebookGuid = when(note.__isset.notebookGuid, note.notebookGuid);
    out.tagGuids = when(note.__isset.tagGuids, note.tagGuids);
    if (note.__isset.resources) {
        std::vector<EDAMResource> resources;
        resources.reserve(note.resources.size());
        for (const auto& resource : note.resources) {
            resources.push_back(fromWire(resource));
        }
        out.resources = std::move(resources);
    }
    if (note.__isset.attributes) {
        out.attributes = fromWire(note.attributes);
    }
    out.tagNames = when(note.__isset.tagNames, note.tagNames);
    return out;
}

// Same pattern as the note: each engaged optional is set, the rest are left unset.
edam::Notebook toWire(const EDAMNotebook& notebook) {
    edam::Notebook out;
    if (notebook.guid) {
        out.__set_guid(*notebook.guid);
    }
    if (notebook.name) {
        out.__set_name(*notebook.name);
    }
    if (notebook.updateSequenceNum) {
        out.__set_updateSequenceNum(*notebook.updateSequenceNum);
    }
    if (notebook.defaultNotebook) {
        out.__set_defaultNotebook(*notebook.defaultNotebook);
    }
    if (notebook.serviceCreated) {
        out.__set_serviceCreated(*notebook.serviceCreated);
    }
    return out;
}

EDAMNotebook fromWire(const edam::Notebook& n) {
    return EDAMNotebook{.guid = when(n.__isset.guid, n.guid),
                        .name = when(n.__isset.name, n.name),
                        .updateSequenceNum = when(n.__isset.updateSequenceNum, n.updateSequenceNum),
                        .defaultNotebook = when(n.__isset.defaultNotebook, n.defaultNotebook),
                        .serviceCreated = when(n.__isset.serviceCreated, n.serviceCreated)};
}

edam::LinkedNotebook toWire(const EDAMLinkedNotebook& notebook) {
    edam::LinkedNotebook out;
    if (notebook.guid) {
        out.__set_guid(*notebook.guid);
    }
    if (notebook.shareName) {
        out.__set_shareName(*notebook.shareName);
    }
    if (notebook.username) {
        out.__set_username(*notebook.username);
    }
    if (notebook.shardId) {
        out.__set_shardId(*notebook.shardId);
    }
    if (notebook.updateSequenceNum) {
        out.__set_updateSequenceNum(*notebook.updateSequenceNum);
    }
    if (notebook.businessId) {
        out.__set_businessId(*notebook.businessId);
    }
    return out;
}

EDAMLinkedNotebook fromWire(const edam::LinkedNotebook& n) {
    // The share key has no field of its own on the wire: the guid stands for
    // the notebook when a note is made in it.
    return EDAMLinkedNotebook{.guid = when(n.__isset.guid, n.guid),
                              .shareName = when(n.__isset.shareName, n.shareName),
                              .username = when(n.__isset.username, n.username),
                              .shardId = when(n.__isset.shardId, n.shardId),
                              .shareKey = std::nullopt,
                              .updateSequenceNum =
                                  when(n.__isset.updateSequenceNum, n.updateSequenceNum),
                              .businessId = when(n.__isset.businessId, n.businessId)};
}

edam::Tag toWire(const EDAMTag& tag) {
    edam::Tag out;
    if (tag.guid) {
        out.__set_guid(*tag.guid);
    }
    if (tag.name) {
        out.__set_name(*tag.name);
    }
    if (tag.parentGuid) {
        out.__set_parentGuid(*tag.parentGuid);
    }
    if (tag.updateSequenceNum) {
        out.__set_updateSequenceNum(*tag.updateSequenceNum);
    }
    return out;
}

EDAMTag fromWire(const edam::Tag& t) {
    return EDAMTag{.guid = when(t.__isset.guid, t.guid),
                   .name = when(t.__isset.name, t.name),
                   .parentGuid = when(t.__isset.parentGuid, t.parentGuid),
                   .updateSequenceNum = when(t.__isset.updateSequenceNum, t.updateSequenceNum)};
}

edam::User toWire(const EDAMUser& user) {
    edam::User out;
    if (user.id) {
        out.__set_id(*user.id);
    }
    if (user.username) {
        out.__set_username(*user.username);
    }
    if (user.name) {
        out.__set_name(*user.name);
    }
    if (user.shardId) {
        out.__set_shardId(*user.shardId);
    }
    if (user.created) {
        out.__set_created(*user.created);
    }
    return out;
}

EDAMUser fromWire(const edam::User& u) {
    return EDAMUser{.id = when(u.__isset.id, u.id),
                    .username = when(u.__isset.username, u.username),
                    .name = when(u.__isset.name, u.name),
                    .shardId = when(u.__isset.shardId, u.shardId),
                    .created = when(u.__isset.created, u.created)};
}

// currentTime, fullSyncBefore and updateCount are sent whether or not they are present, and an
// absent one goes out as 0. For example, a state with no updateCount is sent as updateCount 0 and
// reads back through fromWire as an engaged 0, not as absent. Only uploaded keeps its absence.
edam::SyncState toWire(const EDAMSyncState& state) {
    edam::SyncState out;
    out.__set_currentTime(state.currentTime.value_or(0));
    out.__set_fullSyncBefore(state.fullSyncBefore.value_or(0));
    out.__set_updateCount(state.updateCount.value_or(0));
    if (state.uploaded) {
        out.__set_uploaded(*state.uploaded);
    }
    return out;
}

// The three counters are read without looking at their flags, because toWire always sets them.
// Only uploaded goes through when().
EDAMSyncState fromWire(const edam::SyncState& s) {
    return EDAMSyncState{.currentTime = s.currentTime,
                         .fullSyncBefore = s.fullSyncBefore,
                         .updateCount = s.updateCount,
                         .uploaded = when(s.__isset.uploaded, s.uploaded)};
}

// currentTime and updateCount are plain values on EDAMSyncChunk and always set. chunkHighUSN, the
// notes and the expunged guids are set only when present. Each note goes through the full
// toWire(EDAMNote).
edam::SyncChunk toWire(const EDAMSyncChunk& chunk) {
    edam::SyncChunk out;
    out.__set_currentTime(chunk.currentTime);
    if (chunk.chunkHighUSN) {
        out.__set_chunkHighUSN(*chunk.chunkHighUSN);
    }
    out.__set_updateCount(chunk.updateCount);
    if (chunk.notes) {
        std::vector<edam::Note> notes;
        notes.reserve(chunk.notes->size());
        for (const auto& note : *chunk.notes) {
            notes.push_back(toWire(note));
        }
        out.__set_notes(std::move(notes));
    }
    if (chunk.expungedNotes) {
        out.__set_expungedNotes(*chunk.expungedNotes);
    }
    return out;
}

// The notes are converted back one by one in order. An unset notes list stays std::nullopt, which
// a caller can tell apart from a chunk that holds zero notes.
EDAMSyncChunk fromWire(const edam::SyncChunk& chunk) {
    EDAMSyncChunk out;
    out.currentTime = chunk.currentTime;
    out.chunkHighUSN = when(chunk.__isset.chunkHighUSN, chunk.chunkHighUSN);
    out.updateCount = chunk.updateCount;
    if (chunk.__isset.notes) {
        std::vector<EDAMNote> notes;
        notes.reserve(chunk.notes.size());
        for (const auto& note : chunk.notes) {
            notes.push_back(fromWire(note));
        }
        out.notes = std::move(notes);
    }
    out.expungedNotes = when(chunk.__isset.expungedNotes, chunk.expungedNotes);
    return out;
}

// An unset include flag is left unset, not sent as false, so the receiver applies its own default
// for it.
edam::SyncChunkFilter toWire(const EDAMSyncChunkFilter& filter) {
    edam::SyncChunkFilter out;
    if (filter.includeNotes) {
        out.__set_includeNotes(*filter.includeNotes);
    }
    if (filter.includeNoteAttributes) {
        out.__set_includeNoteAttributes(*filter.includeNoteAttributes);
    }
    if (filter.includeExpunged) {
        out.__set_includeExpunged(*filter.includeExpunged);
    }
    return out;
}

EDAMSyncChunkFilter fromWire(const edam::SyncChunkFilter& f) {
    return EDAMSyncChunkFilter{
        .includeNotes = when(f.__isset.includeNotes, f.includeNotes),
        .includeNoteAttributes = when(f.__isset.includeNoteAttributes, f.includeNoteAttributes),
        .includeExpunged = when(f.__isset.includeExpunged, f.includeExpunged)};
}

// Only the filter criteria that were given are set. An empty EDAMNoteFilter gives a NoteFilter
// with no flags raised.
edam::NoteFilter toWire(const EDAMNoteFilter& filter) {
    edam::NoteFilter out;
    if (filter.order) {
        out.__set_order(*filter.order);
    }
    if (filter.ascending) {
        out.__set_ascending(*filter.ascending);
    }
    if (filter.words) {
        out.__set_words(*filter.words);
    }
    if (filter.notebookGuid) {
        out.__set_notebookGuid(*filter.notebookGuid);
    }
    return out;
}

EDAMNoteFilter fromWire(const edam::NoteFilter& f) {
    return EDAMNoteFilter{.order = when(f.__isset.order, f.order),
                          .ascending = when(f.__isset.ascending, f.ascending),
                          .words = when(f.__isset.words, f.words),
                          .notebookGuid = when(f.__isset.notebookGuid, f.notebookGuid)};
}

// The lambda takes a wanted flag and the setter to call, so the seven include flags share one
// presence test. A flag that was not given stays unset on the wire.
edam::NotesMetadataResultSpec toWire(const EDAMNotesMetadataResultSpec& wanted) {
    edam::NotesMetadataResultSpec out;
    const auto set = [](const std::optional<bool>& from, auto setter) {
        if (from) {
            setter(*from);
        }
    };
    set(wanted.includeTitle, [&](bool v) { out.__set_includeTitle(v); });
    set(wanted.includeContentLength, [&](bool v) { out.__set_includeContentLength(v); });
    set(wanted.includeCreated, [&](bool v) { out.__set_includeCreated(v); });
    set(wanted.includeUpdated, [&](bool v) { out.__set_includeUpdated(v); });
    set(wanted.includeNotebookGuid, [&](bool v) { out.__set_includeNotebookGuid(v); });
    set(wanted.includeTagGuids, [&](bool v) { out.__set_includeTagGuids(v); });
    set(wanted.includeAttributes, [&](bool v) { out.__set_includeAttributes(v); });
    return out;
}

EDAMNotesMetadataResultSpec fromWire(const edam::NotesMetadataResultSpec& s) {
    return EDAMNotesMetadataResultSpec{
        .includeTitle = when(s.__isset.includeTitle, s.includeTitle),
        .includeContentLength = when(s.__isset.includeContentLength, s.includeContentLength),
        .includeCreated = when(s.__isset.includeCreated, s.includeCreated),
        .includeUpdated = when(s.__isset.includeUpdated, s.includeUpdated),
        .includeNotebookGuid = when(s.__isset.includeNotebookGuid, s.includeNotebookGuid),
        .includeTagGuids = when(s.__isset.includeTagGuids, s.includeTagGuids),
        .includeAttributes = when(s.__isset.includeAttributes, s.includeAttributes)};
}

// startIndex, totalNotes and the notes list are always set, even for an empty list. Inside each
// entry, guid is always set and the other fields are set only when present.
edam::NotesMetadataList toWire(const EDAMNotesMetadataList& list) {
    edam::NotesMetadataList out;
    out.__set_startIndex(list.startIndex);
    out.__set_totalNotes(list.totalNotes);
    std::vector<edam::NoteMetadata> notes;
    notes.reserve(list.notes.size());
    for (const auto& note : list.notes) {
        edam::NoteMetadata m;
        // The guid is a plain value on EDAMNoteMetadata and is always sent.
        m.__set_guid(note.guid);
        if (note.title) {
            m.__set_title(*note.title);
        }
        if (note.contentLength) {
            m.__set_contentLength(*note.contentLength);
        }
        if (note.created) {
            m.__set_created(*note.created);
        }
        if (note.updated) {
            m.__set_updated(*note.updated);
        }
        if (note.notebookGuid) {
            m.__set_notebookGuid(*note.notebookGuid);
        }
        if (note.tagGuids) {
            m.__set_tagGuids(*note.tagGuids);
        }
        if (note.attributes) {
            m.__set_attributes(toWire(*note.attributes));
        }
        notes.push_back(std::move(m));
    }
    out.__set_notes(std::move(notes));
    if (list.stoppedWords) {
        out.__set_stoppedWords(*list.stoppedWords);
    }
    if (list.searchedWords) {
        out.__set_searchedWords(*list.searchedWords);
    }
    return out;
}

// The counters and each entry's guid are taken as they stand. The remaining fields of every entry
// follow their own flags, so a search that asked only for titles gives entries with every other
// optional empty.
EDAMNotesMetadataList fromWire(const edam::NotesMetadataList& list) {
    EDAMNotesMetadataList out;
    out.startIndex = list.startIndex;
    out.totalNotes = list.totalNotes;
    out.notes.reserve(list.notes.size());
    for (const auto& m : list.notes) {
        EDAMNoteMetadata note;
        note.guid = m.guid;
        note.title = when(m.__isset.title, m.title);
        note.contentLength = when(m.__isset.contentLength, m.contentLength);
        note.created = when(m.__isset.created, m.created);
        note.updated = when(m.__isset.updated, m.updated);
        note.notebookGuid = when(m.__isset.notebookGuid, m.notebookGuid);
        note.tagGuids = when(m.__isset.tagGuids, m.tagGuids);
        if (m.__isset.attributes) {
            note.attributes = fromWire(m.attributes);
        }
        out.notes.push_back(std::move(note));
    }
    out.stoppedWords = when(list.__isset.stoppedWords, list.stoppedWords);
    out.searchedWords = when(list.__isset.searchedWords, list.searchedWords);
    return out;
}

// Picks the exception in a fixed order. A string not-found identifier in userInfo wins over any
// code. Next, a service-side code, or any error outside the library's domain, becomes a system
// exception. Everything left becomes a user exception that carries the code.
void raise(const foundation::NSError& error) {
    const auto code = static_cast<std::int32_t>(error.code);
    const std::string description = error.localizedDescription();
    if (const auto identifier = error.userInfoValue(EDAMErrorNotFoundIdentifierKey);
        identifier.kind() == objc::Value::Kind::String) {
        edam::EDAMNotFoundException notFound;
        notFound.__set_identifier(identifier.stringValue());
        throw notFound;
    }
    const bool serviceSide = code == EDAMErrorCode_RATE_LIMIT_REACHED ||
                             code == EDAMErrorCode_SHARD_UNAVAILABLE ||
                             code == EDAMErrorCode_INTERNAL_ERROR ||
                             code == EDAMErrorCode_TAKEN_DOWN || code == EDAMErrorCode_UNKNOWN;
    // An error from another domain has no EDAM code, so its code is sent as INTERNAL_ERROR. For
    // example, a socket error becomes a system exception with INTERNAL_ERROR and its description
    // as the message.
    if (serviceSide || error.domain != EvernoteSDKErrorDomain) {
        edam::EDAMSystemException system;
        system.__set_errorCode(
            error.domain == EvernoteSDKErrorDomain ? code : EDAMErrorCode_INTERNAL_ERROR);
        // The failure reason is preferred over the description as the message. When there is no
        // string reason and the description is empty, the message stays unset.
        if (const auto reason = error.userInfoValue(foundation::NSLocalizedFailureReasonErrorKey);
            reason.kind() == objc::Value::Kind::String) {
            system.__set_message(reason.stringValue());
        } else if (!description.empty()) {
            system.__set_message(description);
        }
        // The wait is narrowed to the int32 that the wire field holds.
        if (const auto wait = error.userInfoValue(EDAMErrorRateLimitDurationKey); wait.isNumber()) {
            system.__set_rateLimitDuration(static_cast<std::int32_t>(wait.integerValue()));
        }
        throw system;
    }
    // Any remaining code in the library's domain is taken as something the caller got wrong. The
    // parameter name is copied only when it is a string.
    edam::EDAMUserException user;
    user.__set_errorCode(code);
    if (const auto parameter = error.userInfoValue(EDAMErrorParameterKey);
        parameter.kind() == objc::Value::Kind::String) {
        user.__set_parameter(parameter.stringValue());
    }
    throw user;
}

// Rethrows the stored exception so the catch clauses can match it by type. The EDAM exceptions
// must come before TApplicationException and TException, and those before std::exception, because
// each later clause would also catch the earlier types. The catch-all keeps an exception of any
// other type from escaping.
foundation::NSError errorOfFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const edam::EDAMUserException& e) {
        return EDAMError(e.errorCode, when(e.__isset.parameter, e.parameter));
    } catch (const edam::EDAMSystemException& e) {
        // A shard-unavailable error that has a message becomes the service-unavailable error with
        // that message as its reason. Without a message it falls through to a plain EDAMError with
        // the code.
        if (e.errorCode == EDAMErrorCode_SHARD_UNAVAILABLE && e.__isset.message) {
            return EDAMServiceUnavailableError(e.message);
        }
        foundation::NSError error = EDAMError(e.errorCode);
        // An empty message is not stored, so the error keeps the default wording for its code.
        if (e.__isset.message && !e.message.empty()) {
            error.userInfo[foundation::NSLocalizedFailureReasonErrorKey] = e.message;
        }
        if (e.__isset.rateLimitDuration) {
            error.userInfo[EDAMErrorRateLimitDurationKey] =
                static_cast<std::int64_t>(e.rateLimitDuration);
        }
        return error;
    } catch (const edam::EDAMNotFoundException& e) {
        // Not-found has no code of its own, so UNKNOWN is used and the identifier is stored under
        // its key. raise checks that key first, so the error turns back into EDAMNotFoundException
        // rather than a system exception for UNKNOWN.
        foundation::NSError error = EDAMError(EDAMErrorCode_UNKNOWN);
        const std::string what = e.__isset.identifier ? e.identifier : "a record";
        error.userInfo[EDAMErrorNotFoundIdentifierKey] = what;
        error.userInfo[foundation::NSLocalizedDescriptionKey] =
            "The note service has no such record: " + what + ".";
        return error;
    } catch (const apache::thrift::TApplicationException& e) {
        // The service received the call but answered it with an application-level Thrift error.
        return EDAMServiceUnavailableError(std::string("it could not answer the call: ") +
                                           e.what());
    } catch (const apache::thrift::TException& e) {
        // Any other Thrift failure, such as a reply the protocol refused to read, is reported as
        // the service being unavailable.
        return EDAMServiceUnavailableError(std::string("its answer could not be read: ") +
                                           e.what());
    } catch (const std::exception& e) {
        return EDAMServiceUnavailableError(e.what());
    } catch (...) {
        return EDAMServiceUnavailableError("the call failed");
    }
}

} // namespace evernote::wire
