#pragma once

// What the client library needs of a note service. The embedded local
// service is one; the host picks the one its stores talk to.

#include "evernote/EDAMTypes.h"
#include "foundation/Error.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace evernote {

// A service answer: the value, or the service's error.
template <class T> using ServiceResult = std::variant<T, foundation::NSError>;

template <class T> bool failed(const ServiceResult<T>& r) {
    return std::holds_alternative<foundation::NSError>(r);
}
template <class T> const foundation::NSError& errorOf(const ServiceResult<T>& r) {
    return std::get<foundation::NSError>(r);
}
template <class T> const T& valueOf(const ServiceResult<T>& r) {
    return std::get<T>(r);
}

class NoteServiceBackend {
public:
    virtual ~NoteServiceBackend() = default;

    // A token for the consumer's sign-in; nothing (and no error) when the
    // user cancelled it.
    virtual ServiceResult<std::optional<std::string>> authorize(const std::string& consumerKey) = 0;
    // True when the sign-in's callback comes from the service itself (the
    // user's browser follows the service's authorisation page to it): then
    // authorize gives a temporary token, and the callback's verifier buys the
    // account's token here. Otherwise authorize's token is the account's.
    [[nodiscard]] virtual bool callbackComesFromService() const { return false; }
    // True when a call waits on something outside the process (a network):
    // the stores then make it on a transport thread of their own, so that
    // the main run loop goes on meanwhile, and hand its answer back there.
    [[nodiscard]] virtual bool callsWait() const { return false; }
    virtual ServiceResult<std::string> completeAuthorization(const std::string& temporaryToken,
                                                             const std::string& /*verifier*/) {
        return temporaryToken;
    }

    virtual ServiceResult<EDAMSyncState> getSyncState(const std::string& token) = 0;
    virtual ServiceResult<std::vector<EDAMNotebook>> listNotebooks(const std::string& token) = 0;
    virtual ServiceResult<std::vector<EDAMLinkedNotebook>>
    listLinkedNotebooks(const std::string& token) = 0;
    virtual ServiceResult<std::vector<EDAMTag>> listTags(const std::string& token) = 0;
    virtual ServiceResult<EDAMNotebook> getDefaultNotebook(const std::string& token) = 0;
    virtual ServiceResult<EDAMNotesMetadataList>
    findNotesMetadata(const std::string& token, const EDAMNoteFilter& filter, std::int32_t offset,
                      std::int32_t maxNotes, const EDAMNotesMetadataResultSpec& resultSpec) = 0;
    // What changed after update count afterUSN, at most maxEntries items.
    virtual ServiceResult<EDAMSyncChunk>
    getFilteredSyncChunk(const std::string& token, std::int32_t afterUSN, std::int32_t maxEntries,
                         const EDAMSyncChunkFilter& filter) = 0;
    virtual ServiceResult<EDAMNote> createNote(const std::string& token, const EDAMNote& note) = 0;
    virtual ServiceResult<EDAMNote>
    createNoteInLinkedNotebook(const std::string& token, const EDAMNote& note,
                               const EDAMLinkedNotebook& linkedNotebook) = 0;
    virtual ServiceResult<EDAMUser> getUser(const std::string& token) = 0;
};

// Gives the service the stores talk to, or null with the reason in *error.
using NoteServiceProvider = std::function<std::shared_ptr<NoteServiceBackend>(std::string* error)>;
void setNoteServiceProvider(NoteServiceProvider provider);
// The current service, or null with the reason in *error.
std::shared_ptr<NoteServiceBackend> noteService(std::string* error);

} // namespace evernote
