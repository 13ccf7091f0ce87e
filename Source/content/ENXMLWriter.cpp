#include "ENXMLWriter.h"

#include "objc/Runtime.h"

#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>

namespace {

constexpr const char* kXMLDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";

// Length of the longest prefix that ends on a UTF-8 character boundary.
std::size_t completeUtf8Prefix(std::string_view bytes) {
    std::size_t end = bytes.size();
    // Step back over at most three continuation bytes to the lead byte.
    std::size_t lead = end;
    for (int back = 0; back < 4 && lead > 0; ++back) {
        --lead;
        const auto b = static_cast<unsigned char>(bytes[lead]);
        if ((b & 0xC0) != 0x80) {
            const std::size_t need = b < 0x80             ? 1
                                     : (b & 0xE0) == 0xC0 ? 2
                                     : (b & 0xF0) == 0xE0 ? 3
                                     : (b & 0xF8) == 0xF0 ? 4
                                                          : 1;
            return end - lead >= need ? end : lead;
        }
    }
    return end;
}

// Characters XML 1.0 does not allow anywhere (C0 controls other than tab,
// line feed and carriage return; U+FFFE and U+FFFF) are dropped from text
// and attribute values: written as they stand they would make the document
// unreadable, and the note unacceptable to the service.
// The bytes that need a look: controls, the markup characters and the lead
// byte of U+FFFE and U+FFFF. In character data tabs and line feeds pass as
// they stand, so text keeps its runs whole.
constexpr std::array<bool, 256> needsALook(bool inText) {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) {
        table[static_cast<std::size_t>(c)] = !(inText && (c == '\t' || c == '\n'));
    }
    for (const int c : {int{'<'}, int{'>'}, int{'&'}, int{'"'}, 0xEF}) {
        table[static_cast<std::size_t>(c)] = true;
    }
    return table;
}
constexpr std::array<bool, 256> kNeedsALookInText = needsALook(true);
constexpr std::array<bool, 256> kNeedsALookInValue = needsALook(false);

// Where the next byte that may need a look is, from i on: sixteen bytes at a
// time where the processor allows; the last few are left to the caller.
template <bool InText>
std::size_t skipPlain(const unsigned char* bytes, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
    const __m128i highestControl = _mm_set1_epi8(0x1F);
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        __m128i look = _mm_cmpeq_epi8(_mm_min_epu8(v, highestControl), v); // below 0x20
        if constexpr (InText) {
            const __m128i passing = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
            look = _mm_andnot_si128(passing, look);
        }
        for (const char special : {'<', '>', '&', '"', '\xEF'}) {
            look = _mm_or_si128(look, _mm_cmpeq_epi8(v, _mm_set1_epi8(special)));
        }
        if (const int mask = _mm_movemask_epi8(look); mask != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
#endif
    (void)bytes;
    (void)size;
    return i;
}

template <bool InText, class Emit> void forEachXmlSafe(std::string_view text, Emit&& emit) {
    constexpr const std::array<bool, 256>& needsLook =
        InText ? kNeedsALookInText : kNeedsALookInValue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t run = 0; // start of the bytes that pass unchanged
    for (std::size_t i = skipPlain<InText>(bytes, 0, size); i < size; ++i) {
        const unsigned char c = bytes[i];
        if (!needsLook[c]) {
            continue;
        }
        if (c == 0xEF) {
            if (i + 2 < size && bytes[i + 1] == 0xBF && (bytes[i + 2] & 0xFE) == 0xBE) {
                emit(text.substr(run, i - run), 0);
                i += 2;
                run = i + 1;
            }
            continue;
        }
        emit(text.substr(run, i - run), static_cast<char>(c));
        run = i + 1;
        i = skipPlain<InText>(bytes, run, size) - 1; // the loop steps onto it
    }
    emit(text.substr(run), 0);
}

// Character data or an attribute value as libxml2's writer escapes them: in
// a value, tabs and line breaks become references too (a reader would turn
// them into spaces).
template <bool InText> void appendEscaped(std::string& out, std::string_view text) {
    constexpr bool attribute = !InText;
    forEachXmlSafe<InText>(text, [&out](std::string_view plain, char special) {
        out.append(plain);
        switch (special) {
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        case '&':
            out.append("&amp;");
            break;
        case '"':
            out.append("&quot;");
            break;
        case '\r':
            out.append("&#13;");
            break;
        case '\t':
            attribute ? out.append("&#9;") : out += special;
            break;
        case '\n':
            attribute ? out.append("&#10;") : out += special;
            break;
        default:
            break; // a character XML does not allow: dropped
        }
    });
}

// Text inside a CDATA section, as it stands but for the characters XML
// does not allow.
void appendCDATAText(std::string& out, std::string_view text) {
    forEachXmlSafe<false>(text, [&out](std::string_view plain, char special) {
        out.append(plain);
        if (special == '<' || special == '>' || special == '&' || special == '"' ||
            special == '\t' || special == '\n' || special == '\r') {
            out += special;
        }
    });
}

} // namespace

