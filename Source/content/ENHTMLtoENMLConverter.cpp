#include "ENHTMLtoENMLConverter.h"

#include "ENNameTable.h"

#include "foundation/Text.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

bool hasIgnoreClass(ENXMLAttributeList attributes) {
    const auto found =
        std::ranges::find(attributes, std::string_view("class"), &ENXMLAttribute::name);
    if (found == attributes.end() || !found->value) {
        return false;
    }
    const std::string_view classes = *found->value;
    for (std::size_t start = 0; start <= classes.size();) {
        const std::size_t blank = std::min(classes.find(' ', start), classes.size());
        if (classes.substr(start, blank - start) == ENHTMLClassIgnore) {
            return true;
        }
        start = blank + 1;
    }
    return false;
}

// What the converter does with an element the note definition may lack.
enum class Kind : unsigned char {
    Other,       // written when declared, else unwrapped
    LeftOut,     // left out with its content: runs code, holds no visible text, embeds a document
    Void,        // no content, no end tag: never owns what follows it
    VoidLeftOut, // both
    Div,         // a sectioning or block element the definition lacks: a div keeps the structure
};

bool hasUppercase(std::string_view text) {
    return std::ranges::any_of(text, [](char c) { return c >= 'A' && c <= 'Z'; });
}

void lowerInPlace(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

// A name as libxml2 reports it, lowered into a buffer reused for each event;
// empty when it is not valid text.
void lowerValidName(const char* name, std::string& out) {
    const std::string_view raw = name ? std::string_view(name) : std::string_view();
    out.clear();
    if (foundation::isValidUtf8(raw)) {
        out.append(raw);
        lowerInPlace(out);
    }
}

// Sorted by name, of equal names the later one kept, as in a map assigned in
// order. An element has a handful of attributes: an insertion sort, stable
// and without the allocations of a library sort, is the quicker there.
void sortAndKeepLastOfEqualNames(std::vector<ENXMLAttribute>& attributes) {
    constexpr std::size_t kFew = 16; // beyond it, hostile markup must not meet a quadratic sort
    if (attributes.size() > kFew) {
        std::ranges::stable_sort(attributes, {}, &ENXMLAttribute::name);
    } else {
        for (std::size_t i = 1; i < attributes.size(); ++i) {
            const ENXMLAttribute moving = attributes[i];
            std::size_t j = i;
            for (; j > 0 && moving.name < attributes[j - 1].name; --j) {
                attributes[j] = attributes[j - 1];
            }
            attributes[j] = moving;
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (kept > 0 && attributes[kept - 1].name == attributes[i].name) {
            attributes[kept - 1] = attributes[i];
        } else {
            attributes[kept++] = attributes[i];
        }
    }
    attributes.resize(kept);
}

Kind kindOf(std::string_view element) {
    // The commonest names are one or two letters: no table needed for them.
    if (element.size() == 1) {
        return Kind::Other;
    }
    if (element.size() == 2) {
        return element == "br" || element == "hr" ? Kind::Void : Kind::Other;
    }
    static const ENNameTable<Kind> kinds = [] {
        ENNameTable<Kind> table;
        for (const char* name :
             {"script",   "style",  "template", "head",     "title",    "noscript",
              "form",     "button", "select",   "option",   "optgroup", "textarea",
              "datalist", "iframe", "frame",    "frameset", "object",   "applet",
              "audio",    "video",  "canvas",   "svg",      "math"}) {
            table.insert(name, Kind::LeftOut);
        }
        for (const char* name : {"area", "br", "col", "hr", "img", "keygen", "wbr"}) {
            table.insert(name, Kind::Void);
        }
        for (const char* name :
             {"embed", "input", "param", "source", "track", "meta", "link", "base"}) {
            table.insert(name, Kind::VoidLeftOut);
        }
        for (const char* name :
             {"article", "section", "header", "footer", "main", "nav", "aside", "figure",
              "figcaption", "details", "summary", "hgroup", "search"}) {
            table.insert(name, Kind::Div);
        }
        return table;
    }();
    const Kind* found = kinds.find(element);
    return found ? *found : Kind::Other;
}

} // namespace

namespace {

// The attributes with a declaration put before the element's own style,
// which still wins where it says otherwise.
ENXMLAttributes withStyleFirst(const ENXMLAttributeList& attributes,
                               const std::string& declaration) {
    ENXMLAttributes styled;
    for (const auto& attribute : attributes) {
        styled.emplace(attribute.name,
                       attribute.value ? std::optional<std::string>(std::string(*attribute.value))
                                       : std::nullopt);
    }
    const auto style = styled.find("style");
    const std::string rest = style != styled.end() && style->second ? *style->second : "";
    styled["style"] = declaration + (rest.empty() ? "" : "; " + rest);
    return styled;
}

} // namespace

std::shared_ptr<ENHTMLtoENMLConverter> ENHTMLtoENMLConverter::create() {
    return std::shared_ptr<ENHTMLtoENMLConverter>(new ENHTMLtoENMLConverter());
}

ENXMLSaxParser& ENHTMLtoENMLConverter::htmlParser() {
    if (!htmlParser_) {
        htmlParser_ = ENXMLSaxParser::create();
        htmlParser_->setIsHTML(true);
        htmlParser_->setDelegate(shared_from_this());
    }
    return *htmlParser_;
}

template <class F> void ENHTMLtoENMLConverter::guarded(F&& handler) {
    if (pending_) {
        return;
    }
    try {
        handler();
    } catch (...) {
        pending_ = std::current_exception();
        if (htmlParser_) {
            htmlParser_->stopParser();
        }
    }
}

void ENHTMLtoENMLConverter::rethrowPending() {
    if (pending_) {
        std::rethrow_exception(std::exchange(pending_, nullptr));
    }
}

void ENHTMLtoENMLConverter::feed(std::string_view text) {
    if (!text.empty()) {
        htmlParser().appendBytes(text.data(), text.size());
    }
    rethrowPending();
}

void ENHTMLtoENMLConverter::checkNotFinished() const {
    if (finished_) {
        throw objc::Exception(objc::kInternalInconsistencyException,
                              "one conversion per converter");
    }
}

std::string ENHTMLtoENMLConverter::enmlFromHTMLContent(std::string_view html) {
    checkNotFinished();
    enml_.clear();
    if (!delegate()) {
        // Nobody hears the pieces: the writer gathers the note itself.
        collectInWriter_ = true;
        expectedSize_ = html.size() + html.size() / 8; // rarely longer than the HTML
    }
    writeData(html);
    finish();
    return takeENML();
}

std::string ENHTMLtoENMLConverter::takeENML() {
    if (collectInWriter_ && enmlWriter_) {
        return enmlWriter_->takeContents();
    }
    return std::exchange(enml_, {}); // the caller's copy, without copying
}

std::string ENHTMLtoENMLConverter::enmlFromContentsOfHTMLFile(const std::filesystem::path& path) {
    checkNotFinished();
    enml_.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    if (!delegate()) {
        collectInWriter_ = true;
        std::error_code failed;
        const auto size = std::filesystem::file_size(path, failed);
        expectedSize_ = failed ? 0 : static_cast<std::size_t>(size + size / 8);
    }
    const long page = sysconf(_SC_PAGESIZE);
    std::string buffer(static_cast<std::size_t>(page > 0 ? page : 4096), '\0');
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        writeData(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    finish();
    return takeENML();
}

void ENHTMLtoENMLConverter::writeData(std::string_view bytes) {
    checkNotFinished();
    // In pieces, so that a large input is never copied whole on its way in.
    constexpr std::size_t kPiece = 256 * 1024;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        feed(filter_.filter(bytes.substr(at, kPiece)));
    }
}

void ENHTMLtoENMLConverter::finish() {
    checkNotFinished();
    finished_ = true;
    feed(filter_.finish());
    htmlParser().finalizeParser();
    rethrowPending();
    // On some damaged input (a control character after a broken reference at
    // the very end) libxml2 stops without reporting the document's end: the
    // note is closed here, with everything it holds.
    if (enmlWriter_ && enmlWriter_->isDocumentOpen()) {
        endNote();
    }
}

void ENHTMLtoENMLConverter::cancel() {
    if (htmlParser_) {
        htmlParser_->stopParser();
        htmlParser_->setDelegate(nullptr);
    }
}

unsigned ENHTMLtoENMLConverter::implementedEvents() const {
    return DidStartDocument | DidEndDocument | DidStartElement | DidEndElement | FoundCharacters |
           DidFailWithError;
}

void ENHTMLtoENMLConverter::parserDidStartDocument(ENXMLSaxParser&) {
    guarded([&] {
        if (auto d = delegate()) {
            d->htmlConverterDidStart(*this);
        }
    });
}

void ENHTMLtoENMLConverter::parserDidEndDocument(ENXMLSaxParser&) {
    guarded([&] {
        if (enmlWriter_) {
            endNote();
        }
    });
}

void ENHTMLtoENMLConverter::parserDidStartElement(ENXMLSaxParser&,
                                                  const std::optional<std::string>& name,
                                                  const ENXMLAttributes& attributes) {
    guarded([&] {
        const std::string element = foundation::asciiLowercase(name.value_or(""));
        if (inHTMLBody_) {
            startBodyElement(element, ENXMLAttributeListOf(attributes));
            return;
        }
        if (element == "html") {
            // Its direction and language are the body's unless it says its own:
            // a right-to-left e-mail often sets them here only.
            for (const char* kept : {"dir", "lang"}) {
                if (const auto found = attributes.find(kept);
                    found != attributes.end() && found->second) {
                    documentAttributes_.insert_or_assign(kept, found->second);
                }
            }
            return;
        }
        if (element == "style") {
            startStyle(ENXMLAttributeListOf(attributes));
            return;
        }
        if (element == "body") {
            // A second body (libxml2 makes one of stray markup after the
            // first) goes on in the same note: one document, nothing lost.
            if (!enmlWriter_) {
                if (collectInWriter_) {
                    enmlWriter_ = std::make_unique<ENMLWriter>();
                    enmlWriter_->reserveContents(expectedSize_);
                } else {
                    enmlWriter_ = std::make_unique<ENMLWriter>(weak_from_this());
                }
                ENXMLAttributes bodyAttributes = attributes;
                for (const auto& [key, value] : documentAttributes_) {
                    bodyAttributes.try_emplace(key, value);
                }
                if (css_.active()) {
                    cssTracking_ = true;
                    css_.start("html", {}, false, false);
                    const std::string declarations(
                        css_.start("body", ENXMLAttributeListOf(attributes), false));
                    if (!declarations.empty()) {
                        auto& style = bodyAttributes["style"];
                        style = declarations + (style && !style->empty() ? "; " + *style : "");
                    }
                }
                startNote(bodyAttributes);
            }
            inHTMLBody_ = true;
        }
    });
}

void ENHTMLtoENMLConverter::parserDidStartElementRaw(ENXMLSaxParser& parser, const char* name,
                                                     const char* const* attributes) {
    if (!inHTMLBody_) {
        ENXMLSaxParserDelegate::parserDidStartElementRaw(parser, name, attributes);
        return;
    }
    guarded([&] {
        // What the map would hold: names lowered, values that are not valid
        // text absent, the later of two equal names, sorted by name.
        lowerValidName(name, elementName_);
        std::size_t count = 0;
        for (const char* const* a = attributes; a && a[0]; a += 2) {
            ++count;
        }
        attributeList_.clear();
        if (loweredNames_.size() < count) {
            loweredNames_.resize(count);
        }
        std::size_t index = 0;
        for (const char* const* a = attributes; a && a[0]; a += 2, ++index) {
            std::string_view attributeName(a[0]);
            if (hasUppercase(attributeName)) {
                loweredNames_[index].assign(attributeName);
                lowerInPlace(loweredNames_[index]);
                attributeName = loweredNames_[index];
            }
            // Filled in place: a temporary copied in stalls on its partly
            // written optional.
            ENXMLAttribute& attribute = attributeList_.emplace_back();
            attribute.name = attributeName;
            if (a[1] && foundation::isValidUtf8(a[1])) {
                attribute.value.emplace(a[1]);
            }
        }
        if (attributeList_.size() > 1) {
            sortAndKeepLastOfEqualNames(attributeList_);
        }
        startBodyElement(elementName_, attributeList_);
    });
}

void ENHTMLtoENMLConverter::startStyle(ENXMLAttributeList attributes) {
    // A sheet for print or small screens is not what a reader sees here.
    const auto media =
        std::ranges::find(attributes, std::string_view("media"), &ENXMLAttribute::name);
    if (media != attributes.end() && media->value) {
        const std::string wanted = foundation::asciiLowercase(*media->value);
        if (wanted.find("all") == std::string::npos && wanted.find("screen") == std::string::npos) {
            return;
        }
    }
    collectingStyle_ = true;
    styleDepth_ = open_.size();
    styleText_.clear();
}

void ENHTMLtoENMLConverter::endStyle() {
    collectingStyle_ = false;
    css_.addRules(styleText_);
    styleText_.clear();
    if (inHTMLBody_ && !cssTracking_ && css_.active()) {
        startCascade();
    }
}

void ENHTMLtoENMLConverter::startCascade() {
    // The first rules come after the body started: what is open already is
    // an ancestor the rules cannot see.
    cssTracking_ = true;
    if (!css_.hasOpen()) {
        css_.start("html", {}, false, false);
        css_.start("body", {}, false, false);
    }
    if (!open_.empty()) {
        css_.startUnknown();
    }
    cssBase_ = open_.size();
}

ENXMLAttributeList ENHTMLtoENMLConverter::withSheetStyle(ENXMLAttributeList attributes,
                                                         std::string_view declarations) {
    styledList_.clear();
    styleBuffer_.assign(declarations);
    bool placed = false;
    for (const auto& attribute : attributes) {
        if (attribute.name == "style") {
            // Its own declarations come last, so that they win over the
            // sheet's, unless those are !important.
            if (attribute.value &&
                attribute.value->find_first_not_of(" \t\r\n;") != std::string_view::npos) {
                styleBuffer_ += "; ";
                styleBuffer_ += *attribute.value;
            }
            continue;
        }
        if (!placed && attribute.name > "style") {
            styledList_.push_back({"style", std::string_view(styleBuffer_)});
            placed = true;
        }
        styledList_.push_back(attribute);
    }
    if (!placed) {
        styledList_.push_back({"style", std::string_view(styleBuffer_)});
    }
    return styledList_;
}

void ENHTMLtoENMLConverter::startBodyElement(const std::string& element,
                                             ENXMLAttributeList attributes) {
    const std::string_view name = element; // compared by length first
    const Kind kind = kindOf(element);
    if (name == "style" && !collectingStyle_ && leftOutDepth_ == 0 && pictureDepth_ == 0) {
        startStyle(attributes);
    }
    if (cssTracking_) {
        const bool isVoid = kind == Kind::Void || kind == Kind::VoidLeftOut;
        const bool shown = leftOutDepth_ == 0 && pictureDepth_ == 0 && kind != Kind::LeftOut &&
                           kind != Kind::VoidLeftOut;
        if (const std::string_view declarations = css_.start(name, attributes, isVoid, shown);
            !declarations.empty()) {
            attributes = withSheetStyle(attributes, declarations);
        }
    }
    if (kind == Kind::Void || kind == Kind::VoidLeftOut) {
        // Handled whole now; its end, if the parser reports one, is dropped.
        ++pendingEndsOf(element);
        ++pendingVoidEnds_;
        if (leftOutDepth_ > 0 || kind != Kind::Void || writtenDepth_ + 1 >= ENHTMLMaxWrittenDepth) {
            return;
        }
        if (name == "img" && frame_.picture && frame_.picture(*enmlWriter_, attributes)) {
            return;
        }
        if (enmlWriter_->startElementWithAttributeList(element, attributes)) {
            enmlWriter_->endElement();
        }
        return;
    }
    Fate fate = Fate::Unwrapped;
    if (leftOutDepth_ == 0 && (pictureDepth_ > 0 || name == "svg") && !hasIgnoreClass(attributes)) {
        // An inline picture's drawing cannot be kept, but the words it shows
        // (and its title, which says what it is) can.
        if (name == "svg") {
            fate = Fate::Picture;
            pictureHasWords_ = pictureDepth_ > 0 && pictureHasWords_;
        } else if (name == "title" || name == "text" || name == "tspan" || name == "textpath") {
            fate = Fate::Words;
            if (wordsDepth_ == 0 && pictureHasWords_) {
                enmlWriter_->writeString(" ");
            }
            pictureHasWords_ = true;
        } else if (kind == Kind::LeftOut) {
            fate = Fate::LeftOut;
        }
    } else if (leftOutDepth_ > 0 || kind == Kind::LeftOut || hasIgnoreClass(attributes)) {
        fate = Fate::LeftOut;
    } else if (name == ENMLTagNote || writtenDepth_ + 1 >= ENHTMLMaxWrittenDepth) {
        fate = Fate::Unwrapped; // a pasted note must not nest a second root
    } else if (name == "summary" || name == "mark") {
        // What a reader sees of them: a closed section's heading stands out
        // (the section itself is shown open), a mark is highlighted.
        const bool summary = name == "summary";
        fate = enmlWriter_->startElementWithAttributes(
                   summary ? "div" : "span",
                   withStyleFirst(attributes,
                                  summary ? "font-weight: bold" : "background-color: yellow"))
                   ? Fate::Written
                   : Fate::Unwrapped;
    } else if (kind == Kind::Div) {
        fate = enmlWriter_->startElementWithAttributeList("div", attributes) ? Fate::Written
                                                                             : Fate::Unwrapped;
    } else if (enmlWriter_->startElementWithAttributeList(element, attributes)) {
        fate = Fate::Written;
    }
    open_.push_back(fate);
    leftOutDepth_ += fate == Fate::LeftOut ? 1 : 0;
    writtenDepth_ += fate == Fate::Written ? 1 : 0;
    pictureDepth_ += fate == Fate::Picture ? 1 : 0;
    wordsDepth_ += fate == Fate::Words ? 1 : 0;
}

namespace {

// A colour as bgcolor and text give it (a name, #hex, rgb(...)): nothing
// that could end the declaration and start another.
bool isPlainColour(std::string_view value) {
    return !value.empty() && value.size() <= 64 &&
           std::all_of(value.begin(), value.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) ||
                      std::string_view("#(),.% ").find(c) != std::string_view::npos;
           });
}

