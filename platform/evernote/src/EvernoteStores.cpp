#include "evernote/EvernoteStores.h"

#include "evernote/EDAMErrors.h"
#include "evernote/EvernoteSession.h"
#include "evernote/NoteServiceBackend.h"

#include "foundation/RunLoop.h"

namespace evernote {

namespace {

// Runs one call later on the main run loop and ends it in exactly one block.
template <class T, class Call> void dispatch(Call call, Success<T> success, Failure failure) {
    const auto token = EvernoteSession::sharedSession().authenticationToken();
    foundation::RunLoop::main().post([token, call = std::move(call), success = std::move(success),
                                      failure = std::move(failure)] {
        auto fail = [&](const foundation::NSError& error) {
            if (failure) {
                failure(error);
            }
        };
        if (!token) {
            fail(EDAMError(EDAMErrorCode_INVALID_AUTH, "authenticationToken"));
            return;
        }
        std::string problem;
        auto service = noteService(&problem);
        if (!service) {
            fail(EDAMServiceUnavailableError(problem));
            return;
        }
        // A service that fails inside (a database damaged after it opened)
        // answers as unavailable, with its reason, rather than never.
        std::optional<ServiceResult<T>> answered;
        try {
            answered.emplace(call(*service, *token));
        } catch (const std::exception& e) {
            fail(EDAMServiceUnavailableError(e.what()));
            return;
        }
        const ServiceResult<T>& result = *answered;
        if (failed(result)) {
            fail(errorOf(result));
        } else if (success) {
            success(valueOf(result));
        }
    });
}

} // namespace

EvernoteNoteStore& EvernoteNoteStore::noteStore() {
    static EvernoteNoteStore store;
    return store;
}

EvernoteUserStore& EvernoteUserStore::userStore() {
    static EvernoteUserStore store;
    return store;
}

void EvernoteNoteStore::getSyncStateWithSuccess(Success<EDAMSyncState> success, Failure failure) {
    dispatch<EDAMSyncState>(
        [](NoteServiceBackend& s, const std::string& t) { return s.getSyncState(t); },
        std::move(success), std::move(failure));
}

void EvernoteNoteStore::listNotebooksWithSuccess(Success<std::vector<EDAMNotebook>> success,
                                                 Failure failure) {
    dispatch<std::vector<EDAMNotebook>>(
        [](NoteServiceBackend& s, const std::string& t) { return s.listNotebooks(t); },
        std::move(success), std::move(failure));
}

void EvernoteNoteStore::listBusinessNotebooksWithSuccess(
    Success<std::vector<EDAMLinkedNotebook>> success, Failure failure) {
    dispatch<std::vector<EDAMLinkedNotebook>>(
        [](NoteServiceBackend& s, const std::string& t) { return s.listLinkedNotebooks(t); },
        std::move(success), std::move(failure));
}

void EvernoteNoteStore::listTagsWithSuccess(Success<std::vector<EDAMTag>> success,
                                            Failure failure) {
    dispatch<std::vector<EDAMTag>>(
        [](NoteServiceBackend& s, const std::string& t) { return s.listTags(t); },
        std::move(success), std::move(failure));
}

void EvernoteNoteStore::getDefaultNotebookWithSuccess(Success<EDAMNotebook> success,
                                                      Failure failure) {
    dispatch<EDAMNotebook>(
        [](NoteServiceBackend& s, const std::string& t) { return s.getDefaultNotebook(t); },
        std::move(success), std::move(failure));
}

void EvernoteNoteStore::findNotesMetadataWithFilter(const EDAMNoteFilter& filter,
                                                    std::int32_t offset, std::int32_t maxNotes,
                                                    const EDAMNotesMetadataResultSpec& resultSpec,
                                                    Success<EDAMNotesMetadataList> success,
                                                    Failure failure) {
    dispatch<EDAMNotesMetadataList>(
        [=](NoteServiceBackend& s, const std::string& t) {
            return s.findNotesMetadata(t, filter, offset, maxNotes, resultSpec);
        },
        std::move(success), std::move(failure));
}

void EvernoteNoteStore::getFilteredSyncChunkAfterUSN(std::int32_t afterUSN, std::int32_t maxEntries,
                                                     const EDAMSyncChunkFilter& filter,
                                                     Success<EDAMSyncChunk> success,
                                                     Failure failure) {
    dispatch<EDAMSyncChunk>(
        [=](NoteServiceBackend& s, const std::string& t) {
            return s.getFilteredSyncChunk(t, afterUSN, maxEntries, filter);
        },
        std::move(success), std::move(failure));
}

void EvernoteNoteStore::createNote(const EDAMNote& note, Success<EDAMNote> success,
                                   Failure failure) {
    dispatch<EDAMNote>(
        [note](NoteServiceBackend& s, const std::string& t) { return s.createNote(t, note); },
        std::move(success), std::move(failure));
}

void EvernoteNoteStore::createNote(const EDAMNote& note, const EDAMLinkedNotebook& businessNotebook,
                                   Success<EDAMNote> success, Failure failure) {
    dispatch<EDAMNote>(
        [note, businessNotebook](NoteServiceBackend& s, const std::string& t) {
            return s.createNoteInLinkedNotebook(t, note, businessNotebook);
        },
        std::move(success), std::move(failure));
}

void EvernoteUserStore::getUserWithSuccess(Success<EDAMUser> success, Failure failure) {
    dispatch<EDAMUser>([](NoteServiceBackend& s, const std::string& t) { return s.getUser(t); },
                       std::move(success), std::move(failure));
}

} // namespace evernote
