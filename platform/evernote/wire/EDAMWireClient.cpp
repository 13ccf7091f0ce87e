/*
 * Talks to the note service over HTTP using curl, carrying Thrift binary messages for the user
 * store and the note store, and OAuth form posts for sign-in. EDAMWireBackend::call builds each
 * request in memory through an Exchange, posts it through the single HTTPClient, and decodes the
 * reply through CheckedBinaryProtocol. Any exception is turned into an error result. A mutex
 * serialises every use of the shared curl handle. Note store calls first resolve the note store
 * address, which is cached in the backend and written back to the service link file. Stored reply
 * bytes can also be decoded without a network round trip.
 */
#include "EDAMWireClient.h"

#include "CheckedProtocol.h"
#include "EDAMWireConvert.h"
#include "NoteStore.h"
#include "OAuth.h"
#include "UserStore.h"

#include "evernote/EDAMErrors.h"
#include "foundation/Log.h"
#include "foundation/URL.h"
#include "foundation/Workspace.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdexcept>
#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

namespace evernote::wire {

namespace {

using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

// Write target for curl: the reply body, plus a flag that is set when the body would exceed
// kMaxReplyBytes.
struct Sink {
    std::string* out;
    bool tooLarge = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    // The check includes the incoming chunk, so the body never grows past the limit. Returning a
    // count other than bytes makes curl stop with a write error.
    if (sink->out->size() + bytes > kMaxReplyBytes) {
        sink->tooLarge = true;
        return 0; // ends the transfer
    }
    sink->out->append(data, bytes);
    return bytes;
}

// The Location header as the service wrote it (curl's own redirect address
// is normalised, which changes a callback's path).
std::size_t headerLine(char* data, std::size_t size, std::size_t count, void* user) {
    // curl calls this once per header line. Across a redirect chain a later Location replaces an
    // earlier one, so the last one seen is kept.
    const std::string_view line(data, size * count);
    // Only the two spellings "Location:" and "location:" match. The value has leading spaces and
    // tabs removed, and trailing CR, LF and spaces removed.
    if (line.size() > 9 && (line.substr(0, 9) == "Location:" || line.substr(0, 9) == "location:")) {
        std::string value(line.substr(9));
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.erase(0, 1);
        }
        while (!value.empty() &&
               (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
            value.pop_back();
        }
        *static_cast<std::string*>(user) = value;
    }
    // Every line is accepted in full, since returning less would abort the transfer.
    return size * count;
}

// Adds the certificates of a PEM file to those the system trusts.
CURLcode trustAlso(CURL*, void* context, void* file) {
    // Runs as curl's SSL context callback. The certificates are added to the store that already
    // holds the system's trusted roots.
    auto* ssl = static_cast<SSL_CTX*>(context);
    const auto* path = static_cast<const std::string*>(file);
    BIO* bio = BIO_new_file(path->c_str(), "r");
    if (!bio) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(ssl);
    int added = 0;
    // The loop ends when no further certificate can be read, at the end of the file or at a block
    // that does not parse.
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        added += X509_STORE_add_cert(store, certificate) == 1 ? 1 : 0;
        X509_free(certificate);
    }
    BIO_free(bio);
    // That final failed read leaves an entry on OpenSSL's error queue. Clearing it keeps it from
    // surfacing in a later, unrelated report.
    ERR_clear_error();
    // A file that yields no certificate the store accepts is reported as a bad CA file, so the
    // handshake does not go ahead with nothing added.
    return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// One Thrift round trip held in memory. The client writes its request through a plain binary
// protocol into request, and reads the answer through CheckedBinaryProtocol from reply.
template <class Client> struct Exchange {
    std::shared_ptr<TMemoryBuffer> request = std::make_shared<TMemoryBuffer>();
    std::shared_ptr<TMemoryBuffer> reply;
    std::unique_ptr<Client> client;

    explicit Exchange(std::string_view answer = {}) {
        auto config = std::make_shared<TConfiguration>(static_cast<int>(kMaxReplyBytes));
        // OBSERVE makes reply point at the caller's bytes without copying them. The answer passed
        // here, or later to answer, must outlive every read. The configuration caps the message
        // size at kMaxReplyBytes.
        reply = std::make_shared<TMemoryBuffer>(
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(answer.data())),
            static_cast<std::uint32_t>(answer.size()), TMemoryBuffer::OBSERVE, config);
        client = std::make_unique<Client>(std::make_shared<CheckedBinaryProtocol>(reply),
                                          std::make_shared<TBinaryProtocol>(request));
    }
    std::string written() const {
        std::uint8_t* data = nullptr;
        std::uint32_t size = 0;
        request->getBuffer(&data, &size);
        return {reinterpret_cast<const char*>(data), size};
    }
    // Points the reply buffer at bytes, again without copying. call keeps reply.body alive until
    // receive has finished.
    void answer(const std::string& bytes) {
        reply->resetBuffer(reinterpret_cast<std::uint8_t*>(const_cast<char*>(bytes.data())),
                           static_cast<std::uint32_t>(bytes.size()));
    }
};

// Removes every trailing slash, so "S///" becomes "S" and appended paths such as "/edam/user" get
// exactly one slash.
std::string withoutTrailingSlash(std::string url) {
    while (url.ends_with('/')) {
        url.pop_back();
    }
    return url;
}

} // namespace

