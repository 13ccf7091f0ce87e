#include "mail/MailMessage.h"

#include "foundation/StringEncoding.h"
#include "foundation/Text.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <unistd.h>

namespace mail {

namespace {

void initGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

template <class T> struct GObjectPtr {
    T* p = nullptr;
    explicit GObjectPtr(T* object)
        : p(object) {}
    ~GObjectPtr() {
        if (p) {
            g_object_unref(p);
        }
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
};

std::string gstring(char* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

std::string trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Bytes as text in their charset; bytes that are not valid in it read as
// U+FFFD, and without a known charset (or with UTF-8 declared) valid UTF-8
// stays and every other byte reads as windows-1252, so no word is lost.
std::string asText(std::string_view bytes, const std::string& charset = {}) {
    if (!charset.empty()) {
        if (auto text = foundation::decodeText(bytes, charset)) {
            return *text;
        }
        const std::string name = foundation::asciiLowercase(charset);
        if (name != "utf-8" && name != "utf8" && name != "us-ascii") {
            if (auto text = foundation::decodeTextLeniently(bytes, charset)) {
                return *text;
            }
        }
    }
    return foundation::utf8OrWindows1252(bytes);
}

// Whether a Content-Type value starts with "type/subtype" in token
// characters; anything else is read as text/plain (RFC 2045).
bool isWellFormedContentType(std::string_view value) {
    const auto isToken = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    };
    std::size_t i = value.find_first_not_of(" \t");
    if (i == std::string_view::npos) {
        return false;
    }
    const std::size_t typeStart = i;
    while (i < value.size() && isToken(value[i])) {
        ++i;
    }
    if (i == typeStart || i >= value.size() || value[i] != '/') {
        return false;
    }
    const std::size_t subtypeStart = ++i;
    while (i < value.size() && isToken(value[i])) {
        ++i;
    }
    return i > subtypeStart;
}

// Decodes the stream's content into take, a piece at a time.
bool decodeStream(GMimeStream* source, GMimeContentEncoding encoding,
                  const std::function<bool(const char*, std::size_t)>& take) {
    GObjectPtr<GMimeStream> decoded(g_mime_stream_filter_new(source));
    if (encoding != GMIME_CONTENT_ENCODING_DEFAULT) {
        GObjectPtr<GMimeFilter> filter(g_mime_filter_basic_new(encoding, FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(decoded.p), filter.p);
    }
    g_mime_stream_reset(source);
    std::vector<char> chunk(64 * 1024);
    bool ok = true;
    for (;;) {
        const ssize_t n = g_mime_stream_read(decoded.p, chunk.data(), chunk.size());
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0 || !take(chunk.data(), static_cast<std::size_t>(n))) {
            break;
        }
    }
    g_mime_stream_reset(source);
    return ok;
}

// The whole content of an encoded stream of that length, decoded into one
// buffer sized once (a large attachment is held once, not grown in steps).
objc::Data decodedBytes(GMimeStream* source, GMimeContentEncoding encoding, std::size_t length) {
    objc::Data bytes;
    bytes.reserve(encoding == GMIME_CONTENT_ENCODING_BASE64 ? length / 4 * 3 + 3 : length);
    decodeStream(source, encoding, [&](const char* piece, std::size_t n) {
        bytes.insert(bytes.end(), piece, piece + n);
        return true;
    });
    return bytes;
}

// The content of a leaf part with its transfer encoding undone.
objc::Data contentBytes(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    GMimeStream* source = wrapper ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
    if (!source) {
        return {};
    }
    const gint64 length = g_mime_stream_length(source);
    return decodedBytes(source, g_mime_data_wrapper_get_encoding(wrapper),
                        length > 0 ? static_cast<std::size_t>(length) : 0);
}

// A GMime stream over bytes this code keeps, read in place instead of
// copied (a whole e-mail): the stream's array borrows them and gives them
// back before it is freed. GMime only reads a parser's stream.
class BorrowedStream {
public:
    explicit BorrowedStream(std::string_view bytes)
        : array_(g_byte_array_new()) {
        array_->data = reinterpret_cast<guint8*>(const_cast<char*>(bytes.data()));
        array_->len = static_cast<guint>(bytes.size());
        stream_ = g_mime_stream_mem_new_with_byte_array(array_);
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream_), FALSE);
    }
    ~BorrowedStream() {
        g_object_unref(stream_);
        array_->data = nullptr;
        array_->len = 0;
        g_byte_array_free(array_, TRUE);
    }
    BorrowedStream(const BorrowedStream&) = delete;
    BorrowedStream& operator=(const BorrowedStream&) = delete;
    [[nodiscard]] GMimeStream* stream() const { return stream_; }
    [[nodiscard]] const GByteArray* array() const { return array_; }
    // Bytes that do not fit a GByteArray's length are copied instead.
    static bool fits(std::string_view bytes) { return bytes.size() <= G_MAXUINT; }

private:
    GByteArray* array_;
    GMimeStream* stream_ = nullptr;
};

std::shared_ptr<MailPart> findPart(const MailPart& root,
                                   const std::function<bool(const MailPart&)>& wanted);

// Where a leaf's encoded content lies in the bytes the parser read, when
// the parser kept it there (a part of the borrowed stream) rather than a copy.
std::optional<std::pair<std::size_t, std::size_t>> encodedRange(GMimePart* part,
                                                                const BorrowedStream& parsed) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    GMimeStream* stream = wrapper ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
    if (!stream || !GMIME_IS_STREAM_MEM(stream) ||
        g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream)) != parsed.array()) {
        return std::nullopt;
    }
    const auto size = static_cast<gint64>(parsed.array()->len);
    const gint64 start = stream->bound_start;
    const gint64 end = stream->bound_end < 0 ? size : stream->bound_end;
    if (start < 0 || start > end || end > size) {
        return std::nullopt;
    }
    return std::pair{static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
}