ENXMLWriter::ENXMLWriter(std::weak_ptr<ENXMLWriterDelegate> delegate)
    : delegate_(std::move(delegate)) {}

ENXMLWriter::~ENXMLWriter() {
    if (!documentOpen_ || !toDelegate_) {
        return;
    }
    // Left unfinished: the delegate still hears what was written and the end.
    try {
        flush(true);
        if (const auto delegate = delegate_.lock()) {
            delegate->xmlWriterDidEndWritingDocument(*this);
        }
    } catch (...) {
        // A destructor cannot report a failed delivery.
    }
}

void ENXMLWriter::failWithoutDocument(const char* function) {
    throw objc::Exception(ENXMLWriterLibXMLError,
                          std::string(function) +
                              " returned result=-1, error=no document is being written");
}

void ENXMLWriter::handOver(bool all) {
    const auto delegate = delegate_.lock();
    if (!delegate) {
        pending_.clear(); // nobody is listening any more
        return;
    }
    const std::size_t ready = all ? pending_.size() : completeUtf8Prefix(pending_);
    if (ready == 0) {
        return;
    }
    // Taken out first: the delegate may write again, or fail, and what it was
    // given is gone either way. Whole, the buffer trades places with the last
    // piece's instead of being copied.
    std::string piece = std::move(handedOver_);
    piece.clear();
    if (ready == pending_.size()) {
        piece.swap(pending_);
    } else {
        piece.assign(pending_, 0, ready);
        pending_.erase(0, ready);
    }
    try {
        delegate->xmlWriterDidGenerateData(*this, piece);
    } catch (...) {
        piece.clear();
        handedOver_ = std::move(piece); // its room serves the next piece
        throw;
    }
    piece.clear();
    handedOver_ = std::move(piece);
}

void ENXMLWriter::startDocument() {
    toDelegate_ = !delegate_.expired();
    contents_.clear();
    pending_.clear();
    openNames_.clear();
    openElementCount_ = 0;
    currentElementName_.reset();
    currentDeclaration_ = nullptr;
    startTagOpen_ = false;
    inCDATA_ = false;
    documentOpen_ = true;
    if (dtd_ && dtd_->docTypeDeclaration()) {
        out().append(kXMLDeclaration);
        out().append(*dtd_->docTypeDeclaration());
    }
    out() += '\n';
}

void ENXMLWriter::endDocument() {
    requireDocument("endDocument");
    if (inCDATA_) {
        endCDATA();
    }
    while (!openNames_.empty()) {
        endElement();
    }
    out() += '\n';
    openElementCount_ = 0;
    currentElementName_.reset();
    documentOpen_ = false;
    if (toDelegate_) {
        flush(true);
        if (const auto delegate = delegate_.lock()) {
            delegate->xmlWriterDidEndWritingDocument(*this);
        }
    }
}

bool ENXMLWriter::startElement(const std::string& name) {
    const ENXMLDTD::AttributeNames* declaration = dtd_ ? dtd_->declaredAttributes(name) : nullptr;
    if (dtd_ && !declaration) {
        return false;
    }
    requireDocument("startElement");
    closeStartTag();
    std::string& o = out();
    o += '<';
    o.append(name);
    startTagOpen_ = true;
    openNames_.push_back(name);
    ++openElementCount_;
    currentElementName_ = name;
    currentDeclaration_ = declaration;
    return true;
}

