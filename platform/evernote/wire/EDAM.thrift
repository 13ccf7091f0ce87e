// The parts of the note service's public interface (EDAM) that Quillbox
// speaks, with the public field ids and types: a peer that knows the whole
// interface reads what we write, and we skip the fields we do not declare.

namespace cpp edam

typedef i32 Int
typedef i64 Timestamp
typedef string Guid

enum EDAMErrorCode {
  UNKNOWN = 1,
  BAD_DATA_FORMAT = 2,
  PERMISSION_DENIED = 3,
  INTERNAL_ERROR = 4,
  DATA_REQUIRED = 5,
  LIMIT_REACHED = 6,
  QUOTA_REACHED = 7,
  INVALID_AUTH = 8,
  AUTH_EXPIRED = 9,
  DATA_CONFLICT = 10,
  ENML_VALIDATION = 11,
  SHARD_UNAVAILABLE = 12,
  LEN_TOO_SHORT = 13,
  LEN_TOO_LONG = 14,
  TOO_FEW = 15,
  TOO_MANY = 16,
  UNSUPPORTED_OPERATION = 17,
  TAKEN_DOWN = 18,
  RATE_LIMIT_REACHED = 19
}

// Error codes travel as EDAMErrorCode's numbers; they are read as plain
// numbers, so that a code this definition does not know stays a number.
exception EDAMUserException {
  1: required i32 errorCode,
  2: optional string parameter
}

exception EDAMSystemException {
  1: required i32 errorCode,
  2: optional string message,
  3: optional i32 rateLimitDuration
}

exception EDAMNotFoundException {
  1: optional string identifier,
  2: optional string key
}

struct Data {
  1: optional binary bodyHash,
  2: optional i32 size,
  3: optional binary body
}

struct User {
  1: optional Int id,
  2: optional string username,
  3: optional string email,
  4: optional string name,
  9: optional Timestamp created,
  14: optional string shardId
}

struct Tag {
  1: optional Guid guid,
  2: optional string name,
  3: optional Guid parentGuid,
  4: optional i32 updateSequenceNum
}

struct ResourceAttributes {
  1: optional string sourceURL,
  10: optional string fileName,
  11: optional bool attachment
}

struct Resource {
  1: optional Guid guid,
  2: optional Guid noteGuid,
  3: optional Data data,
  4: optional string mime,
  11: optional ResourceAttributes attributes
}

struct NoteAttributes {
  1: optional Timestamp subjectDate,
  13: optional string author,
  14: optional string source,
  15: optional string sourceURL,
  16: optional string sourceApplication,
  20: optional Timestamp reminderTime
}

struct Note {
  1: optional Guid guid,
  2: optional string title,
  3: optional string content,
  4: optional binary contentHash,
  5: optional i32 contentLength,
  6: optional Timestamp created,
  7: optional Timestamp updated,
  8: optional Timestamp deleted,
  9: optional bool active,
  10: optional i32 updateSequenceNum,
  11: optional string notebookGuid,
  12: optional list<Guid> tagGuids,
  13: optional list<Resource> resources,
  14: optional NoteAttributes attributes,
  15: optional list<string> tagNames
}

struct Notebook {
  1: optional Guid guid,
  2: optional string name,
  5: optional i32 updateSequenceNum,
  6: optional bool defaultNotebook,
  7: optional Timestamp serviceCreated,
  8: optional Timestamp serviceUpdated
}

struct LinkedNotebook {
  2: optional string shareName,
  3: optional string username,
  4: optional string shardId,
  7: optional Guid guid,
  8: optional i32 updateSequenceNum,
  9: optional string noteStoreUrl,
  12: optional i32 businessId
}

struct SyncState {
  1: required Timestamp currentTime,
  2: required Timestamp fullSyncBefore,
  3: required i32 updateCount,
  4: optional i64 uploaded
}

struct SyncChunk {
  1: required Timestamp currentTime,
  2: optional i32 chunkHighUSN,
  3: required i32 updateCount,
  4: optional list<Note> notes,
  9: optional list<Guid> expungedNotes
}

struct SyncChunkFilter {
  1: optional bool includeNotes,
  3: optional bool includeNoteAttributes,
  9: optional bool includeExpunged
}

struct NoteFilter {
  1: optional i32 order,
  2: optional bool ascending,
  3: optional string words,
  4: optional Guid notebookGuid
}

struct NoteMetadata {
  1: required Guid guid,
  2: optional string title,
  5: optional i32 contentLength,
  6: optional Timestamp created,
  7: optional Timestamp updated,
  11: optional string notebookGuid,
  12: optional list<Guid> tagGuids,
  14: optional NoteAttributes attributes
}

struct NotesMetadataList {
  1: required i32 startIndex,
  2: required i32 totalNotes,
  3: required list<NoteMetadata> notes,
  4: optional list<string> stoppedWords,
  5: optional list<string> searchedWords
}

struct NotesMetadataResultSpec {
  2: optional bool includeTitle,
  5: optional bool includeContentLength,
  6: optional bool includeCreated,
  7: optional bool includeUpdated,
  11: optional bool includeNotebookGuid,
  12: optional bool includeTagGuids,
  14: optional bool includeAttributes
}

struct UserUrls {
  1: optional string noteStoreUrl,
  2: optional string webApiUrlPrefix,
  3: optional string userStoreUrl
}

service UserStore {
  bool checkVersion(1: string clientName, 2: i16 edamVersionMajor = 1,
                    3: i16 edamVersionMinor = 25),

  User getUser(1: string authenticationToken)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException),

  string getNoteStoreUrl(1: string authenticationToken)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException),

  UserUrls getUserUrls(1: string authenticationToken)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException)
}

service NoteStore {
  SyncState getSyncState(1: string authenticationToken)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException),

  SyncChunk getFilteredSyncChunk(1: string authenticationToken, 2: i32 afterUSN,
                                 3: i32 maxEntries, 4: SyncChunkFilter filter)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException),

  list<Notebook> listNotebooks(1: string authenticationToken)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException),

  Notebook getDefaultNotebook(1: string authenticationToken)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException),

  Notebook createNotebook(1: string authenticationToken, 2: Notebook notebook)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException),

  list<Tag> listTags(1: string authenticationToken)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException),

  Tag createTag(1: string authenticationToken, 2: Tag tag)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException,
            3: EDAMNotFoundException notFoundException),

  NotesMetadataList findNotesMetadata(1: string authenticationToken, 2: NoteFilter filter,
                                      3: i32 offset, 4: i32 maxNotes,
                                      5: NotesMetadataResultSpec resultSpec)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException,
            3: EDAMNotFoundException notFoundException),

  Note getNote(1: string authenticationToken, 2: Guid guid, 3: bool withContent,
               4: bool withResourcesData, 5: bool withResourcesRecognition,
               6: bool withResourcesAlternateData)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException,
            3: EDAMNotFoundException notFoundException),

  Note createNote(1: string authenticationToken, 2: Note note)
    throws (1: EDAMUserException userException, 2: EDAMSystemException systemException,
            3: EDAMNotFoundException notFoundException),

  list<LinkedNotebook> listLinkedNotebooks(1: string authenticationToken)
    throws (1: EDAMUserException userException, 2: EDAMNotFoundException notFoundException,
            3: EDAMSystemException systemException)
}
