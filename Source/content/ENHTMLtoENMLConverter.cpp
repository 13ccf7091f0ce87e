#include "ENHTMLtoENMLConverter.h"

#include "foundation/Text.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <unistd.h>
#include <utility>

namespace {

bool hasIgnoreClass(const ENXMLAttributes& attributes) {
    const auto found = attributes.find("class");
    if (found == attributes.end() || !found->second) {
        return false;
    }
    const std::string_view classes = *found->second;
    for (std::size_t start = 0; start <= classes.size();) {
        const std::size_t blank = std::min(classes.find(' ', start), classes.size());
        if (classes.substr(start, blank - start) == ENHTMLClassIgnore) {
            return true;
        }
        start = blank + 1;
    }
    return false;
}

bool isOneOf(std::string_view element, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), element) != names.end();
}

// Left out with their content: they run code, hold no visible text, or
// embed other documents.
bool isLeftOutWithContent(std::string_view element) {
    return isOneOf(element,
                   {"script", "style",  "template", "head",   "title",    "noscript", "form",
                    "input",  "button", "select",   "option", "optgroup", "textarea", "datalist",
                    "iframe", "frame",  "frameset", "object", "embed",    "applet",   "param",
                    "audio",  "video",  "source",   "track",  "canvas",   "svg",      "math",
                    "meta",   "link",   "base"});
}

// Elements with no content and no end tag: whatever the parser reports,
// they never own what follows them.
bool isVoid(std::string_view element) {
    return isOneOf(element, {"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen",
                             "link", "meta", "param", "source", "track", "wbr"});
}

// Sectioning and other block elements the definition lacks: a div keeps
// the reader's structure.
bool becomesDiv(std::string_view element) {
    return isOneOf(element, {"article", "section", "header", "footer", "main", "nav", "aside",
                             "figure", "figcaption", "details", "summary", "hgroup", "search"});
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

void ENHTMLtoENMLConverter::feed(const std::string& text) {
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
    writeData(html);
    finish();
    return std::exchange(enml_, {}); // the caller's copy, without copying
}

std::string ENHTMLtoENMLConverter::enmlFromContentsOfHTMLFile(const std::filesystem::path& path) {
    checkNotFinished();
    enml_.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    const long page = sysconf(_SC_PAGESIZE);
    std::string buffer(static_cast<std::size_t>(page > 0 ? page : 4096), '\0');
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        writeData(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    finish();
    return std::exchange(enml_, {}); // the caller's copy, without copying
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
            enmlWriter_->endDocument();
        }
    });
}

void ENHTMLtoENMLConverter::parserDidStartElement(ENXMLSaxParser&,
                                                  const std::optional<std::string>& name,
                                                  const ENXMLAttributes& attributes) {
    guarded([&] {
        const std::string element = foundation::asciiLowercase(name.value_or(""));
        if (inHTMLBody_) {
            startBodyElement(element, attributes);
            return;
        }
        if (element == "body") {
            // A second body (libxml2 makes one of stray markup after the
            // first) goes on in the same note: one document, nothing lost.
            if (!enmlWriter_) {
                enmlWriter_ = std::make_unique<ENMLWriter>(weak_from_this());
                ENXMLAttributes noteAttributes = attributes;
                noteAttributes.erase("class");
                enmlWriter_->startDocumentWithAttributes(noteAttributes);
            }
            inHTMLBody_ = true;
        }
    });
}

void ENHTMLtoENMLConverter::startBodyElement(const std::string& element,
                                             const ENXMLAttributes& attributes) {
    if (isVoid(element)) {
        // Handled whole now; its end, if the parser reports one, is dropped.
        ++voidEnds_[element];
        if (leftOutDepth_ == 0 && !isLeftOutWithContent(element) &&
            writtenDepth_ + 1 < ENHTMLMaxWrittenDepth &&
            enmlWriter_->startElementWithAttributes(element, attributes)) {
            enmlWriter_->endElement();
        }
        return;
    }
    Fate fate = Fate::Unwrapped;
    if (leftOutDepth_ > 0 || isLeftOutWithContent(element) || hasIgnoreClass(attributes)) {
        fate = Fate::LeftOut;
    } else if (element == ENMLTagNote || writtenDepth_ + 1 >= ENHTMLMaxWrittenDepth) {
        fate = Fate::Unwrapped; // a pasted note must not nest a second root
    } else if (becomesDiv(element)) {
        fate = enmlWriter_->startElementWithAttributes("div", attributes) ? Fate::Written
                                                                          : Fate::Unwrapped;
    } else if (element == "mark") {
        ENXMLAttributes marked = attributes;
        const auto style = marked.find("style");
        const std::string rest = style != marked.end() && style->second ? *style->second : "";
        marked["style"] = "background-color: yellow" + (rest.empty() ? "" : "; " + rest);
        fate = enmlWriter_->startElementWithAttributes("span", marked) ? Fate::Written
                                                                       : Fate::Unwrapped;
    } else if (enmlWriter_->startElementWithAttributes(element, attributes)) {
        fate = Fate::Written;
    }
    open_.push_back(fate);
    leftOutDepth_ += fate == Fate::LeftOut ? 1 : 0;
    writtenDepth_ += fate == Fate::Written ? 1 : 0;
}

void ENHTMLtoENMLConverter::parserDidEndElement(ENXMLSaxParser&,
                                                const std::optional<std::string>& name) {
    guarded([&] {
        if (inHTMLBody_) {
            endBodyElement(foundation::asciiLowercase(name.value_or("")));
        }
    });
}

void ENHTMLtoENMLConverter::endBodyElement(const std::string& element) {
    if (const auto pending = voidEnds_.find(element);
        pending != voidEnds_.end() && pending->second > 0) {
        --pending->second;
        return;
    }
    if (open_.empty()) {
        // libxml2 repairs most markup into matching pairs, but not all: an
        // end with no start of ours must not close en-note.
        if (element == "body") {
            inHTMLBody_ = false; // en-note stays open until the document ends
        }
        return;
    }
    const Fate fate = open_.back();
    open_.pop_back();
    switch (fate) {
    case Fate::Written:
        --writtenDepth_;
        enmlWriter_->endElement();
        break;
    case Fate::LeftOut:
        --leftOutDepth_;
        break;
    case Fate::Unwrapped:
        break;
    }
}

void ENHTMLtoENMLConverter::parserFoundCharacters(ENXMLSaxParser&, std::string_view text) {
    guarded([&] {
        if (inHTMLBody_ && leftOutDepth_ == 0) {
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
