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

#include <string>
#include <string_view>

class ENHTMLInputFilter {
public:
    // The mended text of the chunk; bytes that may continue in the next chunk
    // are held back. The text stays valid until the filter is used again:
    // one buffer serves every chunk.
    [[nodiscard]] const std::string& filter(std::string_view chunk);
    // Whatever is held back, mended as final.
    [[nodiscard]] const std::string& finish();

private:
    std::string repairUtf8(std::string_view bytes, bool final);
    // Into out_.
    const std::string& dropMarkers(std::string_view text, bool final);

    std::string utf8Carry_;
    std::string markupCarry_;
    std::string out_;
    bool atStart_ = true;
};
