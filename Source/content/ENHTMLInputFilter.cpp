#include "ENHTMLInputFilter.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// Longer than any marker this filter drops: markup this long that has not
// ended yet is no marker.
constexpr std::size_t kLongestMarker = 256;
// A chunk ends before its last '<' when that is at most this far from its end;
// a tag this long (an inline picture) is passed on split.
constexpr std::size_t kLongestTagHeld = 64 * 1024;

enum class Prefix { No, Partial, Full };

// Whether text begins with pattern (lower case), ignoring case; Partial when
// text ends before pattern does but matches as far as it goes.
Prefix prefixMatch(std::string_view text, std::string_view pattern) {
    const std::size_t n = std::min(text.size(), pattern.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char c =
            text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != pattern[i]) {
            return Prefix::No;
        }
    }
    return n == pattern.size() ? Prefix::Full : Prefix::Partial;
}

// Expected length of a UTF-8 sequence from its lead byte; 0 for a byte that
// cannot lead one.
std::size_t sequenceLength(unsigned char b) {
    if (b < 0x80) {
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        return 4;
    }
    return 0;
}

bool validContinuation(unsigned char lead, std::size_t index, unsigned char b) {
    if ((b & 0xC0) != 0x80) {
        return false;
    }
    if (index == 1) { // the second byte also rules out overlong forms and surrogates
        if (lead == 0xE0)
            return b >= 0xA0;
        if (lead == 0xED)
            return b <= 0x9F;
        if (lead == 0xF0)
            return b >= 0x90;
        if (lead == 0xF4)
            return b <= 0x8F;
    }
    return true;
}

enum class Marker { None, Drop, NeedMore };

// Whether the markup at text[0] == '<' is one this filter drops, and how long.
Marker classify(std::string_view text, std::size_t& length) {
    // Every marker starts "<![", "</b" or "</h" (either case): most markup
    // is ruled out at once.
    if (text.size() >= 2 && text[1] != '!' && text[1] != '/') {
        return Marker::None;
    }
    if (text.size() >= 3) {
        const char third = static_cast<char>(text[2] | 0x20);
        if (text[1] == '!' ? text[2] != '[' : third != 'b' && third != 'h') {
            return Marker::None;
        }
    }
    for (std::string_view marker : {std::string_view("<![if"), std::string_view("<![endif")}) {
        switch (prefixMatch(text, marker)) {
        case Prefix::Partial:
            return Marker::NeedMore;
        case Prefix::Full: {
            // The marker ends at its first '>', which must close a ']': in
            // "<!--[if mso]>...<![endif]-->" the "<![endif]" is no marker.
            const auto end = text.find('>');
            if (end == std::string_view::npos) {
                return text.size() < kLongestMarker ? Marker::NeedMore : Marker::None;
            }
            if (text[end - 1] != ']') {
                return Marker::None;
            }
            length = end + 1;
            return Marker::Drop;
        }
        case Prefix::No:
            break;
        }
    }
    for (std::string_view tag : {std::string_view("</body"), std::string_view("</html")}) {
        switch (prefixMatch(text, tag)) {
        case Prefix::Partial:
            return Marker::NeedMore;
        case Prefix::Full: {
            std::size_t i = tag.size();
            while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
                ++i;
            }
            if (i == text.size()) {
                return text.size() < kLongestMarker ? Marker::NeedMore : Marker::None;
            }
            if (text[i] != '>') {
                return Marker::None; // "</bodyx>" or the like: not ours
            }
            length = i + 1;
            return Marker::Drop;
        }
        case Prefix::No:
            break;
        }
    }
    return Marker::None;
}

// The next '<' at or after i that may start a marker: one followed by '!' or
// '/', or ending the text. Most markup is passed over without a look.
std::size_t nextMarkerStart(std::string_view text, std::size_t i) {
    const char* p = text.data();
    const std::size_t n = text.size();
    const auto mayStart = [&](std::size_t at) {
        return at + 1 == n || p[at + 1] == '!' || p[at + 1] == '/';
    };
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('<');
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, open)));
             mask != 0; mask &= mask - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (mayStart(at)) {
                return at;
            }
        }
    }