// The body's attributes as a div carries them: its colours become style.
ENXMLAttributes wrapperAttributes(const ENXMLAttributes& body) {
    ENXMLAttributes wrapper;
    std::string style;
    for (const auto& [name, value] : body) {
        if (!value) {
            continue;
        }
        if (name == "bgcolor" && isPlainColour(*value)) {
            style += "background-color:" + *value + ";";
        } else if (name == "text" && isPlainColour(*value)) {
            style += "color:" + *value + ";";
        } else if (name == "style") {
            style += *value + (value->ends_with(';') ? "" : ";");
        } else if (name == "dir" || name == "lang" || name == "xml:lang" || name == "title") {
            wrapper.emplace(name, value);
        }
    }
    if (!style.empty()) {
        wrapper.emplace("style", style);
    }
    return wrapper;
}

} // namespace

void ENHTMLtoENMLConverter::startNote(const ENXMLAttributes& bodyAttributes) {
    ENXMLAttributes noteAttributes = bodyAttributes;
    noteAttributes.erase("class");
    if (!frame_.header) {
        enmlWriter_->startDocumentWithAttributes(noteAttributes);
        return;
    }
    enmlWriter_->startDocumentWithAttributes({});
    frame_.header(*enmlWriter_);
    // Counted as written depth so that the cap on nesting still holds.
    if (const ENXMLAttributes wrapper = wrapperAttributes(noteAttributes);
        !wrapper.empty() && enmlWriter_->startElementWithAttributes("div", wrapper)) {
        ++writtenDepth_;
    }
}