// A name for a picture that came without one, whose extension says its type.
std::string pictureName(const std::string& contentType) {
    static const std::pair<const char*, const char*> kKnown[] = {
        {"image/png", "image.png"},    {"image/jpeg", "image.jpg"},  {"image/jpg", "image.jpg"},
        {"image/gif", "image.gif"},    {"image/webp", "image.webp"}, {"image/bmp", "image.bmp"},
        {"image/svg+xml", "image.svg"}};
    for (const auto& [type, name] : kKnown) {
        if (contentType == type) {
            return name;
        }
    }
    return "image";
}

// An attached e-mail as an attachment: named as the sender named it, else
// after its subject; its bytes as GMime writes the message out.
MailAttachment attachedMessage(GMimeObject* part, GMimeMessage* inner) {
    const char* given = g_mime_object_get_content_disposition_parameter(part, "filename");
    if (!given) {
        given = g_mime_object_get_content_type_parameter(part, "name");
    }
    std::string name = given ? given : "";
    if (name.empty()) {
        const char* subject = g_mime_message_get_subject(inner);
        name = subject && *subject ? subject : "Attached Email";
    }
    if (!name.ends_with(".eml")) {
        name += ".eml";
    }
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream.p);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.p));
    return MailAttachment{
        std::move(name), "message/rfc822",
        std::make_shared<const MailPartBytes>(objc::Data(array->data, array->data + array->len)),
        std::string()};
}

} // namespace

MailPartBytes::MailPartBytes(objc::Data decoded)
    : decoded_(std::make_shared<const objc::Data>(std::move(decoded))) {}

MailPartBytes::MailPartBytes(std::shared_ptr<const objc::Data> source, std::size_t start,
                             std::size_t end, int encoding)
    : source_(std::move(source))
    , start_(start)
    , end_(end)
    , encoding_(encoding) {}

std::shared_ptr<const objc::Data> MailPartBytes::data() const {
    if (!decoded_) {
        const BorrowedStream encoded(std::string_view(
            reinterpret_cast<const char*>(source_->data()) + start_, end_ - start_));
        decoded_ = std::make_shared<const objc::Data>(decodedBytes(
            encoded.stream(), static_cast<GMimeContentEncoding>(encoding_), end_ - start_));
    }
    return decoded_;
}

