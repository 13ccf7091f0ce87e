/*
 * Encodes and decodes nested values as a compact tagged binary archive, and supplies EDAM error
 * construction, byte storage, hashing and hex helpers. put writes one tag byte per value, followed
 * by fixed 8-byte numbers or 4-byte little-endian lengths and payloads; Reader walks the same
 * layout and checks every length against the bytes left. deserialize takes the binary path only
 * when the data starts with kMagic, and otherwise falls back to a property-list parse. EDAMBytes
 * holds either bytes in memory or a file path with its size. forEachPiece streams a file in 1 MiB
 * pieces, and shared reads the file once and caches the result in the File record, which copies
 * share.
 */
#include "evernote/EDAMArchiving.h"
#include "evernote/EDAMErrors.h"
#include "evernote/ENMLUtility.h"

#include "foundation/Digest.h"
#include "foundation/PropertyList.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
namespace evernote {

namespace archiving {

// Archives are a compact tagged form: "QBA1", then one value. Large lists
// (the message-note association of a big account) read back several times
// faster than as XML property lists, which older stores hold and which are
// still read.
namespace {

// Every binary archive starts with these four bytes, and deserialize uses them to choose the
// binary reader over the property-list parser.
constexpr std::string_view kMagic = "QBA1";
// Nesting beyond this is not an archive of ours.
constexpr int kMaxDepth = 64;

// Writes the low 32 bits of n, least significant byte first, so 0x0102 becomes 02 01 00 00.
// serialize rejects any body over 0xFFFFFFFF bytes, which keeps every length in range.
void putLength(objc::Data& out, std::size_t n) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    }
}

// A length prefix followed by the raw bytes, used for strings, data and dictionary keys.
void putBytes(objc::Data& out, const void* bytes, std::size_t n) {
    putLength(out, n);
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    out.insert(out.end(), p, p + n);
}

// Appends the encoding of value and recurses into collections. On false, out holds a partial
// encoding that serialize discards.
bool put(objc::Data& out, const objc::Value& value, int depth) {
    using Kind = objc::Value::Kind;
    // The top level is depth 0, so depths 0 through 64 are accepted, and one level deeper fails
    // the whole archive, which also bounds the recursion.
    if (depth > kMaxDepth) {
        return false;
    }
    switch (value.kind()) {
    case Kind::Bool:
        out.push_back(value.boolValue() ? 'T' : 'F');
        return true;
    case Kind::Integer:
    case Kind::Double: {
        out.push_back(value.kind() == Kind::Integer ? 'i' : 'd');
        // Integers are stored as their two's-complement bits and doubles as their bit pattern,
        // each as 8 little-endian bytes, so -1 becomes eight 0xFF bytes.
        std::uint64_t bits = 0;
        if (value.kind() == Kind::Integer) {
            bits = static_cast<std::uint64_t>(value.integerValue());
        } else {
            const double d = value.doubleValue();
            std::memcpy(&bits, &d, sizeof bits);
        }
        for (int i = 0; i < 8; ++i) {
            out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        }
        return true;
    }
    case Kind::String:
        out.push_back('s');
        putBytes(out, value.string()->data(), value.string()->size());
        return true;
    case Kind::Data:
        out.push_back('b');
        putBytes(out, value.data()->data(), value.data()->size());
        return true;
    case Kind::Array:
        out.push_back('a');
        putLength(out, value.array()->size());
        for (const objc::Value& item : *value.array()) {
            if (!put(out, item, depth + 1)) {
                return false;
            }
        }
        return true;
    case Kind::Dictionary:
        // Writes the entry count, then each key as length-prefixed bytes followed by its value, in
        // the dictionary's iteration order.
        out.push_back('D');
        putLength(out, value.dictionary()->size());
        for (const auto& [key, item] : *value.dictionary()) {
            putBytes(out, key.data(), key.size());
            if (!put(out, item, depth + 1)) {
                return false;
            }
        }
        return true;
    default:
        return false; // nil inside a collection, objects, selectors...
    }
}

// Reads what put wrote; every length is checked against what is left.
struct Reader {
    const std::uint8_t* at;
    const std::uint8_t* end;