void ENHTMLtoENMLConverter::endNote() {
    if (frame_.trailer) {
        while (enmlWriter_->openElementCount() > 1) {
            enmlWriter_->endElement();
        }
        frame_.trailer(*enmlWriter_);
    }
    enmlWriter_->endDocument();
}

std::string ENHTMLtoENMLConverter::framedEmptyNote(const ENHTMLNoteFrame& frame) {
    ENMLWriter writer;
    writer.startDocument();
    if (frame.header) {
        frame.header(writer);
    }
    if (frame.trailer) {
        frame.trailer(writer);
    }
    writer.endDocument();
    return writer.takeContents();
}

long& ENHTMLtoENMLConverter::pendingEndsOf(std::string_view element) {
    for (auto& [name, count] : voidEnds_) {
        if (name == element) {
            return count;
        }
    }
    return voidEnds_.emplace_back(std::string(element), 0).second;
}

void ENHTMLtoENMLConverter::parserDidEndElement(ENXMLSaxParser&,
                                                const std::optional<std::string>& name) {
    guarded([&] {
        if (inHTMLBody_) {
            endBodyElement(foundation::asciiLowercase(name.value_or("")));
        }
    });
}

void ENHTMLtoENMLConverter::parserDidEndElementRaw(ENXMLSaxParser&, const char* name) {
    guarded([&] {
        if (!inHTMLBody_) {
            if (collectingStyle_) {
                endStyle(); // a style element holds nothing but its text
            }
            return;
        }
        if (pendingVoidEnds_ == 0 && !open_.empty()) {
            closeOpenElement(); // the name matters only to the cases below
            return;
        }
        // As parserDidEndElement has it, without making two strings per end.
        lowerValidName(name, endName_);
        endBodyElement(endName_);
    });
}

