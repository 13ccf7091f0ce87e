/*
 * Encodes and decodes base64 with the standard alphabet and computes MD5 digests of byte buffers.
 * Encoding works out the exact output size first, then writes whole 3-byte groups and a padded
 * final group, with CR LF between 48-byte input lines. Decoding looks each character up in a
 * 256-entry table built at compile time from the same alphabet, skips any character outside it,
 * and trims the output to what was written. The HVAdditions wrappers pass string and objc::Data
 * views to these codecs and to the foundation MD5 routine.
 */
#include "NSData+HVAdditions.h"

#include "evernote/ENMLUtility.h"
#include "foundation/Digest.h"

#include <cstring>
#include <new>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kBytesPerLine = 48;
constexpr std::uint8_t kInvalid = 0xFF;

// Maps every byte value to its 6-bit index in kAlphabet, or to kInvalid when the byte is not in
// the alphabet; built once at compile time.
struct DecodeTable {
    std::uint8_t value[256];
    constexpr DecodeTable()
        : value{} {
        for (auto& v : value) {
            v = kInvalid;
        }
        for (std::uint8_t i = 0; i < 64; ++i) {
            value[static_cast<unsigned char>(kAlphabet[i])] = i;
        }
    }
};
constexpr DecodeTable kDecode;

} // namespace

std::optional<std::string> NewBase64Encode(const void* buffer, std::size_t length,
                                           bool separateLines) {
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    // The number of CR LF pairs: one between consecutive 48-byte lines and none after the last.
    // For 100 bytes this is (100-1)/48 = 2 breaks; for exactly 48 bytes it is 47/48 = 0.
    const std::size_t breaks = separateLines && length > 0 ? (length - 1) / kBytesPerLine : 0;
    std::string out;
    try {
        // The exact output size is 4 characters for each started 3-byte group plus 2 for each
        // break. For 100 bytes that is 34*4 + 2*2 = 140. An allocation failure gives nullopt
        // instead of throwing.
        out.resize((length + 2) / 3 * 4 + breaks * 2);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    char* o = out.data();
    std::size_t i = 0;
    while (i < length) {
        // Because 48 is a multiple of 3, only the last line can end in a partial group.
        const std::size_t lineEnd = separateLines ? std::min(length, i + kBytesPerLine) : length;
        for (; i + 3 <= lineEnd; i += 3) {
            const std::uint32_t v =
                (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
            o[0] = kAlphabet[v >> 18];
            o[1] = kAlphabet[(v >> 12) & 0x3F];
            o[2] = kAlphabet[(v >> 6) & 0x3F];
            o[3] = kAlphabet[v & 0x3F];
            o += 4;
        }
        if (i < lineEnd) { // only the very last group can be partial
            const std::uint32_t b0 = in[i];
            // One leftover byte gives two characters followed by "=="; two leftover bytes give
            // three characters followed by "=".
            const std::uint32_t b1 = i + 1 < lineEnd ? in[i + 1] : 0;
            o[0] = kAlphabet[b0 >> 2];
            o[1] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
            o[2] = i + 1 < lineEnd ? kAlphabet[(b1 & 0x0F) << 2] : '=';
            o[3] = '=';
            o += 4;
            i = lineEnd;
        }
        // Breaks go only between lines, which matches the count reserved above, so the buffer is
        // filled exactly.
        if (i < length) {
            *o++ = '\r';
            *o++ = '\n';
        }
    }
    return out;
}

objc::Data NewBase64Decode(const char* input, std::ptrdiff_t length) {
    if (!input) {
        return {};
    }
    // A negative length means the input is zero-terminated.
    const std::size_t n = length < 0 ? std::strlen(input) : static_cast<std::size_t>(length);
    // Reserves 3 bytes for every 4 characters, rounded up. Skipped characters can only make the
    // result shorter, and the resize at the end sets the real size.
    objc::Data out((n + 3) / 4 * 3);
    std::uint8_t* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(input);
    const unsigned char* const end = p + n;
    std::uint8_t group[4];
    int have = 0;
    while (p < end) {
        if (have == 0) {
            // Whole groups of valid characters, the common case, in one step.
            while (end - p >= 4) {
                const std::uint8_t a = kDecode.value[p[0]], b = kDecode.value[p[1]],
                                   c = kDecode.value[p[2]], d = kDecode.value[p[3]];
                // kInvalid has its high bit set and every valid value is below 64, so the high bit
                // of the OR marks an invalid character among the four. In that case the loop stops
                // and the per-character path below handles the input.
                if ((a | b | c | d) & 0x80) {
                    break;
                }
                o[0] = static_cast<std::uint8_t>(a << 2 | b >> 4);
                o[1] = static_cast<std::uint8_t>(b << 4 | c >> 2);
                o[2] = static_cast<std::uint8_t>(c << 6 | d);
                o += 3;
                p += 4;
            }
            if (p >= end) {
                break;
            }
        }
        // The slow path reads one character at a time, skips invalid ones, and writes three bytes
        // once it has four valid values. It then resets have to 0, so the fast path takes over
        // again.
        const std::uint8_t v = kDecode.value[*p++];
        if (v == kInvalid) {
            continue;
        }
        group[have++] = v;
        if (have == 4) {
            o[0] = static_cast<std::uint8_t>(group[0] << 2 | group[1] >> 4);
            o[1] = static_cast<std::uint8_t>(group[1] << 4 | group[2] >> 2);
            o[2] = static_cast<std::uint8_t>(group[2] << 6 | group[3]);
            o += 3;
            have = 0;
        }
    }
    // A trailing partial group of 2 or 3 values gives 1 or 2 bytes. A single value has fewer than
    // 8 bits and is dropped.
    if (have >= 2) {
        *o++ = static_cast<std::uint8_t>(group[0] << 2 | group[1] >> 4);
    }
    if (have == 3) {
        *o++ = static_cast<std::uint8_t>(group[1] << 4 | group[2] >> 2);
    }
    // Shrinks the buffer from the upper bound reserved above to the bytes actually written.
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

namespace HVAdditions {

// Any byte at or above 0x80 makes the whole text give empty data, even though the decoder would
// simply skip that byte.
objc::Data dataFromBase64String(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return {};
        }
    }
    return NewBase64Decode(text.data(), static_cast<std::ptrdiff_t>(text.size()));
}

std::optional<std::string> base64EncodedString(const objc::Data& data) {
    return NewBase64Encode(data.data(), data.size(), true);
}

MD5 MD5Digest(std::string_view bytes) {
    return foundation::md5(bytes);
}

MD5 MD5Digest(const objc::Data& data) {
    return MD5Digest(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::string MD5HexDigest(std::string_view bytes) {
    const MD5 digest = MD5Digest(bytes);
    return evernote::enlowercaseHexDigits(objc::Data(digest.begin(), digest.end()));
}

std::string MD5HexDigest(const objc::Data& data) {
    return MD5HexDigest(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

} // namespace HVAdditions