    // Fails without moving at when fewer than 4 bytes remain.
    bool length(std::size_t& n) {
        if (end - at < 4) {
            return false;
        }
        n = 0;
        for (int i = 0; i < 4; ++i) {
            n |= static_cast<std::size_t>(at[i]) << (8 * i);
        }
        at += 4;
        return true;
    }
    bool bytes(std::string& out) {
        std::size_t n = 0;
        // The claimed length is checked against the remaining bytes before copying, so a corrupt
        // length fails instead of reading past end.
        if (!length(n) || static_cast<std::size_t>(end - at) < n) {
            return false;
        }
        out.assign(reinterpret_cast<const char*>(at), n);
        at += n;
        return true;
    }
    bool value(objc::Value& out, int depth) {
        // Running out of input where a value should start fails, as does nesting over kMaxDepth.
        if (at == end || depth > kMaxDepth) {
            return false;
        }
        const std::uint8_t tag = *at++;
        switch (tag) {
        case 'T':
        case 'F':
            // Only 'T' and 'F' reach this case, so anything but 'T' yields false.
            out = objc::Value(tag == 'T');
            return true;
        case 'i':
        case 'd': {
            if (end - at < 8) {
                return false;
            }
            std::uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) {
                bits |= static_cast<std::uint64_t>(at[i]) << (8 * i);
            }
            at += 8;
            if (tag == 'i') {
                out = objc::Value(static_cast<std::int64_t>(bits));
            } else {
                double d = 0;
                std::memcpy(&d, &bits, sizeof d);
                out = objc::Value(d);
            }
            return true;
        }
        case 's': {
            std::string text;
            if (!bytes(text)) {
                return false;
            }
            out = objc::Value(std::move(text));
            return true;
        }
        case 'b': {
            std::size_t n = 0;
            // Uses the same bound as bytes(), but keeps the payload as Data rather than text.
            if (!length(n) || static_cast<std::size_t>(end - at) < n) {
                return false;
            }
            out = objc::Value(objc::Data(at, at + n));
            at += n;
            return true;
        }
        case 'a': {
            std::size_t n = 0;
            // Every item takes at least one byte: a count beyond what is
            // left is a lie, and is not allocated for.
            if (!length(n) || static_cast<std::size_t>(end - at) < n) {
                return false;
            }
            objc::Array items;
            items.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                objc::Value item;
                if (!value(item, depth + 1)) {
                    return false;
                }
                items.push_back(std::move(item));
            }
            out = objc::Value(std::move(items));
            return true;
        }
        case 'D': {
            std::size_t n = 0;
            // Uses the same count-against-remaining check as for arrays, but reserves nothing.
            if (!length(n) || static_cast<std::size_t>(end - at) < n) {
                return false;
            }
            objc::Dictionary entries;
            for (std::size_t i = 0; i < n; ++i) {
                std::string key;
                objc::Value item;
                if (!bytes(key) || !value(item, depth + 1)) {
                    return false;
                }
                // When a key repeats, the value read last wins.
                entries.insert_or_assign(std::move(key), std::move(item));
            }
            out = objc::Value(std::move(entries));
            return true;
        }
        default:
            return false;
        }
    }
};

} // namespace

// A real result always carries the magic, so an empty result means failure: either a value kind
// put cannot archive, or a body too large for 32-bit lengths.
objc::Data serialize(const objc::Value& value) {
    objc::Data out(kMagic.begin(), kMagic.end());
    if (!put(out, value, 0) || out.size() - kMagic.size() > 0xFFFFFFFFu) {
        return {};
    }
    return out;
}

objc::Value deserialize(const objc::Data& data) {
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    if (bytes.starts_with(kMagic)) {
        Reader reader{data.data() + kMagic.size(), data.data() + data.size()};
        objc::Value value;
        // Bytes left over after the single top-level value make the whole archive invalid, and the
        // result is a default Value.
        if (!reader.value(value, 0) || reader.at != reader.end) {
            return {};
        }
        return value;
    }
    // Data without the magic is handed to the property-list parser. A failed parse gives the same
    // default Value as a corrupt binary archive.
    auto value = foundation::parsePropertyList(bytes);
    return value ? *value : objc::Value();
}

} // namespace archiving

// Codes 1 to 19 index kNames at code-1, so 8 gives "EDAMErrorCode_INVALID_AUTH". Codes such as 0,
// negatives or 20 give "EDAMErrorCode 20".
std::string EDAMErrorCodeName(std::int32_t code) {
    static const char* const kNames[] = {
        "UNKNOWN",
        "BAD_DATA_FORMAT",
        "PERMISSION_DENIED",
        "INTERNAL_ERROR",
        "DATA_REQUIRED",
        "LIMIT_REACHED",
        "QUOTA_REACHED",
        "INVALID_AUTH",
        "AUTH_EXPIRED",
        "DATA_CONFLICT",
        "ENML_VALIDATION",
        "SHARD_UNAVAILABLE",
        "LEN_TOO_SHORT",
        "LEN_TOO_LONG",
        "TOO_FEW",
        "TOO_MANY",
        "UNSUPPORTED_OPERATION",
        "TAKEN_DOWN",
        "RATE_LIMIT_REACHED",
    };
    if (code >= 1 && code <= 19) {
        return std::string("EDAMErrorCode_") + kNames[code - 1];
    }
    return "EDAMErrorCode " + std::to_string(code);
}

// Code 8 with the parameter "authenticationToken" gives "The operation failed with
// EDAMErrorCode_INVALID_AUTH (authenticationToken)." The parameter is also kept under
// EDAMErrorParameterKey.
foundation::NSError EDAMError(std::int32_t code, const std::optional<std::string>& parameter) {
    std::string description = "The operation failed with " + EDAMErrorCodeName(code);
    if (parameter) {
        description += " (" + *parameter + ")";
    }
    foundation::NSError error =
        foundation::NSError::make(EvernoteSDKErrorDomain, code, description + ".");
    if (parameter) {
        error.userInfo[EDAMErrorParameterKey] = *parameter;
    }
    return error;
}