std::string oauthEncoded(std::string_view text) {
    return oauth::percentEncoded(text);
}

HTTPClient::HTTPClient(std::string caFile)
    : caFile_(std::move(caFile)) {
    // The function-local static runs curl's global setup once per process, even when several
    // clients are built from different threads.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    // The handle may be null. request then throws instead of using it.
    curl_ = curl_easy_init();
}

HTTPClient::~HTTPClient() {
    if (curl_) {
        curl_easy_cleanup(static_cast<CURL*>(curl_));
    }
}

HTTPClient::Reply HTTPClient::request(const std::string& url, const std::string* body,
                                      std::string_view contentType, bool followRedirects) {
    auto* curl = static_cast<CURL*>(curl_);
    if (!curl) {
        throw std::runtime_error("no HTTP client could be made");
    }
    // The handle is reused across requests. The reset clears the previous request's options, such
    // as the POST body and headers, before new ones are set.
    curl_easy_reset(curl);
    Reply reply;
    Sink sink{&reply.body};
    // curl writes its detailed message here. The buffer lives on the stack and stays valid only
    // until perform returns.
    char problem[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, problem);
    // This stops curl from using signals for timeouts, which matters when requests run on threads
    // other than the main one.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    // A service that stops sending is taken for gone.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // A transfer averaging under 1 byte per second for stallSeconds_ seconds is aborted.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds_);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &headerLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.location);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quillbox");
    if (!caFile_.empty()) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &trustAlso);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &caFile_);
    }
    curl_slist* headers = nullptr;
    // Without a body the request stays a plain GET with no extra headers.
    if (body) {
        headers = curl_slist_append(headers, ("Content-Type: " + std::string(contentType)).c_str());
        headers = curl_slist_append(headers, "Accept: application/x-thrift");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // curl does not copy POSTFIELDS, so body must stay alive until perform returns, and it
        // does.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    const CURLcode done = curl_easy_perform(curl);
    // Freeing a null list is a no-op, so GET requests need no separate branch.
    curl_slist_free_all(headers);
    // This is checked before done, because a body that was too large also shows up as a curl write
    // error; it is reported in whole megabytes, rounded down.
    if (sink.tooLarge) {
        throw std::runtime_error("its answer is larger than " +
                                 std::to_string(kMaxReplyBytes / (1024 * 1024)) + " MB");
    }
    if (done != CURLE_OK) {
        std::string reason = problem[0] ? problem : curl_easy_strerror(done);
        // For certificate failures, the message points the user at the --ca option of linking.
        if (done == CURLE_PEER_FAILED_VERIFICATION || done == CURLE_SSL_CACERT_BADFILE ||
            done == CURLE_SSL_CONNECT_ERROR) {
            reason = "its certificate is not trusted (" + reason +
                     "); link with --ca FILE to trust its certificate";
        }
        throw std::runtime_error(url + " did not answer: " + reason);
    }
    // The status is returned as it is. Callers decide what counts as success, whether that is 200
    // or a redirect.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

EDAMWireBackend::EDAMWireBackend(ServiceLink link, std::string consumerKey,
                                 std::string consumerSecret)
    : link_(std::move(link))
    , consumerKey_(std::move(consumerKey))
    , consumerSecret_(std::move(consumerSecret))
    , http_(link_.caFile) {
    // Trailing slashes are stripped once here, so every path appended later yields a single slash.
    link_.serviceURL = withoutTrailingSlash(link_.serviceURL);
}

EDAMWireBackend::~EDAMWireBackend() = default;

template <class T, class Client, class Send, class Receive>
ServiceResult<T> EDAMWireBackend::call(const std::string& url, Send send, Receive receive) {
    // The one curl handle and the temporary OAuth secret are shared, so each whole round trip
    // holds lock_.
    std::lock_guard guard(lock_);
    try {
        Exchange<Client> exchange;
        send(*exchange.client);
        const std::string request = exchange.written();
        // Thrift replies count only with status 200. A redirect is not followed, because request
        // is called with its default setting here.
        const HTTPClient::Reply reply = http_.request(url, &request, "application/x-thrift");
        if (reply.status != 200) {
            throw std::runtime_error(url + " answered HTTP " + std::to_string(reply.status));
        }
        exchange.answer(reply.body);
        return receive(*exchange.client);
    } catch (...) {
        // Every exception ends up here and becomes the call's error result, whether it came from
        // curl, the HTTP status, the checked protocol or an exception the service declared.
        return errorOfFailure(std::current_exception());
    }
}

ServiceResult<std::string> EDAMWireBackend::noteStoreURL(const std::string& token) {
    // Once known, the note store address is reused, so the user store is asked at most once per
    // backend.
    if (!link_.noteStoreURL.empty()) {
        return link_.noteStoreURL;
    }
    auto urls = call<edam::UserUrls, edam::UserStoreClient>(
        link_.serviceURL + "/edam/user", [&](auto& c) { c.send_getUserUrls(token); },
        [](auto& c) {
            edam::UserUrls answer;
            c.recv_getUserUrls(answer);
            return answer;
        });
    if (failed(urls)) {
        return errorOf(urls);
    }
    if (valueOf(urls).noteStoreUrl.empty()) {
        return EDAMServiceUnavailableError("it gave no note store address");
    }
    link_.noteStoreURL = valueOf(urls).noteStoreUrl;
    // The address is written back only when the link file still names this backend's service.
    // Whether the write succeeds is ignored.
    if (auto kept = readServiceLink(); kept && kept->serviceURL == link_.serviceURL) {
        kept->noteStoreURL = link_.noteStoreURL;
        writeServiceLink(*kept);
    }
    return link_.noteStoreURL;
}

ServiceResult<std::optional<std::string>> EDAMWireBackend::authorize(const std::string&) {
    // A preset token skips OAuth entirely and is returned as if it were the authorised token.
    if (!link_.presetToken.empty()) {
        return std::optional<std::string>(link_.presetToken); // a developer token
    }
    std::lock_guard guard(lock_);
    try {
        // Temporary credentials, then the service's page for the user's
        // answer; the callback brings the verifier back through the host.
        const std::string callback = "en-" + consumerKey_ + "://oauth-callback";
        // The first OAuth step has no token secret yet, so an empty one is passed.
        const std::string body = oauth::requestParameters(consumerKey_, consumerSecret_, {},
                                                          {{"oauth_callback", callback}});
        const auto reply =
            http_.request(link_.serviceURL + "/oauth", &body, "application/x-www-form-urlencoded");
        const auto answer = oauth::parseForm(reply.body);
        const auto token = answer.find("oauth_token");
        if (reply.status != 200 || token == answer.end() || token->second.empty()) {
            return foundation::NSError(EDAMError(EDAMErrorCode_PERMISSION_DENIED, "oauth"));
        }
        // Kept for completeAuthorization, which must run on this same backend after authorize to
        // sign the second step.
        temporarySecret_ =
            answer.contains("oauth_token_secret") ? answer.at("oauth_token_secret") : std::string();
        const std::string page =
            link_.serviceURL + "/OAuth.action?oauth_token=" + oauth::percentEncoded(token->second);
        const auto url = foundation::URL::fromString(page);
        // The temporary token is returned only once the browser has been asked to open the sign-in
        // page.
        if (!url || !foundation::Workspace::shared().openURL(*url)) {
            return EDAMServiceUnavailableError("its sign-in page could not be opened");
        }
        return std::optional<std::string>(token->second);
    } catch (...) {
        return errorOfFailure(std::current_exception());
    }
}

ServiceResult<std::string> EDAMWireBackend::completeAuthorization(const std::string& temporaryToken,
                                                                  const std::string& verifier) {
    std::lock_guard guard(lock_);
    try {
        // The request is signed with the secret saved by authorize, and carries the verifier that
        // came back through the callback.
        const std::string body = oauth::requestParameters(
            consumerKey_, consumerSecret_, temporarySecret_,
            {{"oauth_token", temporaryToken}, {"oauth_verifier", verifier}});
        const auto reply =
            http_.request(link_.serviceURL + "/oauth", &body, "application/x-www-form-urlencoded");
        const auto answer = oauth::parseForm(reply.body);
        const auto token = answer.find("oauth_token");
        if (reply.status != 200 || token == answer.end() || token->second.empty()) {
            return foundation::NSError(EDAMError(EDAMErrorCode_INVALID_AUTH, "oauth_verifier"));
        }
        // The service may return the note store address with the token. If it does, the address is
        // cached here and written to the link file, so noteStoreURL needs no user store call.
        if (const auto store = answer.find("edam_noteStoreUrl"); store != answer.end()) {
            link_.noteStoreURL = store->second;
            if (auto kept = readServiceLink()) {
                kept->noteStoreURL = store->second;
                writeServiceLink(*kept);
            }
        }
        return token->second;
    } catch (...) {
        return errorOfFailure(std::current_exception());
    }
}

ServiceResult<bool> EDAMWireBackend::checkVersion(const std::string& clientName) {
    // Sends clientName and the two fixed numbers given here. The service's true or false answer
    // becomes the result.
    return call<bool, edam::UserStoreClient>(
        link_.serviceURL + "/edam/user", [&](auto& c) { c.send_checkVersion(clientName, 1, 28); },
        [](auto& c) { return c.recv_checkVersion(); });
}

ServiceResult<EDAMUser> EDAMWireBackend::getUser(const std::string& token) {
    return call<EDAMUser, edam::UserStoreClient>(
        link_.serviceURL + "/edam/user", [&](auto& c) { c.send_getUser(token); },
        [](auto& c) {
            edam::User user;
            c.recv_getUser(user);
            return fromWire(user);
        });
}

// A note store call: its address first (asked of the user store once).
#define QB_NOTE_STORE_CALL(Type, sendCall, receiveBody)                                            \
    const auto store = noteStoreURL(token);                                                        \
    if (failed(store)) {                                                                           \
        return errorOf(store);                                                                     \
    }                                                                                              \
    return call<Type, edam::NoteStoreClient>(                                                      \
        valueOf(store), [&](auto& c) { c.sendCall; }, [&](auto& c) receiveBody)

// Each of these note store calls expands QB_NOTE_STORE_CALL: if resolving the address fails, that
// error is returned as it is; otherwise a call is made with a send lambda and a receive block that
// converts the wire types.
ServiceResult<EDAMSyncState> EDAMWireBackend::getSyncState(const std::string& token) {
    QB_NOTE_STORE_CALL(EDAMSyncState, send_getSyncState(token), {
        edam::SyncState state;
        c.recv_getSyncState(state);
        return fromWire(state);
    });
}

ServiceResult<std::vector<EDAMNotebook>> EDAMWireBackend::listNotebooks(const std::string& token) {
    QB_NOTE_STORE_CALL(std::vector<EDAMNotebook>, send_listNotebooks(token), {
        std::vector<edam::Notebook> notebooks;
        c.recv_listNotebooks(notebooks);
        std::vector<EDAMNotebook> out;
        for (const auto& notebook : notebooks) {
            out.push_back(fromWire(notebook));
        }
        return out;
    });
}

ServiceResult<std::vector<EDAMLinkedNotebook>>
EDAMWireBackend::listLinkedNotebooks(const std::string& token) {
    QB_NOTE_STORE_CALL(std::vector<EDAMLinkedNotebook>, send_listLinkedNotebooks(token), {
        std::vector<edam::LinkedNotebook> notebooks;
        c.recv_listLinkedNotebooks(notebooks);
        std::vector<EDAMLinkedNotebook> out;
        for (const auto& notebook : notebooks) {
            out.push_back(fromWire(notebook));
        }
        return out;
    });
}

ServiceResult<std::vector<EDAMTag>> EDAMWireBackend::listTags(const std::string& token) {
    QB_NOTE_STORE_CALL(std::vector<EDAMTag>, send_listTags(token), {
        std::vector<edam::Tag> tags;
        c.recv_listTags(tags);
        std::vector<EDAMTag> out;
        for (const auto& tag : tags) {
            out.push_back(fromWire(tag));
        }
        return out;
    });
}

ServiceResult<EDAMNotebook> EDAMWireBackend::getDefaultNotebook(const std::string& token) {
    QB_NOTE_STORE_CALL(EDAMNotebook, send_getDefaultNotebook(token), {
        edam::Notebook notebook;
        c.recv_getDefaultNotebook(notebook);
        return fromWire(notebook);
    });
}

ServiceResult<EDAMNotesMetadataList>
EDAMWireBackend::findNotesMetadata(const std::string& token, const EDAMNoteFilter& filter,
                                   std::int32_t offset, std::int32_t maxNotes,
                                   const EDAMNotesMetadataResultSpec& resultSpec) {
    QB_NOTE_STORE_CALL(
        EDAMNotesMetadataList,
        send_findNotesMetadata(token, toWire(filter), offset, maxNotes, toWire(resultSpec)), {
            edam::NotesMetadataList list;
            c.recv_findNotesMetadata(list);
            return fromWire(list);
        });
}

ServiceResult<EDAMSyncChunk>
EDAMWireBackend::getFilteredSyncChunk(const std::string& token, std::int32_t afterUSN,
                                      std::int32_t maxEntries, const EDAMSyncChunkFilter& filter) {
    QB_NOTE_STORE_CALL(EDAMSyncChunk,
                       send_getFilteredSyncChunk(token, afterUSN, maxEntries, toWire(filter)), {
                           edam::SyncChunk chunk;
                           c.recv_getFilteredSyncChunk(chunk);
                           return fromWire(chunk);
                       });
}

ServiceResult<EDAMNote> EDAMWireBackend::createNote(const std::string& token,
                                                    const EDAMNote& note) {
    QB_NOTE_STORE_CALL(EDAMNote, send_createNote(token, toWire(note)), {
        edam::Note made;
        c.recv_createNote(made);
        return fromWire(made);
    });
}

ServiceResult<EDAMNote> EDAMWireBackend::getNote(const std::string& token, const Guid& guid,
                                                 bool withContent, bool withResourcesData) {
    // The last two flags of the request are always false.
    QB_NOTE_STORE_CALL(EDAMNote,
                       send_getNote(token, guid, withContent, withResourcesData, false, false), {
                           edam::Note note;
                           c.recv_getNote(note);
                           return fromWire(note);
                       });
}

ServiceResult<EDAMNote>
EDAMWireBackend::createNoteInLinkedNotebook(const std::string& token, const EDAMNote& note,
                                            const EDAMLinkedNotebook& linkedNotebook) {
    // A business notebook's notes go to its own note store with the shared
    // token in the service; here the linked notebook's guid names it.
    EDAMNote placed = note;
    // Only notebookGuid changes. The note is then sent through the user's own note store and
    // token, like any other createNote.
    placed.notebookGuid = linkedNotebook.guid;
    return createNote(token, placed);
}

#undef QB_NOTE_STORE_CALL

// Decodes bytes that are already held as a createNote reply, without any network use. reply stays
// alive for the whole decode, which matters because Exchange observes it.
ServiceResult<EDAMNote> EDAMWireBackend::readCreateNoteReply(std::string_view reply) {
    try {
        Exchange<edam::NoteStoreClient> exchange(reply);
        edam::Note made;
        exchange.client->recv_createNote(made);
        return fromWire(made);
    } catch (...) {
        return errorOfFailure(std::current_exception());
    }
}

// Returns true only if reply decodes as a normal result for call, and, where a conversion is done,
// that conversion succeeds. A reply that carries a service exception also gives false, because its
// recv throws it.
bool EDAMWireBackend::readsAsReply(std::string_view call, std::string_view reply) {
    try {
        Exchange<edam::NoteStoreClient> exchange(reply);
        auto& client = *exchange.client;
        if (call == "getFilteredSyncChunk") {
            edam::SyncChunk chunk;
            client.recv_getFilteredSyncChunk(chunk);
            (void)fromWire(chunk);
        } else if (call == "findNotesMetadata") {
            edam::NotesMetadataList list;
            client.recv_findNotesMetadata(list);
            (void)fromWire(list);
        } else if (call == "listNotebooks") {
            std::vector<edam::Notebook> notebooks;
            client.recv_listNotebooks(notebooks);
        } else {
            edam::Note note;
            client.recv_createNote(note);
            (void)fromWire(note);
        }
        return true;
    } catch (...) {
        (void)errorOfFailure(std::current_exception());
        return false;
    }
}

} // namespace evernote::wire
