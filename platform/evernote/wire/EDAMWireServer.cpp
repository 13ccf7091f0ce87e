/*
 * Serves a local note service over HTTP or HTTPS as an EDAM endpoint. POSTs to /edam/user and
 * /edam/note/... are decoded with Thrift's binary protocol and answered from the service, while
 * /oauth and /OAuth.action run an OAuth 1.0a sign-in. serve binds a listener, then a poll loop
 * hands each accepted socket to its own detached thread. That thread reads requests with
 * readRequest, routes them through one shared Store, and writes each answer on the same connection
 * until the connection closes. The Store's mutex lets one call or OAuth step run at a time, and
 * the Store keeps the pending sign-ins between the request for a temporary token, the
 * authorization page and the exchange for the access token. stop writes to a pipe the poll loop
 * watches; serve then drains the live connections and returns.
 */
#include "EDAMWireServer.h"

#include "CheckedProtocol.h"
#include "EDAMWireConvert.h"
#include "NoteStore.h"
#include "OAuth.h"
#include "UserStore.h"

#include "evernote/EDAMErrors.h"
#include "foundation/Log.h"
#include "foundation/Text.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <unistd.h>

namespace evernote::wire {

namespace {

using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

// The read and write ends of the pipe that stop() writes to. Both are -1 while no serve is
// running, so stop() then writes nothing.
int gStopPipe[2] = {-1, -1};

// The head limit bounds the bytes buffered before the blank line. kIdleSeconds is used as both the
// receive and the send timeout on every connection.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr int kIdleSeconds = 30;

// Writes two hex digits per random byte, high nibble first, so randomHex(16) gives 32 characters;
// for example, the byte 0xa7 becomes a7.
std::string randomHex(std::size_t bytes) {
    std::string out;
    std::vector<unsigned char> random(bytes);
    RAND_bytes(random.data(), static_cast<int>(random.size()));
    for (const unsigned char byte : random) {
        out += "0123456789abcdef"[byte >> 4];
        out += "0123456789abcdef"[byte & 0xF];
    }
    return out;
}

// Escapes text that comes from a request before it is placed into an HTML page or attribute.
std::string htmlEscaped(std::string_view text) {
    std::string out;
    foundation::appendXmlEscaped(out, text);
    return out;
}

// One client connection, plain or TLS.
class Connection {
public:
    // Takes ownership of the SSL object, which is shut down and freed when the connection ends. It
    // does not own fd.
    Connection(int fd, SSL* ssl)
        : fd_(fd)
        , ssl_(ssl) {}
    // The socket itself is closed by whoever accepted it.
    ~Connection() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
    }
    // TLS reads are capped at 1 MiB per call because SSL_read takes an int size. Any TLS failure,
    // and a clean close, reads as -1. A plain socket returns recv's result, which is 0 at end of
    // stream, so callers test got <= 0.
    long read(char* into, std::size_t size) {
        if (ssl_) {
            const int got =
                SSL_read(ssl_, into, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
            return got > 0 ? got : -1;
        }
        return ::recv(fd_, into, size, 0);
    }
    // Loops until every byte is sent, because both send and SSL_write may take only part of the
    // buffer. MSG_NOSIGNAL makes a peer that has gone away return an error instead of raising
    // SIGPIPE.
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            long sent = 0;
            if (ssl_) {
                const int put =
                    SSL_write(ssl_, bytes.data(),
                              static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
                sent = put > 0 ? put : -1;
            } else {
                sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            }
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

private:
    int fd_;
    SSL* ssl_;
};

// One parsed HTTP request. query is the raw text after '?', left undecoded.
struct Request {
    std::string method;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers; // names lowered
    std::string body;
    bool keepAlive = true;
};

struct Response {
    int status = 200;
    std::string contentType = "application/x-thrift";
    std::string body;
    std::string location;
};

// The reason phrase for the status line. Any status not listed gets the generic "Error".
const char* reasonOf(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// A plain-text answer with a trailing newline and no Location header.
Response text(int status, std::string words) {
    return Response{status, "text/plain; charset=utf-8", std::move(words) + "\n", {}};
}

// Reads one request; nothing at the connection's end or on a request it
// answers itself (too large, malformed).
std::optional<Request> readRequest(Connection& connection, std::string& pending,
                                   std::size_t maxBody, Response* refusal) {
    // pending carries bytes across calls on one connection, so whatever was read past this
    // request's end stays there for the next request. refusal is written only when an answer
    // should be sent back. A nullopt with refusal left at its default 200 means the connection
    // ended.
    std::size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        // The limit is checked before each read, so a head can grow up to one 16 KiB read past
        // kMaxHeadBytes before it is refused.
        if (pending.size() > kMaxHeadBytes) {
            *refusal = text(413, "The request's head is too large.");
            return std::nullopt;
        }
        char buffer[16 * 1024];
        const long got = connection.read(buffer, sizeof buffer);
        if (got <= 0) {
            return std::nullopt;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
    }
    Request request;
    const std::string_view head = std::string_view(pending).substr(0, headEnd);
    // When the head is a single line, find returns npos and the min makes the whole head the
    // request line.
    const std::size_t lineEnd = std::min(head.find("\r\n"), head.size());
    const std::string_view line = head.substr(0, lineEnd);
    const std::size_t space1 = line.find(' ');
    const std::size_t space2 = line.rfind(' ');
    // The line needs two separate spaces, for method, target and version; "GET /" with only one
    // space is refused.
    if (space1 == std::string_view::npos || space2 == space1) {
        *refusal = text(400, "The request line cannot be read.");
        return std::nullopt;
    }
    request.method = line.substr(0, space1);
    std::string target(line.substr(space1 + 1, space2 - space1 - 1));
    const std::string version(line.substr(space2 + 1));
    // Only HTTP/1.1 keeps the connection open by default. Any other version closes it unless a
    // Connection header asks for keep-alive.
    request.keepAlive = version == "HTTP/1.1";
    if (const std::size_t question = target.find('?'); question != std::string::npos) {
        request.query = target.substr(question + 1);
        target.resize(question);
    }
    // "//edam/user" is "/edam/user": some clients join their paths so.
    while (target.size() > 1 && target[0] == '/' && target[1] == '/') {
        target.erase(0, 1);
    }
    request.path = target;
    // Header lines start after the request line's CRLF. A line without a colon is skipped, and a
    // repeated header name keeps its last value.
    for (std::size_t at = lineEnd + 2; at < head.size();) {
        const std::size_t end = std::min(head.find("\r\n", at), head.size());
        const std::string_view field = head.substr(at, end - at);
        if (const std::size_t colon = field.find(':'); colon != std::string_view::npos) {
            std::string value(field.substr(colon + 1));
            // Only leading spaces are trimmed; trailing whitespace stays in the value.
            while (!value.empty() && value.front() == ' ') {
                value.erase(0, 1);
            }
            request.headers[foundation::asciiLowercase(std::string(field.substr(0, colon)))] =
                value;
        }
        at = end + 2;
    }
    if (const auto connectionHeader = request.headers.find("connection");
        connectionHeader != request.headers.end()) {
        const std::string value = foundation::asciiLowercase(connectionHeader->second);
        // "close" always ends the connection and "keep-alive" always keeps it. Any other value
        // leaves the default that the version set.
        request.keepAlive = value == "close" ? false : value == "keep-alive" || request.keepAlive;
    }
    // Drops the head and its blank line (the 4 bytes of CRLFCRLF), leaving pending at the first
    // body byte.
    pending.erase(0, headEnd + 4);
    // More of the connection's bytes until pending holds at least `wanted`.
    const auto fill = [&](std::size_t wanted) {
        // Each read asks for at most the bytes still wanted, so a fill never reads further into
        // the stream than it needs.
        while (pending.size() < wanted) {
            char buffer[64 * 1024];
            const long got =
                connection.read(buffer, std::min(sizeof buffer, wanted - pending.size()));
            if (got <= 0) {
                return false;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    };
    if (const auto coding = request.headers.find("transfer-encoding");
        coding != request.headers.end()) {
        // Any transfer coding other than chunked is refused, because then no length can be known.
        if (foundation::asciiLowercase(coding->second) != "chunked") {
            *refusal = text(411, "A request must give its length or come in chunks.");
            return std::nullopt;
        }
        while (true) {
            std::size_t lineEnd;
            while ((lineEnd = pending.find("\r\n")) == std::string::npos) {
                // A chunk-size line may be at most 1024 bytes. Until its CRLF arrives, fill reads
                // at least one more byte per round.
                if (pending.size() > 1024 || !fill(pending.size() + 1)) {
                    *refusal = text(400, "A chunk's size cannot be read.");
                    return std::nullopt;
                }
            }
            std::size_t size = 0;
            try {
                // The size is hex, and stoull stops at the first character that is not a hex
                // digit, so a chunk extension after ';' is ignored. For example, "1a;x" gives 26
                // bytes.
                size = std::stoull(pending.substr(0, lineEnd), nullptr, 16);
            } catch (...) {
                *refusal = text(400, "A chunk's size cannot be read.");
                return std::nullopt;
            }
            // The size is tested on its own first, so the sum that follows is at most twice
            // maxBody and cannot wrap around.
            if (size > maxBody || request.body.size() + size > maxBody) {
                *refusal = text(413, "The request is larger than this service takes.");
                return std::nullopt;
            }
            pending.erase(0, lineEnd + 2);
            // Waits for the chunk's data plus the two bytes of its trailing CRLF. Those two bytes
            // are dropped unchecked.
            if (!fill(size + 2)) {
                return std::nullopt;
            }
            request.body.append(pending, 0, size);
            pending.erase(0, size + 2);
            // For the last chunk, size 0, fill(2) has just taken the CRLF that ends the body, so
            // the loop is done.
            if (size == 0) {
                return request; // no trailers are sent by the clients of this service
            }
        }
    }
    // A request with neither Content-Length nor chunks is taken to have an empty body.
    std::size_t length = 0;
    if (const auto found = request.headers.find("content-length"); found != request.headers.end()) {
        try {
            // A value that does not start with a number throws here and is refused with 400.
            length = std::stoull(found->second);
        } catch (...) {
            *refusal = text(400, "The request's length cannot be read.");
            return std::nullopt;
        }
    }
    if (length > maxBody) {
        *refusal = text(413, "The request is larger than this service takes.");
        return std::nullopt;
    }
    if (!fill(length)) {
        return std::nullopt;
    }
    // Only the stated length is taken; any bytes after it stay in pending as the start of the next
    // request.
    request.body = pending.substr(0, length);
    pending.erase(0, length);
    return request;
}

// The caller decides keepAlive, and the Connection header is chosen to match it. Returns false
// when the bytes could not all be sent.
bool writeResponse(Connection& connection, const Response& response, bool keepAlive) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       reasonOf(response.status) + "\r\nContent-Type: " + response.contentType +
                       "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (!response.location.empty()) {
        head += "Location: " + response.location + "\r\n";
    }
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    // One write: a head and a body sent apart wait for each other's
    // acknowledgement (Nagle's algorithm against delayed acks), 40 ms a call.
    head += response.body;
    return connection.write(head);
}

// The store's calls, one at a time, as EDAM's services.
class Store {
public:
    // Routes requests by path, and keeps the pending sign-ins that link the three OAuth steps.
    Store(std::shared_ptr<LocalNoteService> service, ServeOptions options)
        : service_(std::move(service))
        , options_(std::move(options)) {}

    Response handle(const Request& request, const std::string& base);
    // Counts every request handled, including 404s. It is atomic because connection threads
    // increment it concurrently.
    std::atomic<std::size_t> answered{0};

private:
    Response thrift(const Request& request, bool userStore, const std::string& base);
    Response oauthStep(const Request& request, const std::string& base);
    Response authorizationPage(const Request& request);

    std::shared_ptr<LocalNoteService> service_;
    ServeOptions options_;
    std::mutex lock_;
    // A sign-in between its temporary token and the token exchange. The secret signs the exchange,
    // and the callback is where the authorization page sends the user back.
    struct Pending {
        std::string consumerKey;
        std::string secret;
        std::string callback;
        std::string verifier; // once the user allowed it
    };
    // std::map keeps the tokens sorted, so erasing begin() removes the smallest token, not the
    // oldest one.
    std::map<std::string, Pending> pending_; // by temporary token
};

// The value (taken, not referred to: a range-for over a call's answer would
// outlive the answer), or the service's error raised as EDAM's exception.
template <class T> T answered(ServiceResult<T>&& result) {
    // raise never returns, so std::get is reached only when the result holds a value.
    if (failed(result)) {
        raise(errorOf(result));
    }
    return std::get<T>(std::move(result));
}

// Each method converts its wire arguments with fromWire, calls the service, and writes the answer
// back through toWire. A service error leaves as an EDAM exception thrown by answered, for the
// generated processor to write as the call's reply.
class NoteStoreHandler : public edam::NoteStoreIf {
public:
    explicit NoteStoreHandler(LocalNoteService& service)
        : service_(service) {}
    void getSyncState(edam::SyncState& out, const std::string& token) override {
        out = toWire(answered(service_.getSyncState(token)));
    }
    void getFilteredSyncChunk(edam::SyncChunk& out, const std::string& token, int32_t afterUSN,
                              int32_t maxEntries, const edam::SyncChunkFilter& filter) override {
        out = toWire(
            answered(service_.getFilteredSyncChunk(token, afterUSN, maxEntries, fromWire(filter))));
    }
    void listNotebooks(std::vector<edam::Notebook>& out, const std::string& token) override {
        for (const auto& notebook : answered(service_.listNotebooks(token))) {
            out.push_back(toWire(notebook));
        }
    }
    void getDefaultNotebook(edam::Notebook& out, const std::string& token) override {
        out = toWire(answered(service_.getDefaultNotebook(token)));
    }
    void createNotebook(edam::Notebook& out, const std::string& token,
                        const edam::Notebook& notebook) override {
        out = toWire(answered(service_.createNotebook(token, fromWire(notebook))));
    }
    void listTags(std::vector<edam::Tag>& out, const std::string& token) override {
        for (const auto& tag : answered(service_.listTags(token))) {
            out.push_back(toWire(tag));
        }
    }
    void createTag(edam::Tag& out, const std::string& token, const edam::Tag& tag) override {
        out = toWire(answered(service_.createTag(token, fromWire(tag))));
    }
    void findNotesMetadata(edam::NotesMetadataList& out, const std::string& token,
                           const edam::NoteFilter& filter, int32_t offset, int32_t maxNotes,
                           const edam::NotesMetadataResultSpec& wanted) override {
        out = toWire(answered(service_.findNotesMetadata(token, fromWire(filter), offset, maxNotes,
                                                         fromWire(wanted))));
    }
    // The last two flags of the EDAM call are accepted but not passed on to the service.
    void getNote(edam::Note& out, const std::string& token, const edam::Guid& guid,
                 bool withContent, bool withResourcesData, bool, bool) override {
        out = toWire(answered(service_.getNote(token, guid, withContent, withResourcesData)));
    }
    void createNote(edam::Note& out, const std::string& token, const edam::Note& note) override {
        EDAMNote made = fromWire(note);
        // A note for a business notebook names the linked notebook's guid.
        if (made.notebookGuid) {
            // A notebook guid that matches a linked notebook's guid sends the note into that
            // notebook, with notebookGuid cleared. Any other guid, or none, goes to createNote.
            // This costs one listLinkedNotebooks per note that names a notebook.
            for (const auto& linked : answered(service_.listLinkedNotebooks(token))) {
                if (linked.guid == made.notebookGuid) {
                    made.notebookGuid.reset();
                    out =
                        toWire(answered(service_.createNoteInLinkedNotebook(token, made, linked)));
                    return;
                }
            }
        }
        out = toWire(answered(service_.createNote(token, made)));
    }
    void listLinkedNotebooks(std::vector<edam::LinkedNotebook>& out,
                             const std::string& token) override {
        for (const auto& notebook : answered(service_.listLinkedNotebooks(token))) {
            out.push_back(toWire(notebook));
        }
    }

private:
    LocalNoteService& service_;
};

class UserStoreHandler : public edam::UserStoreIf {
public:
    UserStoreHandler(LocalNoteService& service, std::string base)
        : service_(service)
        , base_(std::move(base)) {}
    bool checkVersion(const std::string&, int16_t major, int16_t minor) override {
        // For example, 1.24 and 2.0 both get false.
        return major == 1 && minor >= 25; // the versions whose fields this service speaks
    }
    void getUser(edam::User& out, const std::string& token) override {
        out = toWire(answered(service_.getUser(token)));
    }
    void getNoteStoreUrl(std::string& out, const std::string& token) override {
        out = noteStoreURL(token);
    }
    void getUserUrls(edam::UserUrls& out, const std::string& token) override {
        out.__set_noteStoreUrl(noteStoreURL(token));
        out.__set_userStoreUrl(base_ + "/edam/user");
        out.__set_webApiUrlPrefix(base_ + "/");
    }

private:
    // A user with no shard id gets s1, so <base>/edam/note/s1. The handler serves any shard path
    // the same way.
    std::string noteStoreURL(const std::string& token) {
        const EDAMUser& user = answered(service_.getUser(token));
        return base_ + "/edam/note/" + user.shardId.value_or("s1");
    }
    LocalNoteService& service_;
    std::string base_;
};

Response Store::thrift(const Request& request, bool userStore, const std::string& base) {
    if (request.method != "POST") {
        return text(405, "EDAM calls are POSTs.");
    }
    // TConfiguration takes an int, so the maximum message size is clipped at 1 GiB even when
    // maxRequestBytes is larger.
    auto config = std::make_shared<TConfiguration>(
        static_cast<int>(std::min<std::size_t>(options_.maxRequestBytes, 1U << 30)));
    // OBSERVE wraps the request body without copying it, and the body is only read. The const_cast
    // is there because TMemoryBuffer takes a non-const pointer.
    auto in = std::make_shared<TMemoryBuffer>(
        reinterpret_cast<std::uint8_t*>(const_cast<char*>(request.body.data())),
        static_cast<std::uint32_t>(request.body.size()), TMemoryBuffer::OBSERVE, config);
    auto out = std::make_shared<TMemoryBuffer>();
    auto input = std::make_shared<CheckedBinaryProtocol>(in);
    auto output = std::make_shared<TBinaryProtocol>(out);
    try {
        // Holds the Store lock across the whole call, so calls from different connection threads
        // reach the service one at a time. The same lock guards pending_ in the OAuth steps.
        std::lock_guard guard(lock_);
        if (userStore) {
            edam::UserStoreProcessor processor(std::make_shared<UserStoreHandler>(*service_, base));
            processor.process(input, output, nullptr);
        } else {
            edam::NoteStoreProcessor processor(std::make_shared<NoteStoreHandler>(*service_));
            processor.process(input, output, nullptr);
        }
    } catch (const std::exception& e) {
        // Anything that process throws, such as a body the checked protocol refuses, is answered
        // with 400 rather than a Thrift reply.
        return text(400, std::string("The call cannot be read: ") + e.what());
    }
    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    // getBuffer points into out's own storage, so the bytes are copied into the response before
    // out is released.
    out->getBuffer(&data, &size);
    return Response{
        200, "application/x-thrift", std::string(reinterpret_cast<char*>(data), size), {}};
}

// Collects OAuth parameters from three places in order: the query, a form body (only when the
// content type says it is one), and the Authorization header. value() returns the first match, so
// the query wins when a name is repeated. Without oauth_token the call issues a temporary token.
// With one, it exchanges a verified temporary token for the service's developer token.
Response Store::oauthStep(const Request& request, const std::string& base) {
    oauth::Parameters parameters;
    for (const auto& [name, value] : oauth::parseForm(request.query)) {
        parameters.emplace_back(name, value);
    }
    if (const auto type = request.headers.find("content-type");
        type != request.headers.end() &&
        type->second.starts_with("application/x-www-form-urlencoded")) {
        for (const auto& [name, value] : oauth::parseForm(request.body)) {
            parameters.emplace_back(name, value);
        }
    }
    if (const auto header = request.headers.find("authorization");
        header != request.headers.end()) {
        const auto more = oauth::parseAuthorizationHeader(header->second);
        parameters.insert(parameters.end(), more.begin(), more.end());
    }
    const auto value = [&](const std::string& name) -> std::string {
        for (const auto& [key, found] : parameters) {
            if (key == name) {
                return found;
            }
        }
        return {};
    };
    const std::string consumerKey = value("oauth_consumer_key");
    const auto consumer = options_.consumers.find(consumerKey);
    if (consumer == options_.consumers.end()) {
        return text(401, "Unknown consumer key.");
    }
    // The lock is taken after the consumer lookup, because options_ is not changed after
    // construction while pending_ is.
    std::lock_guard guard(lock_);
    const std::string token = value("oauth_token");
    // The signature is checked against the base built from the Host header plus the path, so the
    // client must sign the same scheme, host and port it connected to.
    const std::string address = base + request.path;
    if (token.empty()) {
        // In the first step there is no token secret yet, so an empty one is used for the
        // signature.
        if (!oauth::verify(parameters, request.method, address, consumer->second, "")) {
            return text(401, "The request's signature is not valid.");
        }
        const std::string callback = value("oauth_callback");
        if (callback.empty()) {
            return text(400, "oauth_callback is required.");
        }
        // Caps the waiting sign-ins at 1000. Because the keys carry random hex, the entry removed
        // is an arbitrary one.
        if (pending_.size() >= 1000) {
            pending_.erase(pending_.begin()); // a bound, however many sign-ins are left waiting
        }
        // A temporary token is the fixed prefix plus 32 hex characters, and its secret is 32 hex
        // characters.
        const std::string temporary = "qb-temp-" + randomHex(16);
        const std::string secret = randomHex(16);
        pending_[temporary] = Pending{consumerKey, secret, callback, {}};
        return Response{200,
                        "application/x-www-form-urlencoded",
                        "oauth_token=" + temporary + "&oauth_token_secret=" + secret +
                            "&oauth_callback_confirmed=true",
                        {}};
    }
    const auto found = pending_.find(token);
    // A temporary token is honoured only for the consumer key that asked for it.
    if (found == pending_.end() || found->second.consumerKey != consumerKey) {
        return text(401, "Unknown or used temporary token.");
    }
    if (!oauth::verify(parameters, request.method, address, consumer->second,
                       found->second.secret)) {
        return text(401, "The request's signature is not valid.");
    }
    // The verifier is empty until the user clicks Allow, so any exchange before that fails, even
    // one that sends an empty oauth_verifier.
    if (found->second.verifier.empty() || value("oauth_verifier") != found->second.verifier) {
        return text(401, "The verifier does not match: the user has not allowed this sign-in.");
    }
    // The sign-in is erased before the account is looked up, so a temporary token can be exchanged
    // only once, even when the service fails afterwards.
    pending_.erase(found);
    const auto account = service_->developerToken();
    if (failed(account)) {
        return text(503, errorOf(account).localizedDescription());
    }
    const auto user = service_->getUser(valueOf(account));
    if (failed(user)) {
        return text(503, errorOf(user).localizedDescription());
    }
    // The shard, like the one for the note store URL, falls back to s1.
    const std::string shard = valueOf(user).shardId.value_or("s1");
    return Response{
        200,
        "application/x-www-form-urlencoded",
        "oauth_token=" + oauth::percentEncoded(valueOf(account)) +
            "&oauth_token_secret=" + "&edam_shard=" + shard +
            "&edam_userId=" + std::to_string(valueOf(user).id.value_or(0)) +
            "&edam_expires=" + std::to_string(4102444800000LL) +
            "&edam_noteStoreUrl=" + oauth::percentEncoded(base + "/edam/note/" + shard) +
            "&edam_webApiUrlPrefix=" + oauth::percentEncoded(base + "/shard/" + shard + "/"),
        {}};
}

// GET shows the Allow or Decline form for a pending token. A POST of that form records the answer
// and redirects to the consumer's callback. The token is read from the body for a POST and from
// the query otherwise.
Response Store::authorizationPage(const Request& request) {
    const auto form =
        request.method == "POST" ? oauth::parseForm(request.body) : oauth::parseForm(request.query);
    const auto token = form.find("oauth_token");
    std::lock_guard guard(lock_);
    const auto found = token == form.end() ? pending_.end() : pending_.find(token->second);
    if (found == pending_.end()) {
        return Response{400,
                        "text/html; charset=utf-8",
                        "<!DOCTYPE html><title>Sign-in</title><p>This sign-in request is unknown "
                        "or has been answered.</p>\n",
                        {}};
    }
    if (request.method == "GET") {
        // The token and the consumer key come from the request, so both are escaped before they go
        // into the page.
        const std::string escaped = htmlEscaped(found->first);
        return Response{
            200,
            "text/html; charset=utf-8",
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Authorize access</title>"
            "</head><body><h1>Authorize access</h1><p>The application <b>" +
                htmlEscaped(found->second.consumerKey) +
                "</b> asks to read and create notes in your account.</p>"
                "<form method=\"post\" action=\"/OAuth.action\"><input type=\"hidden\" "
                "name=\"oauth_token\" value=\"" +
                escaped +
                "\"><button type=\"submit\" name=\"authorize\" value=\"Allow\">Allow</button> "
                "<button type=\"submit\" name=\"authorize\" value=\"Decline\">Decline</button>"
                "</form></body></html>\n",
            {}};
    }
    const auto answer = form.find("authorize");
    const bool allowed = answer != form.end() && answer->second == "Allow";
    std::string callback = found->second.callback;
    // Adds the token with "?" or "&" depending on whether the callback already has a query. For
    // example, a callback of cb?x=1 becomes cb?x=1&oauth_token=....
    callback += callback.find('?') == std::string::npos ? "?" : "&";
    callback += "oauth_token=" + oauth::percentEncoded(found->first);
    // Allow keeps the entry and stores a fresh verifier for the exchange. Decline, or any other
    // answer, removes the entry and sends the user back without a verifier.
    if (allowed) {
        found->second.verifier = randomHex(12);
        callback += "&oauth_verifier=" + found->second.verifier;
    } else {
        pending_.erase(found);
    }
    // A 302 with a Location header, plus a link in the body for clients that do not follow the
    // redirect.
    return Response{302, "text/html; charset=utf-8",
                    "<!DOCTYPE html><title>Sign-in</title><p><a href=\"" + htmlEscaped(callback) +
                        "\">Continue</a></p>\n",
                    callback};
}

Response Store::handle(const Request& request, const std::string& base) {
    ++answered;
    if (request.path == "/edam/user") {
        return thrift(request, true, base);
    }
    // Any path under /edam/note/ is treated as the note store, whatever shard it names.
    if (request.path.starts_with("/edam/note/")) {
        return thrift(request, false, base);
    }
    if (request.path == "/oauth") {
        return oauthStep(request, base);
    }
    if (request.path == "/OAuth.action") {
        return authorizationPage(request);
    }
    return text(404, "Nothing is served at " + request.path + ".");
}

// Shared by serve and the connection threads, all under lock. live holds the open sockets so serve
// can shut them down, and ended is signalled each time a connection thread finishes.
struct Server {
    std::mutex lock;
    std::condition_variable ended;
    std::set<int> live;
    int connections = 0;
};

// Serves one connection until it closes, idles out, fails a write or asks not to be kept alive.
// The caller's thread closes fd afterwards.
void serveConnection(Store& store, SSL_CTX* tls, int fd, const ServeOptions& options,
                     const std::string& fallbackBase) {
    const int noDelay = 1;
    // Turns off Nagle's algorithm so that small replies go out without delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    timeval idle{kIdleSeconds, 0};
    // With these timeouts a read or write that waits kIdleSeconds fails, and the failure ends the
    // connection.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
    SSL* ssl = nullptr;
    if (tls) {
        ssl = SSL_new(tls);
        SSL_set_fd(ssl, fd);
        // After a failed handshake only the SSL object is freed here; the socket is left to the
        // thread that accepted it.
        if (SSL_accept(ssl) <= 0) {
            ERR_clear_error();
            SSL_free(ssl);
            return;
        }
    }
    Connection connection(fd, ssl);
    std::string pending;
    while (true) {
        Response refusal;
        const auto request = readRequest(connection, pending, options.maxRequestBytes, &refusal);
        if (!request) {
            // A refusal is sent with Connection: close, and then the connection ends either way.
            if (refusal.status != 200) {
                writeResponse(connection, refusal, false);
            }
            return;
        }
        const auto host = request->headers.find("host");
        // Uses the client's Host header as the base for URLs in answers unless it is empty or
        // contains one of these characters, in which case the listening address is used. The
        // scheme follows whether TLS is on.
        const std::string base = host != request->headers.end() && !host->second.empty() &&
                                         host->second.find_first_of("/\\ \"<>") == std::string::npos
                                     ? (tls ? "https://" : "http://") + host->second
                                     : fallbackBase;
        Response response;
        try {
            response = store.handle(*request, base);
        } catch (const std::exception& e) {
            // An exception from the Store is answered with 503, and the connection stays open for
            // the next request.
            response = text(503, std::string("The service failed: ") + e.what());
        }
        if (!writeResponse(connection, response, request->keepAlive) || !request->keepAlive) {
            return;
        }
    }
}

} // namespace

// Sends one byte that wakes serve's poll. write is async-signal-safe, and when no serve is running
// nothing is written.
void stop() {
    if (gStopPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = write(gStopPipe[1], &byte, 1);
    }
}

// Blocks until stop() is called, or until poll fails for a reason other than EINTR. Returns false
// with a reason only when setup fails. On return, answered holds the number of requests the Store
// handled.
bool serve(const std::shared_ptr<LocalNoteService>& service, const ServeOptions& options,
           std::string* error, std::size_t* answered) {
    const auto fail = [&](const std::string& reason) {
        if (error) {
            *error = reason;
        }
        return false;
    };
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls(nullptr, &SSL_CTX_free);
    if (!options.certificateFile.empty()) {
        tls.reset(SSL_CTX_new(TLS_server_method()));
        // TLS is turned on only when a certificate file is given. The chain, the key and whether
        // the two match are all checked before any connection is accepted.
        if (!tls ||
            SSL_CTX_use_certificate_chain_file(tls.get(), options.certificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls.get(), options.keyFile.c_str(), SSL_FILETYPE_PEM) !=
                1 ||
            SSL_CTX_check_private_key(tls.get()) != 1) {
            char reason[256] = "unknown";
            ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
            return fail("the certificate " + options.certificateFile + " or key " +
                        options.keyFile + " cannot be used: " + reason);
        }
        SSL_CTX_set_min_proto_version(tls.get(), TLS1_2_VERSION);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int problem =
            getaddrinfo(options.host.c_str(), std::to_string(options.port).c_str(), &hints, &found);
        problem != 0) {
        return fail("cannot listen on " + options.host + ": " + gai_strerror(problem));
    }
    int listener = -1;
    std::string reason = "no address";
    // The first address that both binds and listens is used. reason keeps the last failure, so it
    // can be reported when none worked.
    for (addrinfo* a = found; a && listener < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 64) == 0) {
            listener = fd;
        } else {
            reason = std::strerror(errno);
            close(fd);
        }
    }
    freeaddrinfo(found);
    if (listener < 0) {
        return fail("cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
                    reason);
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // The port is read back from the socket, so a requested port of 0 shows up in base as the port
    // the system chose.
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    const int port =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // An IPv6 literal is put in brackets for the URL, so ::1 becomes [::1].
    const std::string host =
        options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    const std::string base = (tls ? "https://" : "http://") + host + ":" + std::to_string(port);
    // If the pipe cannot be made, the listener that is already open is closed before failing.
    if (pipe2(gStopPipe, O_CLOEXEC) != 0) {
        close(listener);
        return fail(std::string("cannot make the stop pipe: ") + std::strerror(errno));
    }
    if (options.listening) {
        // The caller learns the base URL before the first connection is accepted.
        options.listening(base);
    }
    Store store(service, options);
    Server server;
    while (true) {
        pollfd watched[2] = {{listener, POLLIN, 0}, {gStopPipe[0], POLLIN, 0}};
        // Waits with no timeout. EINTR is retried; any other poll failure ends the loop in the
        // same way as stop.
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (watched[1].revents != 0) {
            break;
        }
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::unique_lock guard(server.lock);
        // Over the limit, a fixed 503 is written raw, before any TLS handshake, and the socket is
        // closed at once.
        if (server.connections >= options.maxConnections) {
            guard.unlock();
            static constexpr char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: "
                                            "0\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] const auto sent = send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
            close(fd);
            continue;
        }
        ++server.connections;
        server.live.insert(fd);
        guard.unlock();
        // The thread captures references to serve's locals. That works only because serve waits
        // for the count to reach zero before it returns.
        std::thread([&server, &store, &options, &base, fd, ssl = tls.get()] {
            serveConnection(store, ssl, fd, options, base);
            std::lock_guard done(server.lock);
            server.live.erase(fd);
            close(fd); // under the lock: stop never shuts down a number reused since
            --server.connections;
            server.ended.notify_all();
        }).detach();
    }
    close(listener);
    {
        // Connections waiting for their next request end now; one under way
        // finishes its answer first.
        std::unique_lock guard(server.lock);
        for (const int fd : server.live) {
            // SHUT_RD makes a blocked read return end-of-stream, so idle connections end, while
            // writes still go through.
            shutdown(fd, SHUT_RD);
        }
        server.ended.wait(guard, [&] { return server.connections == 0; });
    }
    if (answered) {
        *answered = store.answered;
    }
    close(gStopPipe[0]);
    close(gStopPipe[1]);
    // Resets both ends so that a later stop() writes nothing.
    gStopPipe[0] = gStopPipe[1] = -1;
    return true;
}

} // namespace evernote::wire
