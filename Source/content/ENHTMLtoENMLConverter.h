#pragma once

// HTML in, ENML out: the SAX parser in HTML mode produces events, the
// converter decides which reach the ENML writer, and the writer lets through
// only what the ENML 2 DTD declares. Active and non-content elements (script,
// forms, frames, media...) are left out with their content; every other
// element the definition lacks is unwrapped, so no visible text is lost;
// sectioning elements become div. Written nesting is capped well below what
// XML readers accept by default.

#include "ENCSSStyleSheet.h"
#include "ENHTMLInputFilter.h"
#include "ENMLWriter.h"
#include "ENXMLSaxParser.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The class that marks an HTML subtree to leave out.
inline constexpr const char* ENHTMLClassIgnore = "en-ignore";
// Elements nested deeper than this (en-note included) are unwrapped.
inline constexpr std::size_t ENHTMLMaxWrittenDepth = 200;

class ENHTMLtoENMLConverter;

// What a note holds around the converted body. With a header, the note's own
// start carries no attributes: the body's presentational ones (direction,
// language, style, colours) go on a div that wraps the body after the header,
// so a right-to-left e-mail stays right to left below a left-to-right block.
struct ENHTMLNoteFrame {
    std::function<void(ENMLWriter&)> header;  // written first in en-note
    std::function<void(ENMLWriter&)> trailer; // written last in en-note
    // Asked for each picture (an img) of the body: true when it wrote what
    // stands in its place (the note's own copy of it), false to keep the img.
    std::function<bool(ENMLWriter&, const ENXMLAttributeList& attributes)> picture;
};

// Every method is optional.
class ENHTMLtoENMLConverterDelegate {
public:
    virtual ~ENHTMLtoENMLConverterDelegate() = default;
    virtual void htmlConverterDidStart(ENHTMLtoENMLConverter&) {}
    virtual void htmlConverterDidGenerateString(ENHTMLtoENMLConverter&, std::string_view /*enml*/) {
    }
    virtual void htmlConverterDidFinish(ENHTMLtoENMLConverter&) {}
    virtual void htmlConverterDidFailWithError(ENHTMLtoENMLConverter&, const foundation::NSError&) {
    }
};

