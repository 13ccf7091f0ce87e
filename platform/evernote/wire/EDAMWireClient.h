#pragma once

// The client library's transport to a note service elsewhere: each call is
// an EDAM call (Thrift's binary protocol) in an HTTP(S) POST, to the user
// store at <service>/edam/user or the account's note store. Sign-in is OAuth
// 1.0a against <service>/oauth with the service's authorisation page, or a
// developer token given at link time.
//
// Answers are read with bounds: a reply larger than kMaxReplyBytes, a string
// or list longer than the protocol limits, a stalled connection or a
// certificate that is not trusted ends the call with the service unavailable
// and the reason, never a crash.

#include "evernote/NoteServiceBackend.h"
#include "evernote/ServiceLink.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace evernote::wire {

inline constexpr std::size_t kMaxReplyBytes = 256 * 1024 * 1024;

// Percent-encoding as forms and OAuth take it.
std::string oauthEncoded(std::string_view text);

// One HTTP(S) exchange at a time over a kept connection.
class HTTPClient {
public:
    explicit HTTPClient(std::string caFile);
    ~HTTPClient();
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;

    struct Reply {
        long status = 0;
        std::string body;
        std::string location; // of a redirect
    };
    // Throws std::runtime_error with a reason a user can act on.
    Reply request(const std::string& url, const std::string* body, std::string_view contentType,
                  bool followRedirects = false);

    // Seconds without a byte after which the service is taken for gone.
    void setStallSeconds(long seconds) { stallSeconds_ = seconds; }

private:
    std::string caFile_;
    long stallSeconds_ = 30;
    void* curl_ = nullptr;
};

class EDAMWireBackend : public NoteServiceBackend {
public:
    EDAMWireBackend(ServiceLink link, std::string consumerKey, std::string consumerSecret);
    ~EDAMWireBackend() override;

    ServiceResult<std::optional<std::string>> authorize(const std::string& consumerKey) override;
    [[nodiscard]] bool callbackComesFromService() const override {
        return link_.presetToken.empty();
    }
    ServiceResult<std::string> completeAuthorization(const std::string& temporaryToken,
                                                     const std::string& verifier) override;
    [[nodiscard]] bool callsWait() const override { return true; }

    ServiceResult<EDAMSyncState> getSyncState(const std::string& token) override;
    ServiceResult<std::vector<EDAMNotebook>> listNotebooks(const std::string& token) override;
    ServiceResult<std::vector<EDAMLinkedNotebook>>
    listLinkedNotebooks(const std::string& token) override;
    ServiceResult<std::vector<EDAMTag>> listTags(const std::string& token) override;
    ServiceResult<EDAMNotebook> getDefaultNotebook(const std::string& token) override;
    ServiceResult<EDAMNotesMetadataList>
    findNotesMetadata(const std::string& token, const EDAMNoteFilter& filter, std::int32_t offset,
                      std::int32_t maxNotes,
                      const EDAMNotesMetadataResultSpec& resultSpec) override;
    ServiceResult<EDAMSyncChunk> getFilteredSyncChunk(const std::string& token,
                                                      std::int32_t afterUSN,
                                                      std::int32_t maxEntries,
                                                      const EDAMSyncChunkFilter& filter) override;
    ServiceResult<EDAMNote> createNote(const std::string& token, const EDAMNote& note) override;
    ServiceResult<EDAMNote>
    createNoteInLinkedNotebook(const std::string& token, const EDAMNote& note,
                               const EDAMLinkedNotebook& linkedNotebook) override;
    ServiceResult<EDAMUser> getUser(const std::string& token) override;

    ServiceResult<EDAMNote> getNote(const std::string& token, const Guid& guid, bool withContent,
                                    bool withResourcesData);
    // The service's version check (UserStore.checkVersion).
    ServiceResult<bool> checkVersion(const std::string& clientName);

    void setStallSeconds(long seconds) { http_.setStallSeconds(seconds); }

    // A reply as a call's answer (for tests and the fuzzer): the value, or
    // the error.
    static ServiceResult<EDAMNote> readCreateNoteReply(std::string_view reply);
    // The same for the calls whose answers are lists and chunks: true when
    // the reply reads as the call's value.
    static bool readsAsReply(std::string_view call, std::string_view reply);

private:
    template <class T, class Client, class Send, class Receive>
    ServiceResult<T> call(const std::string& url, Send send, Receive receive);
    ServiceResult<std::string> noteStoreURL(const std::string& token);

    ServiceLink link_;
    std::string consumerKey_;
    std::string consumerSecret_;
    std::string temporarySecret_;
    std::mutex lock_; // one exchange at a time on the kept connection
    HTTPClient http_;
};

} // namespace evernote::wire
