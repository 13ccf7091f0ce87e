/*
 * Two process-wide singletons, each reached through its own accessor, give the library's calls a
 * callback shape. A call takes its inputs plus a Success block, which gets the result by const
 * reference, and a Failure block, which gets the error.
 */
#pragma once

// The note store and user store. Every call returns at once; exactly one of
// its blocks runs later, on the main run loop. An absent block is skipped.

#include "evernote/EDAMTypes.h"
#include "foundation/Error.h"

#include <functional>
#include <vector>

namespace evernote {

using Failure = std::function<void(const foundation::NSError& error)>;
template <class T> using Success = std::function<void(const T& result)>;

class EvernoteNoteStore {
public:
    static EvernoteNoteStore& noteStore();

    void getSyncStateWithSuccess(Success<EDAMSyncState> success, Failure failure);
    void listNotebooksWithSuccess(Success<std::vector<EDAMNotebook>> success, Failure failure);
    void listBusinessNotebooksWithSuccess(Success<std::vector<EDAMLinkedNotebook>> success,
                                          Failure failure);
    void listTagsWithSuccess(Success<std::vector<EDAMTag>> success, Failure failure);
    void getDefaultNotebookWithSuccess(Success<EDAMNotebook> success, Failure failure);
    void findNotesMetadataWithFilter(const EDAMNoteFilter& filter, std::int32_t offset,
                                     std::int32_t maxNotes,
                                     const EDAMNotesMetadataResultSpec& resultSpec,
                                     Success<EDAMNotesMetadataList> success, Failure failure);
    // afterUSN is the update count to read changes after, and maxEntries caps the items in one
    // chunk.
    void getFilteredSyncChunkAfterUSN(std::int32_t afterUSN, std::int32_t maxEntries,
                                      const EDAMSyncChunkFilter& filter,
                                      Success<EDAMSyncChunk> success, Failure failure);
    // Success gets the note as the service returned it.
    void createNote(const EDAMNote& note, Success<EDAMNote> success, Failure failure);
    // createNote:inBusinessNotebook:success:failure:
    void createNote(const EDAMNote& note, const EDAMLinkedNotebook& businessNotebook,
                    Success<EDAMNote> success, Failure failure);

private:
    // Private so that noteStore() is the only way to the store.
    EvernoteNoteStore() = default;
};

class EvernoteUserStore {
public:
    static EvernoteUserStore& userStore();
    void getUserWithSuccess(Success<EDAMUser> success, Failure failure);

private:
    // Private so that userStore() is the only way to the store.
    EvernoteUserStore() = default;
};

} // namespace evernote