bool MailPartBytes::writeTo(int fd, std::string* error) const {
    int why = 0;
    const auto write = [&](const char* piece, std::size_t n) {
        for (std::size_t done = 0; done < n;) {
            const ssize_t wrote = ::write(fd, piece + done, n - done);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote < 0) {
                why = errno;
                return false;
            }
            done += static_cast<std::size_t>(wrote);
        }
        return true;
    };
    if (decoded_) {
        write(reinterpret_cast<const char*>(decoded_->data()), decoded_->size());
    } else {
        const BorrowedStream encoded(std::string_view(
            reinterpret_cast<const char*>(source_->data()) + start_, end_ - start_));
        decodeStream(encoded.stream(), static_cast<GMimeContentEncoding>(encoding_), write);
    }
    if (why != 0 && error) {
        *error = std::strerror(why);
    }
    return why == 0;
}

std::shared_ptr<MailPart> MailPart::textHtmlPart() const {
    return findPart(
        *this, [](const MailPart& p) { return p.contentType_ == "text/html" && !p.attachment_; });
}

std::shared_ptr<MailPart> MailPart::textPart() const {
    return findPart(
        *this, [](const MailPart& p) { return p.contentType_ == "text/plain" && !p.attachment_; });
}

std::optional<std::string> MailPart::decodedContent() const {
    if (!contentType_.starts_with("text/")) {
        return std::nullopt;
    }
    const auto data = bytes_ ? bytes_->data() : nullptr;
    const std::string_view bytes =
        data ? std::string_view(reinterpret_cast<const char*>(data->data()), data->size())
             : std::string_view();
    if (charset_.empty() && contentType_ == "text/html") {
        return asText(bytes, foundation::declaredHTMLCharset(bytes, 4096));
    }
    return asText(bytes, charset_);
}

namespace {

std::shared_ptr<MailPart> findPart(const MailPart& root,
                                   const std::function<bool(const MailPart&)>& wanted) {
    // The first match in document order, the part itself first (a text/html
    // part is its own HTML part).
    if (wanted(root)) {
        return std::const_pointer_cast<MailPart>(root.shared_from_this());
    }
    std::vector<std::shared_ptr<MailPart>> stack(root.subparts().rbegin(), root.subparts().rend());
    while (!stack.empty()) {
        auto part = stack.back();
        stack.pop_back();
        if (wanted(*part)) {
            return part;
        }
        stack.insert(stack.end(), part->subparts().rbegin(), part->subparts().rend());
    }
    return nullptr;
}

} // namespace

std::shared_ptr<MailMessage> MailMessage::fromFile(const foundation::fs::path& path,
                                                   std::string* error) {
    std::string problem;
    const auto bytes = foundation::readFile(path, &problem);
    if (!bytes) {
        if (error) {
            *error = problem;
        }
        return nullptr;
    }
    return fromBytes(*bytes, error);
}