// Starts from a SHARD_UNAVAILABLE error, replaces the localized description with one that carries
// the reason, and also stores the reason as the failure reason.
foundation::NSError EDAMServiceUnavailableError(const std::string& reason) {
    foundation::NSError error = EDAMError(EDAMErrorCode_SHARD_UNAVAILABLE);
    error.userInfo[foundation::NSLocalizedDescriptionKey] =
        "The note service is not available: " + reason;
    error.userInfo[foundation::NSLocalizedFailureReasonErrorKey] = reason;
    return error;
}

EDAMBytes EDAMBytes::inFile(std::string path, std::uint64_t size) {
    EDAMBytes bytes;
    // The bytes stay on disk, and loaded stays null until shared() reads them.
    bytes.file_ = std::make_shared<const File>(File{std::move(path), size, nullptr});
    return bytes;
}

std::uint64_t EDAMBytes::size() const {
    // A file-backed value reports the size recorded at creation, without touching the file.
    return file_ ? file_->size : bytes_ ? bytes_->size() : 0;
}

bool EDAMBytes::forEachPiece(const std::function<bool(std::string_view)>& take,
                             std::string* error) const {
    // When the bytes are in memory or already loaded, take receives a single piece holding all of
    // them.
    if (!file_ || file_->loaded) {
        const objc::Data& bytes = **this;
        take(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return true;
    }
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    const int fd = ::open(file_->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (error) {
            *error = "cannot read " + file_->path + ": " + std::strerror(errno);
        }
        return false;
    }
    std::vector<char> piece(1 << 20);
    std::uint64_t done = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, piece.data(), piece.size());
        // A read interrupted by a signal is retried, not treated as a failure.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
            if (error) {
                *error = "cannot read " + file_->path + ": " + std::strerror(errno);
            }
            break;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::uint64_t>(n);
        if (!take(std::string_view(piece.data(), static_cast<std::size_t>(n)))) {
            break;
        }
    }
    ::close(fd);
    if (ok && done != file_->size && error) {
        *error = file_->path + " changed while it was read";
    }
    // Success requires the number of bytes read to equal the recorded size, so a file that grew or
    // shrank since inFile fails.
    return ok && done == file_->size;
}

// Loads the file at most once. A failed read caches an empty Data, so later calls return empty
// without reading again.
std::shared_ptr<const objc::Data> EDAMBytes::shared() const {
    if (!file_) {
        return bytes_;
    }
    if (!file_->loaded) {
        auto whole = std::make_shared<objc::Data>();
        whole->reserve(file_->size);
        if (!forEachPiece([&](std::string_view piece) {
                whole->insert(whole->end(), piece.begin(), piece.end());
                return true;
            })) {
            whole->clear();
        }
        // Copies share this File record, so one load serves all of them.
        file_->loaded = std::move(whole);
    }
    return file_->loaded;
}

const objc::Data& EDAMBytes::operator*() const {
    // Returned when there is neither a file nor any bytes.
    static const objc::Data none;
    const auto& bytes = file_ ? shared() : bytes_;
    return bytes ? *bytes : none;
}

// Feeds the bytes through MD5 piece by piece, so a file is never held whole. A read failure
// returns empty Data, with the reason in *error.
objc::Data enmd5(const EDAMBytes& bytes, std::string* error) {
    foundation::MD5 hash;
    if (!bytes.forEachPiece(
            [&](std::string_view piece) {
                hash.update(piece);
                return true;
            },
            error)) {
        return {};
    }
    const foundation::MD5Digest digest = hash.digest();
    return objc::Data(digest.begin(), digest.end());
}

objc::Data enmd5(const objc::Data& data) {
    const foundation::MD5Digest digest =
        foundation::md5(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    return objc::Data(digest.begin(), digest.end());
}

// Writes two lowercase hex digits per byte, high nibble first, so the byte 0xA5 gives "a5".
std::string enlowercaseHexDigits(const objc::Data& data) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (const std::uint8_t b : data) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

std::int64_t enedamTimestamp(foundation::TimeInterval date) {
    // Converts seconds to milliseconds, rounded to the nearest: 1.5 gives 1500 and 0.0006 gives 1.
    return static_cast<std::int64_t>(std::llround(date * 1000.0));
}

std::string ENMLUtility::mediaTagWithDataHash(const objc::Data& hash, const std::string& mime) {
    // Hash bytes 0xAB 0xCD with "image/png" give <en-media type="image/png" hash="abcd"/>. mime is
    // inserted as it is given.
    return "<en-media type=\"" + mime + "\" hash=\"" + enlowercaseHexDigits(hash) + "\"/>";
}

} // namespace evernote