bool ENXMLWriter::startElementWithAttributes(const std::string& name,
                                             const ENXMLAttributes& attributes) {
    return startElementWithAttributeList(name, ENXMLAttributeListOf(attributes));
}

bool ENXMLWriter::startElementWithAttributeList(const std::string& name,
                                                ENXMLAttributeList attributes) {
    if (!startElement(name)) {
        return false;
    }
    for (const auto& attribute : attributes) {
        writeAttribute(attribute.name, attribute.value);
    }
    return true;
}

void ENXMLWriter::endElement() {
    requireDocument("endElement");
    if (openNames_.empty()) {
        throw objc::Exception(ENXMLWriterLibXMLError,
                              "endElement returned result=-1, error=no open element");
    }
    if (inCDATA_) {
        endCDATA();
    }
    std::string& o = out();
    if (startTagOpen_) {
        o.append("/>");
        startTagOpen_ = false;
    } else {
        o.append("</");
        o.append(openNames_.back());
        o += '>';
    }
    openNames_.pop_back();
    currentElementName_.reset();
    currentDeclaration_ = nullptr;
    if (openElementCount_ > 0) {
        --openElementCount_;
    }
    flush(false);
}

bool ENXMLWriter::writeElement(const std::string& name, const ENXMLAttributes& attributes,
                               const std::optional<std::string>& content) {
    if (!startElementWithAttributes(name, attributes)) {
        return false;
    }
    if (content) {
        writeString(*content);
    }
    endElement();
    return true;
}

bool ENXMLWriter::writeAttributeName(const std::string& name,
                                     const std::optional<std::string>& value) {
    return writeAttribute(name, value ? std::optional<std::string_view>(*value) : std::nullopt);
}

bool ENXMLWriter::writeAttribute(std::string_view name, std::optional<std::string_view> value) {
    if (dtd_ && (!currentElementName_ || !currentDeclaration_ ||
                 !ENXMLDTD::contains(*currentDeclaration_, name))) {
        return false;
    }
    requireDocument("writeAttribute");
    if (!startTagOpen_) {
        throw objc::Exception(ENXMLWriterLibXMLError,
                              "writeAttribute returned result=-1, error=the "
                              "element's start tag is already closed");
    }
    std::string& o = out();
    o += ' ';
    o.append(name);
    o.append("=\"");
    // A value that carries its ampersands already escaped as "&#38;" is
    // escaped once, not twice.
    const std::string_view text = value.value_or(std::string_view());
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find("&#38;", start);
        appendEscaped<false>(o, text.substr(start, at - start));
        if (at == std::string_view::npos) {
            break;
        }
        o.append("&amp;");
        start = at + 5;
    }
    o += '"';
    return true;
}

void ENXMLWriter::writeString(std::string_view text) {
    requireDocument("writeString");
    closeStartTag();
    if (inCDATA_) {
        appendCDATAText(out(), text);
    } else {
        appendEscaped<true>(out(), text);
    }
    flush(false);
}

void ENXMLWriter::writeRawString(std::string_view text) {
    requireDocument("writeRawString");
    closeStartTag();
    out().append(text);
    flush(false);
}

void ENXMLWriter::startCDATA() {
    requireDocument("startCDATA");
    closeStartTag();
    out().append("<![CDATA[");
    inCDATA_ = true;
}

void ENXMLWriter::writeCDATA(std::string_view text) {
    requireDocument("writeString");
    closeStartTag();
    // A "]]>" in the text would end the section early, so it is split across two sections.
    std::string copy;
    appendCDATAText(copy, text);
    for (std::size_t at = copy.find("]]>"); at != std::string::npos;
         at = copy.find("]]>", at + 15)) {
        copy.replace(at, 3, "]]]]><![CDATA[>");
    }
    out().append(copy);
    flush(false);
}

void ENXMLWriter::endCDATA() {
    requireDocument("endCDATA");
    if (inCDATA_) {
        out().append("]]>");
        inCDATA_ = false;
    }
}