namespace {

// Our part tree is never deeper than this: parts below it are attached, in
// order, to their ancestor at this depth, so code that walks the tree
// recursively stays safe whatever the e-mail's nesting.
constexpr int kMaxPartDepth = 64;
// GMime stops descending at its own depth limit; what lies below is parsed
// again from there, within these bounds (an e-mail's own size may take many
// rounds; a hostile one must not take unbounded work).
constexpr int kMaxReparses = 64;
constexpr std::size_t kMaxReparsedBytes = 256u << 20;
// Boundaries up to this length GMime matches itself (RFC 2046 allows 70).
constexpr std::size_t kShortBoundaryMax = 998;

// A part GMime left unparsed at its depth limit: the entity (headers and
// body) to parse again, or nothing when this part was not cut.
std::optional<std::string> cutEntity(GMimeObject* object) {
    std::string body;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const char* prologue = g_mime_multipart_get_prologue(multipart);
        if (g_mime_multipart_get_count(multipart) > 0 || !prologue) {
            return std::nullopt;
        }
        const char* boundary = g_mime_multipart_get_boundary(multipart);
        if (!boundary || std::string_view(prologue).find(std::string("--") + boundary) ==
                             std::string_view::npos) {
            return std::nullopt; // a multipart that is merely empty
        }
        body = prologue;
        // A boundary longer than GMime's line buffer (thousands of bytes)
        // never matches: parsed again under a short one of our own.
        if (const std::string_view long_(boundary); long_.size() > kShortBoundaryMax) {
            std::string token = "=_quillbox_boundary_";
            while (body.find(token) != std::string::npos) {
                token += "_";
            }
            std::string headers = gstring(g_mime_object_get_headers(object, nullptr));
            for (std::string* text : {&body, &headers}) {
                for (auto at = text->find(long_); at != std::string::npos;
                     at = text->find(long_, at + token.size())) {
                    text->replace(at, long_.size(), token);
                }
            }
            return headers + "\n" + body;
        }
    } else if (GMIME_IS_PART(object)) {
        GMimeContentType* type = g_mime_object_get_content_type(object);
        if (!type || !g_mime_content_type_is_type(type, "message", "rfc822")) {
            return std::nullopt;
        }
        const objc::Data bytes = contentBytes(GMIME_PART(object));
        body.assign(bytes.begin(), bytes.end());
    } else {
        return std::nullopt;
    }
    return gstring(g_mime_object_get_headers(object, nullptr)) + "\n" + body;
}

// CR-only line endings (old Mac mail) read as line endings.
std::string_view withLineFeeds(std::string_view bytes, std::string& storage) {
    if (bytes.find('\r') == std::string_view::npos || bytes.find('\n') != std::string_view::npos) {
        return bytes;
    }
    storage.assign(bytes);
    std::replace(storage.begin(), storage.end(), '\r', '\n');
    return storage;
}

} // namespace

namespace {

// A header block that runs into the text with no empty line between (a line
// that is neither a header nor a continuation): the text starts there, as
// other mail readers take it, instead of being lost as a bad header.
std::string_view withBodySeparated(std::string_view bytes, std::string& storage) {
    std::size_t at = 0;
    bool first = true;
    while (at < bytes.size()) {
        const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
        std::string_view line = bytes.substr(at, end - at);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            return bytes; // the header block ends properly
        }
        const bool continuation = !first && (line[0] == ' ' || line[0] == '\t');
        const std::size_t colon = line.find(':');
        const bool header = colon != std::string_view::npos && colon > 0 &&
                            line.substr(0, colon).find_first_of(" \t") == std::string_view::npos;
        if (!continuation && !header && !(first && line.starts_with("From "))) {
            if (first) {
                return bytes; // no header block at all: read as such
            }
            storage.assign(bytes.substr(0, at));
            storage += '\n';
            storage.append(bytes.substr(at));
            return storage;
        }
        first = false;
        at = end + 1;
    }
    return bytes;
}

} // namespace

std::shared_ptr<MailMessage> MailMessage::fromBytes(std::string_view bytes, std::string* error) {
    return fromData(std::make_shared<const objc::Data>(bytes.begin(), bytes.end()), error);
}