void ENHTMLtoENMLConverter::endBodyElement(const std::string& element) {
    if (pendingVoidEnds_ > 0) {
        if (const Kind kind = kindOf(element); kind == Kind::Void || kind == Kind::VoidLeftOut) {
            if (long& pending = pendingEndsOf(element); pending > 0) {
                --pending;
                --pendingVoidEnds_;
                return;
            }
        }
    }
    if (open_.empty()) {
        // libxml2 repairs most markup into matching pairs, but not all: an
        // end with no start of ours must not close en-note.
        if (element == "body") {
            inHTMLBody_ = false; // en-note stays open until the document ends
        }
        return;
    }
    closeOpenElement();
}

void ENHTMLtoENMLConverter::closeOpenElement() {
    const Fate fate = open_.back();
    open_.pop_back();
    if (cssTracking_) {
        if (open_.size() >= cssBase_) {
            css_.end();
        } else {
            cssBase_ = open_.size();
        }
    }
    if (collectingStyle_ && open_.size() == styleDepth_) {
        endStyle();
    }
    switch (fate) {
    case Fate::Written:
        --writtenDepth_;
        enmlWriter_->endElement();
        break;
    case Fate::LeftOut:
        --leftOutDepth_;
        break;
    case Fate::Picture:
        --pictureDepth_;
        break;
    case Fate::Words:
        --wordsDepth_;
        break;
    case Fate::Unwrapped:
        break;
    }
}

