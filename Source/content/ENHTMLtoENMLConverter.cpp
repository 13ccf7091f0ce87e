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
        if (skipCount_ > 0) {
            ++skipCount_;
            return;
        }
        const std::string element = foundation::asciiLowercase(name.value_or(""));
        if (!inHTMLBody_) {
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
            return;
        }
        if (hasIgnoreClass(attributes) ||
            !enmlWriter_->startElementWithAttributes(element, attributes)) {
            ++skipCount_;
        } else {
            ++openInBody_;
        }
    });
}

void ENHTMLtoENMLConverter::parserDidEndElement(ENXMLSaxParser&,
                                                const std::optional<std::string>& name) {
    guarded([&] {
        if (skipCount_ > 0) {
            --skipCount_;
            return;
        }
        if (!inHTMLBody_) {
            return;
        }
        if (foundation::asciiLowercase(name.value_or("")) == "body") {
            inHTMLBody_ = false; // en-note stays open until the document ends
        } else if (openInBody_ > 0) {
            // libxml2 repairs most markup into matching pairs, but not all: an
            // end with no start of ours must not close en-note.
            --openInBody_;
            enmlWriter_->endElement();
        }
    });
}

void ENHTMLtoENMLConverter::parserFoundCharacters(ENXMLSaxParser&, std::string_view text) {
    guarded([&] {
        if (inHTMLBody_ && skipCount_ <= 0) {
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