std::shared_ptr<MailMessage> MailMessage::fromData(std::shared_ptr<const objc::Data> raw,
                                                   std::string* error) {
    initGMime();
    if (!raw) {
        raw = std::make_shared<const objc::Data>();
    }
    const std::string_view bytes(reinterpret_cast<const char*>(raw->data()), raw->size());
    std::string converted;
    std::string separated;
    const std::string_view parsed = withBodySeparated(withLineFeeds(bytes, converted), separated);
    std::optional<BorrowedStream> borrowed;
    GObjectPtr<GMimeStream> copied(nullptr);
    if (BorrowedStream::fits(parsed)) {
        borrowed.emplace(parsed);
    } else {
        copied.p = g_mime_stream_mem_new_with_buffer(parsed.data(), parsed.size());
    }
    GObjectPtr<GMimeParser> parser(
        g_mime_parser_new_with_stream(borrowed ? borrowed->stream() : copied.p));
    GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.p, nullptr));
    if (!message.p || !g_mime_message_get_mime_part(message.p)) {
        if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) {
            if (error) {
                *error = "not an e-mail (the file is empty)";
            }
            return nullptr;
        }
        // No header block: a message with no headers and the whole file as
        // its text, as other mail readers make of it.
        auto result = std::make_shared<MailMessage>();
        result->raw_ = raw;
        result->warning_ = "no header block: the whole file is read as the e-mail's text";
        result->body_ = std::make_shared<MailPart>();
        result->body_->contentType_ = "message/rfc822";
        auto text = std::make_shared<MailPart>();
        text->contentType_ = "text/plain";
        text->bytes_ =
            std::make_shared<const MailPartBytes>(objc::Data(parsed.begin(), parsed.end()));
        result->body_->subparts_.push_back(std::move(text));
        return result;
    }
    auto result = std::make_shared<MailMessage>();
    // Byte for byte: the original e-mail is attached to notes as it came.
    result->raw_ = raw;

    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message.p));
    const int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        const char* raw = g_mime_header_get_raw_value(header);
        result->headers_.push_back(Header{g_mime_header_get_name(header), raw ? raw : ""});
    }

    auto makePart = [&](GMimeObject* object) {
        auto part = std::make_shared<MailPart>();
        GMimeContentType* type = g_mime_object_get_content_type(object);
        part->contentType_ = foundation::asciiLowercase(
            std::string(type ? g_mime_content_type_get_media_type(type) : "text") + "/" +
            (type ? g_mime_content_type_get_media_subtype(type) : "plain"));
        const char* declared = g_mime_object_get_header(object, "Content-Type");
        if (declared && !GMIME_IS_MULTIPART(object) && !isWellFormedContentType(declared)) {
            part->contentType_ = "text/plain"; // GMime would make it an attachment
        }
        if (const char* charset =
                type ? g_mime_content_type_get_parameter(type, "charset") : nullptr) {
            part->charset_ = charset;
        }
        return part;
    };
    // Objects of parts parsed again, kept alive until the tree is built.
    std::vector<std::unique_ptr<GObjectPtr<GMimeObject>>> reparsed;
    int reparses = 0;
    std::size_t reparsedBytes = 0;

    result->body_ = std::make_shared<MailPart>();
    result->body_->contentType_ = "message/rfc822";
    // The part tree, depth-first with children in order, built without
    // recursion; message/rfc822 parts are entered.
    struct Pending {
        GMimeObject* object;
        std::shared_ptr<MailPart> parent;
        int depth;
        bool insideAttachedMessage = false;
    };
    std::vector<Pending> stack{{g_mime_message_get_mime_part(message.p), result->body_, 1}};
    const auto pushChild = [&](GMimeObject* child, const std::shared_ptr<MailPart>& part,
                               const Pending& at, bool intoMessage = false) {
        const bool inside = at.insideAttachedMessage || intoMessage;
        if (at.depth >= kMaxPartDepth) {
            stack.push_back({child, at.parent, at.depth, inside}); // flattened into the ancestor
        } else {
            stack.push_back({child, part, at.depth + 1, inside});
        }
    };
    while (!stack.empty()) {
        const Pending at = stack.back();
        stack.pop_back();
        GMimeObject* object = at.object;
        if (auto entity = cutEntity(object)) {
            if (reparses == kMaxReparses || entity->size() > kMaxReparsedBytes - reparsedBytes) {
                result->structureCut_ = true;
                continue;
            }
            ++reparses;
            reparsedBytes += entity->size();
            GObjectPtr<GMimeStream> again(
                g_mime_stream_mem_new_with_buffer(entity->data(), entity->size()));
            GObjectPtr<GMimeParser> reparser(g_mime_parser_new_with_stream(again.p));
            GMimeObject* part = g_mime_parser_construct_part(reparser.p, nullptr);
            if (!part) {
                result->structureCut_ = true;
                continue;
            }
            reparsed.push_back(std::make_unique<GObjectPtr<GMimeObject>>(part));
            stack.push_back({part, at.parent, at.depth, at.insideAttachedMessage});
            continue;
        }
        const bool container = GMIME_IS_MULTIPART(object) || GMIME_IS_MESSAGE_PART(object);
        std::shared_ptr<MailPart> part = at.parent;
        if (!container || at.depth < kMaxPartDepth) {
            part = makePart(object);
            at.parent->subparts_.push_back(part);
        }
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            const int n = g_mime_multipart_get_count(multipart);
            for (int i = n - 1; i >= 0; --i) {
                pushChild(g_mime_multipart_get_part(multipart, i), part, at);
            }
        } else if (GMIME_IS_MESSAGE_PART(object)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            // An attached e-mail is an attachment too: its own bytes, as a
            // .eml; one attached inside it travels within those bytes.
            if (inner && !at.insideAttachedMessage) {
                result->attachments_.push_back(attachedMessage(object, inner));
            }
            if (inner && g_mime_message_get_mime_part(inner)) {
                pushChild(g_mime_message_get_mime_part(inner), part, at, true);
            }
        } else if (GMIME_IS_PART(object)) {
            GMimePart* leaf = GMIME_PART(object);
            const char* fileName = g_mime_part_get_filename(leaf);
            const char* contentID = g_mime_object_get_content_id(object);
            // A picture shown in place has a Content-ID and often no name:
            // it is kept as a file all the same.
            const bool picture =
                contentID && *contentID && part->contentType_.starts_with("image/");
            part->attachment_ = g_mime_part_is_attachment(leaf) ||
                                (fileName && !part->contentType_.starts_with("text/")) || picture;
            // An attachment is decoded when it is used, from the e-mail's own
            // bytes where the parser read it in place; the text is now.
            const auto range = part->attachment_ && borrowed && parsed.data() == bytes.data()
                                   ? encodedRange(leaf, *borrowed)
                                   : std::nullopt;
            part->bytes_ = range ? std::make_shared<const MailPartBytes>(
                                       raw, range->first, range->second,
                                       static_cast<int>(g_mime_data_wrapper_get_encoding(
                                           g_mime_part_get_content(leaf))))
                                 : std::make_shared<const MailPartBytes>(contentBytes(leaf));
            if (part->attachment_) { // the part's bytes, shared
                std::string name = fileName && *fileName ? fileName : "";
                if (name.empty()) {
                    name = picture ? pictureName(part->contentType_) : "Attachment";
                }
                result->attachments_.push_back(MailAttachment{
                    std::move(name), part->contentType_, part->bytes_, contentID ? contentID : ""});
            }
        }
    }
    return result;
}

