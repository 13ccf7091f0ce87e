#pragma once

// Mends e-mail HTML on its way into the HTML parser, chunk by chunk:
// - bytes that are not UTF-8 become U+FFFD and NUL bytes are removed, so one
//   bad byte never makes the parser read the rest in another encoding;
// - a leading byte-order mark is dropped;
// - Outlook's conditional markers ("<![if !supportLists]>", "<![endif]>"),
//   which the parser would keep as text, are dropped;
// - "</body>" and "</html>" end tags are dropped: the parser would leave out
//   whatever follows them (footers that lists and gateways append), and it
//   closes both elements at the end of the input anyway.
// A chunk is passed on without the tag it ends in, which goes with the next:
// libxml2's push parser loses track of quotes in a tag split across chunks
// and then holds the rest of the input until it ends, converting nothing
// meanwhile.

#include <string>
#include <string_view>

class ENHTMLInputFilter {
public:
    // The mended text of the chunk; bytes that may continue in the next chunk
    // are held back. The view stays valid until the filter is used again and
    // while the chunk lives: text that needs no mending is not copied.
    [[nodiscard]] std::string_view filter(std::string_view chunk);
    // Whatever is held back, mended as final.
    [[nodiscard]] std::string_view finish();

private:
    std::string_view filter(std::string_view chunk, bool final);
    std::string repairUtf8(std::string_view bytes, bool final);
    // A view of text itself when nothing is dropped or held back, else of out_.
    std::string_view dropMarkers(std::string_view text, bool final);

    std::string utf8Carry_;
    std::string markupCarry_;
    std::string out_;
    std::string joined_; // held-back text and the next chunk
    bool atStart_ = true;
};