void ENHTMLtoENMLConverter::parserFoundCharacters(ENXMLSaxParser&, std::string_view text) {
    guarded([&] {
        if (collectingStyle_) {
            if (styleText_.size() < ENCSSStyleSheet::kMaxTextBytes) {
                styleText_.append(
                    text.substr(0, ENCSSStyleSheet::kMaxTextBytes - styleText_.size()));
            }
            return;
        }
        if (inHTMLBody_ && leftOutDepth_ == 0 && (pictureDepth_ == 0 || wordsDepth_ > 0)) {
            enmlWriter_->writeString(text);
        }
    });
}

void ENHTMLtoENMLConverter::parserDidFailWithError(ENXMLSaxParser&,
                                                   const foundation::NSError& error) {
    guarded([&] {
        if (auto d = delegate()) {
            d->htmlConverterDidFailWithError(*this, error);
        }
    });
}

void ENHTMLtoENMLConverter::xmlWriterDidGenerateData(ENXMLWriter&, std::string_view data) {
    if (auto d = delegate()) {
        d->htmlConverterDidGenerateString(*this, data);
    } else {
        enml_.append(data);
    }
}

void ENHTMLtoENMLConverter::xmlWriterDidEndWritingDocument(ENXMLWriter&) {
    if (auto d = delegate()) {
        d->htmlConverterDidFinish(*this);
    }
}
