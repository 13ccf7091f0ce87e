/*
 * Turns each note-store and user-store request into a deferred service call, whose answer goes to
 * its success or failure block on the main run loop. dispatch reads the token at once, then on the
 * main run loop resolves the service through noteService. A service whose callsWait is false is
 * called right there. A service that waits is called on the single Transport thread, in submission
 * order, and loop.expect and loop.fulfil bring the answer back to the main run loop. A thrown
 * std::exception is turned into an unavailable-service error. Each public method only wraps one
 * backend method in a lambda that takes the service and the token.
 */
#include "evernote/EvernoteStores.h"

#include "evernote/EDAMErrors.h"
#include "evernote/EvernoteSession.h"
#include "evernote/NoteServiceBackend.h"

#include "foundation/RunLoop.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace evernote {

namespace {

// One thread that makes the calls of a service that waits on the network,
// in the order they were made; made on first use, for the process's life.
class Transport {
public:
    static Transport& shared() {
        static Transport* transport = new Transport; // never destroyed: its thread may be waiting
        return *transport;
    }
    // Queues the work under the lock, wakes the worker and returns at once.
    void submit(std::function<void()> work) {
        {
            std::lock_guard guard(lock_);
            queue_.push_back(std::move(work));
        }
        signal_.notify_one();
    }

private:
    // The worker thread starts here and is detached. Each item runs outside the lock, so submit
    // never waits behind a running call.
    Transport() {
        std::thread([this] {
            for (;;) {
                std::function<void()> work;
                {
                    std::unique_lock guard(lock_);
                    // The predicate covers spurious wakeups and a notify that arrived before the
                    // wait.
                    signal_.wait(guard, [this] { return !queue_.empty(); });
                    work = std::move(queue_.front());
                    queue_.pop_front();
                }
                work();
            }
        }).detach();
    }
    std::mutex lock_;
    std::condition_variable signal_;
    std::deque<std::function<void()>> queue_;
};

// A call's answer handed to exactly one of its blocks.
template <class T>
void deliver(const std::optional<ServiceResult<T>>& answered,
             const std::optional<foundation::NSError>& thrown, const Success<T>& success,
             const Failure& failure) {
    // A missing block is skipped silently.
    const auto fail = [&](const foundation::NSError& error) {
        if (failure) {
            failure(error);
        }
    };
    // answered is empty only when thrown is set. An exception takes precedence, then a failed
    // result goes to failure, and a value goes to success.
    if (thrown) {
        fail(*thrown);
    } else if (failed(*answered)) {
        fail(errorOf(*answered));
    } else if (success) {
        success(valueOf(*answered));
    }
}

// Runs one call later (on the main run loop, or on the transport thread for
// a service that waits) and ends it in exactly one block, on the main run
// loop.
template <class T, class Call> void dispatch(Call call, Success<T> success, Failure failure) {
    // The token is read when the request is made, not when it runs. A request made while signed
    // out fails with INVALID_AUTH even if sign-in completes before the request runs.
    const auto token = EvernoteSession::sharedSession().authenticationToken();
    foundation::RunLoop::main().post([token, call = std::move(call), success = std::move(success),
                                      failure = std::move(failure)] {
        auto fail = [&](const foundation::NSError& error) {
            if (failure) {
                failure(error);
            }
        };
        // With no token, the request fails before any service lookup and names
        // "authenticationToken" as the parameter.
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
        const auto answer = [call, service, token] {
            std::pair<std::optional<ServiceResult<T>>, std::optional<foundation::NSError>> out;
            try {
                out.first.emplace(call(*service, *token));
            } catch (const std::exception& e) {
                out.second = EDAMServiceUnavailableError(e.what());
            }
            return out;
        };
        // For a service that does not wait, the call and its delivery both happen in this turn of
        // the main run loop.
        if (!service->callsWait()) {
            const auto [answered, thrown] = answer();
            deliver(answered, thrown, success, failure);
            return;
        }
        auto& loop = foundation::RunLoop::main();
        // Each expect here is matched by exactly one fulfil, after the call has run on the
        // transport thread.
        loop.expect();
        Transport::shared().submit([answer, success, failure, &loop] {
            auto out = answer();
            // The delivery is handed back to the main loop, so the blocks never run on the
            // transport thread.
            loop.fulfil([out = std::move(out), success, failure] {
                deliver(out.first, out.second, success, failure);
            });
        });
    });
}

} // namespace

EvernoteNoteStore& EvernoteNoteStore::noteStore() {
    // A function-local static, so there is one store per process, made on first use.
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
    // The note is copied into the lambda for the same reason.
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