std::optional<std::vector<std::string_view>> MailMessage::splitMbox(std::string_view bytes) {
    if (!bytes.starts_with("From ")) {
        return std::nullopt;
    }
    initGMime();
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
    g_mime_parser_set_format(parser.p, GMIME_FORMAT_MBOX);
    std::vector<std::string_view> messages;
    while (!g_mime_parser_eos(parser.p)) {
        GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.p, nullptr));
        if (!message.p) {
            break;
        }
        const gint64 begin = g_mime_parser_get_headers_begin(parser.p);
        const gint64 end = g_mime_parser_tell(parser.p);
        if (begin < 0 || end < begin || static_cast<std::size_t>(end) > bytes.size()) {
            break;
        }
        messages.push_back(
            bytes.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
    }
    if (messages.empty()) {
        return std::nullopt;
    }
    return messages;
}

std::optional<std::string> MailMessage::rawHeaderForKey(const std::string& name) const {
    for (const Header& header : headers_) {
        if (foundation::asciiLowercase(header.name) == foundation::asciiLowercase(name)) {
            return trimmed(gstring(g_mime_utils_header_unfold(header.raw.c_str())));
        }
    }
    return std::nullopt;
}

std::optional<std::string> MailMessage::firstHeaderForKey(const std::string& name) const {
    const auto raw = rawHeaderForKey(name);
    if (!raw) {
        return std::nullopt;
    }
    return trimmed(asText(gstring(g_mime_utils_header_decode_text(nullptr, raw->c_str()))));
}