#endif
    for (; i < n; ++i) {
        if (p[i] == '<' && mayStart(i)) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Valid UTF-8 without NUL bytes that ends on a whole character: what the
// repair would leave as it is.
bool isCleanUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
#if defined(__SSE2__)
        if (i + 16 <= bytes.size()) {
            // A byte >= 0x80 or a zero byte sets its top bit here.
            const __m128i block =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
            if (_mm_movemask_epi8(
                    _mm_or_si128(block, _mm_cmpeq_epi8(block, _mm_setzero_si128()))) == 0) {
                i += 16;
                continue;
            }
        }
#endif
        if (i + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            const bool highBit = (word & 0x8080808080808080ull) != 0;
            const bool zeroByte =
                ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
            if (!highBit && !zeroByte) {
                i += 8;
                continue;
            }
        }
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead == 0) {
            return false;
        }
        const std::size_t need = sequenceLength(lead);
        if (need == 0 || i + need > bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k < need; ++k) {
            if (!validContinuation(lead, k, static_cast<unsigned char>(bytes[i + k]))) {
                return false;
            }
        }
        i += need;
    }
    return true;
}

} // namespace

std::string ENHTMLInputFilter::repairUtf8(std::string_view bytes, bool final) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of plain ASCII go across in one step.
        std::size_t run = i;
        while (run + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + run, 8);
            // Stop at a word holding a byte >= 0x80 or a zero byte.
            const bool highBit = (word & 0x8080808080808080ull) != 0;
            const bool zeroByte =
                ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
            if (highBit || zeroByte) {
                break;
            }
            run += 8;
        }
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80 &&
               bytes[run] != '\0') {
            ++run;
        }
        out.append(bytes.data() + i, run - i);
        i = run;
        if (i >= bytes.size()) {
            break;
        }
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead == 0) {
            ++i;
            continue;
        }
        const std::size_t need = sequenceLength(lead);
        if (need == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t have = 1;
        while (have < need && i + have < bytes.size() &&
               validContinuation(lead, have, static_cast<unsigned char>(bytes[i + have]))) {
            ++have;
        }
        if (have == need) {
            out.append(bytes.data() + i, need);
            i += need;
        } else if (i + have == bytes.size() && !final) {
            utf8Carry_.assign(bytes.data() + i, have); // may complete in the next chunk
            break;
        } else {
            out += kReplacement;
            i += have;
        }
    }
    return out;
}

std::string_view ENHTMLInputFilter::dropMarkers(std::string_view text, bool final) {
    // out_ holds the mended text before `run`, once something was dropped.
    out_.clear();
    std::size_t run = 0; // start of the text that passes unchanged
    std::size_t end = text.size();
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = nextMarkerStart(text, i);
        if (at == std::string_view::npos) {
            break;
        }
        std::size_t length = 0;
        switch (classify(text.substr(at), length)) {
        case Marker::Drop:
            // An empty comment stands in for what was dropped, so that a stray
            // "<" before it never joins the text after it into a tag.
            out_.append(text.substr(run, at - run));
            out_ += "<!---->";
            i = run = at + length;
            break;
        case Marker::NeedMore:
            if (!final) {
                end = at;
                i = text.size();
                break;
            }
            [[fallthrough]];
        case Marker::None:
            i = at + 1;
            break;
        }
    }
    if (!final && end == text.size()) {
        const std::size_t from =
            std::max(run, text.size() - std::min(text.size(), kLongestTagHeld));
        if (const void* found = memrchr(text.data() + from, '<', text.size() - from)) {
            end = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        }
    }
    const std::string_view passed = text.substr(run, end - run);
    if (end < text.size()) {
        markupCarry_.assign(text.substr(end)); // text never views markupCarry_
    }
    if (run == 0) {
        return passed;
    }
    out_.append(passed);
    return out_;
}

std::string_view ENHTMLInputFilter::filter(std::string_view chunk) {
    return filter(chunk, false);
}

std::string_view ENHTMLInputFilter::filter(std::string_view chunk, bool final) {
    // The common case, a chunk of clean text with nothing held back, is
    // filtered where it lies.
    if (utf8Carry_.empty() && !atStart_ && isCleanUtf8(chunk)) {
        if (markupCarry_.empty()) {
            return dropMarkers(chunk, final);
        }
        joined_.assign(markupCarry_);
        joined_.append(chunk);
        markupCarry_.clear();
        return dropMarkers(joined_, final);
    }
    std::string bytes = std::move(utf8Carry_);
    utf8Carry_.clear();
    bytes.append(chunk);
    joined_.assign(markupCarry_);
    joined_.append(repairUtf8(bytes, final));
    markupCarry_.clear();
    // A mark split across chunks is held back whole by the UTF-8 repair.
    if (atStart_ && !joined_.empty()) {
        atStart_ = false;
        if (joined_.starts_with("\xEF\xBB\xBF")) {
            joined_.erase(0, 3);
        }
    }
    if (final) {
        atStart_ = false;
    }
    return dropMarkers(joined_, final);
}

std::string_view ENHTMLInputFilter::finish() {
    return filter({}, true);
}