class ENHTMLtoENMLConverter : public ENXMLSaxParserDelegate,
                              public ENXMLWriterDelegate,
                              public std::enable_shared_from_this<ENHTMLtoENMLConverter> {
public:
    // One converter serves one conversion: a second one raises
    // NSInternalInconsistencyException ("one conversion per converter").
    static std::shared_ptr<ENHTMLtoENMLConverter> create();

    // The ENML of the HTML text; empty when the input has no body, or when a
    // delegate receives the output instead. The writer used out of order
    // raises ENXMLWriterLibXMLError.
    std::string enmlFromHTMLContent(std::string_view html);
    // The same for an HTML file; empty when the file cannot be read.
    std::string enmlFromContentsOfHTMLFile(const std::filesystem::path& path);

    // Frames the note it makes (set before the conversion starts).
    void setNoteFrame(ENHTMLNoteFrame frame) { frame_ = std::move(frame); }
    // A note with nothing but its frame, for an input without a body.
    [[nodiscard]] static std::string framedEmptyNote(const ENHTMLNoteFrame& frame);

    // Incremental conversion: chunks of HTML bytes, then finish.
    void writeData(std::string_view bytes);
    void finish();
    // Stops the parser and detaches from it.
    void cancel();

    [[nodiscard]] std::shared_ptr<ENHTMLtoENMLConverterDelegate> delegate() const {
        return delegate_.lock();
    }
    void setDelegate(const std::shared_ptr<ENHTMLtoENMLConverterDelegate>& delegate) {
        delegate_ = delegate;
    }

    // As the parser's delegate.
    [[nodiscard]] unsigned implementedEvents() const override;
    void parserDidStartDocument(ENXMLSaxParser&) override;
    void parserDidEndDocument(ENXMLSaxParser&) override;
    void parserDidStartElement(ENXMLSaxParser&, const std::optional<std::string>& name,
                               const ENXMLAttributes& attributes) override;
    // Inside the body, elements are handled from libxml2's own attribute
    // array, without building a map for each.
    void parserDidStartElementRaw(ENXMLSaxParser& parser, const char* name,
                                  const char* const* attributes) override;
    void parserDidEndElement(ENXMLSaxParser&, const std::optional<std::string>& name) override;
    void parserDidEndElementRaw(ENXMLSaxParser& parser, const char* name) override;
    void parserFoundCharacters(ENXMLSaxParser&, std::string_view text) override;
    void parserDidFailWithError(ENXMLSaxParser&, const foundation::NSError& error) override;

    // As the writer's delegate.
    void xmlWriterDidGenerateData(ENXMLWriter&, std::string_view data) override;
    void xmlWriterDidEndWritingDocument(ENXMLWriter&) override;

private:
    ENHTMLtoENMLConverter() = default;
    ENXMLSaxParser& htmlParser();
    void feed(std::string_view text);
    // Runs an event handler; a failure inside it stops the parse and is
    // raised again once libxml2 has returned.
    template <class F> void guarded(F&& handler);
    void rethrowPending();
    // A converter whose conversion finished refuses another.
    void checkNotFinished() const;

    // What became of an element of the body that is open in the HTML.
    enum class Fate : unsigned char {
        Written,   // its tags are in the note
        Unwrapped, // its tags are left out, its content kept
        LeftOut,   // left out with everything in it
        Picture,   // an inline SVG picture: only the words of its titles and texts kept
        Words,     // a title or text in such a picture
    };
    void startBodyElement(const std::string& element, ENXMLAttributeList attributes);
    void endBodyElement(const std::string& element);
    // Ends the innermost open element as its start decided.
    void closeOpenElement();
    // Opens en-note (and the frame's header with the wrapping div) for the body.
    void startNote(const ENXMLAttributes& bodyAttributes);
    // Closes what is open, writes the frame's trailer and ends the note.
    void endNote();

    std::shared_ptr<ENXMLSaxParser> htmlParser_;
    std::unique_ptr<ENMLWriter> enmlWriter_;
    std::string enml_;
    // With no delegate, the writer gathers the whole note (with room for the
    // size expected) and the conversion takes it from there.
    bool collectInWriter_ = false;
    std::size_t expectedSize_ = 0;
    std::string takeENML();
    bool inHTMLBody_ = false;
    ENXMLAttributes documentAttributes_; // the html element's direction and language
    std::vector<Fate> open_;             // one entry per open element of the body
    std::size_t leftOutDepth_ = 0;       // entries of open_ that are LeftOut
    std::size_t writtenDepth_ = 0;       // entries of open_ that are Written
    std::size_t pictureDepth_ = 0;       // entries of open_ that are Picture
    std::size_t wordsDepth_ = 0;         // entries of open_ that are Words
    bool pictureHasWords_ = false;       // a picture's words so far, to space the next
    // Ends still to come of void elements already handled, by name (a few
    // names at most, so a list).
    std::vector<std::pair<std::string, long>> voidEnds_;
    long& pendingEndsOf(std::string_view element);
    long pendingVoidEnds_ = 0; // their sum
    // Reused for each element: its lowered name and its attribute views, and
    // the lowered name of each end.
    std::string elementName_;
    std::string endName_;
    std::vector<ENXMLAttribute> attributeList_;
    std::vector<std::string> loweredNames_;
    std::weak_ptr<ENHTMLtoENMLConverterDelegate> delegate_;
    ENHTMLInputFilter filter_;

    // The e-mail's style elements, whose rules each element's style gets.
    ENCSSCascade css_;
    bool collectingStyle_ = false; // inside a style element that applies to a screen
    std::size_t styleDepth_ = 0;   // open_'s size outside that element
    std::string styleText_;
    bool cssTracking_ = false; // the cascade follows the open elements
    std::size_t cssBase_ = 0;  // entries of open_ opened before it did
    std::string styleBuffer_;
    std::vector<ENXMLAttribute> styledList_;
    void startStyle(ENXMLAttributeList attributes);
    void endStyle();
    void startCascade();
    // The attributes with the sheet's declarations before their own style.
    ENXMLAttributeList withSheetStyle(ENXMLAttributeList attributes, std::string_view declarations);
    ENHTMLNoteFrame frame_;
    std::exception_ptr pending_;
    bool finished_ = false;
};