std::optional<std::string> MailMessage::firstMessageIDForKey(const std::string& name) const {
    return rawHeaderForKey(name);
}

std::vector<std::string> MailMessage::addressListForKey(const std::string& name) const {
    // Every header of the name, in order: some senders repeat To and Cc.
    std::vector<std::string> addresses;
    const std::string wanted = foundation::asciiLowercase(name);
    for (const Header& header : headers_) {
        if (foundation::asciiLowercase(header.name) != wanted) {
            continue;
        }
        const std::string raw = trimmed(gstring(g_mime_utils_header_unfold(header.raw.c_str())));
        InternetAddressList* list = internet_address_list_parse(nullptr, raw.c_str());
        if (!list) {
            continue;
        }
        const int n = internet_address_list_length(list);
        for (int i = 0; i < n; ++i) {
            addresses.push_back(asText(gstring(internet_address_to_string(
                internet_address_list_get_address(list, i), nullptr, FALSE))));
        }
        g_object_unref(list);
    }
    return addresses;
}

std::string MailMessage::sender() const {
    const auto from = addressListForKey("From");
    return from.empty() ? firstHeaderForKey("From").value_or("") : from.front();
}

namespace {

bool blank(const MailPart& part) {
    return part.decodedContent().value_or("").find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

} // namespace

std::shared_ptr<MailPart> MailMessage::preferredBodyPart() const {
    auto html = body_->textHtmlPart();
    auto text = body_->textPart();
    // An empty HTML part beside the text, as many senders write, shows the text.
    if (html && text && blank(*html)) {
        return text;
    }
    return html ? html : text;
}

namespace {

// The shown parts below part, appended to out. Bounded by the tree, which is
// never deeper than kMaxPartDepth.
void collectShown(const MailPart& part, std::vector<std::shared_ptr<MailPart>>& out) {
    const std::string& type = part.contentType();
    if (type == "message/rfc822") {
        return; // an attachment of its own
    }
    if (type.starts_with("multipart/alternative")) {
        // The last alternative is the richest; an HTML one that is empty
        // gives way to one with text.
        std::vector<std::shared_ptr<MailPart>> chosen;
        int chosenRank = 0;
        for (const auto& child : part.subparts()) {
            std::vector<std::shared_ptr<MailPart>> parts;
            collectShown(*child, parts);
            int rank = 0;
            for (const auto& p : parts) {
                if (!blank(*p)) {
                    rank = std::max(rank, p->contentType() == "text/html" ? 2 : 1);
                }
            }
            if (rank > 0 && rank >= chosenRank) {
                chosen = std::move(parts);
                chosenRank = rank;
            }
        }
        out.insert(out.end(), chosen.begin(), chosen.end());
        return;
    }
    if (type.starts_with("multipart/related")) {
        if (!part.subparts().empty()) {
            collectShown(*part.subparts().front(), out); // the root; the rest it refers to
        }
        return;
    }
    if (type.starts_with("multipart/")) {
        for (const auto& child : part.subparts()) {
            collectShown(*child, out);
        }
        return;
    }
    if (!part.isAttachment() && (type == "text/html" || type == "text/plain")) {
        out.push_back(std::const_pointer_cast<MailPart>(part.shared_from_this()));
    }
}

} // namespace

std::vector<std::shared_ptr<MailPart>> MailMessage::shownParts() const {
    std::vector<std::shared_ptr<MailPart>> parts;
    for (const auto& top : body_->subparts()) {
        collectShown(*top, parts);
    }
    return parts;
}

std::string MailMessage::renderedHTML() const {
    std::vector<std::shared_ptr<MailPart>> parts = shownParts();
    if (parts.empty()) {
        if (auto preferred = preferredBodyPart()) {
            parts.push_back(std::move(preferred));
        }
    }
    std::string html;
    for (const auto& part : parts) {
        if (part->contentType() == "text/html") {
            html += part->decodedContent().value_or("");
        } else {
            html += "<pre>";
            foundation::appendXmlEscaped(html, part->decodedContent().value_or(""), true);
            html += "</pre>";
        }
    }
    return html;
}

} // namespace mail
