/*
 * Builds a service note from a Quillbox request. It cleans the title and tags, converts the
 * e-mail's HTML to ENML with an optional header block, pictures shown in place and an attachments
 * list, and makes resources from bytes or from files. content() drives the converter through an
 * ENHTMLNoteFrame whose picture and trailer callbacks share the set of resources already shown, so
 * the trailer lists only the rest. note() maps the request's inline parts to resources by
 * attachment position, calls content(), then appends the pictures decoded from data addresses
 * after the attachments. editorHTML and htmlFromEditor swap cid addresses for file addresses and
 * back.
 */
#include "HVQBNoteAssembly.h"

#include "HVQBMessageNoteAssociation.h"
#include "HVQuillboxLocalization.h"

#include "ENHTMLtoENMLConverter.h"
#include "ENMIMEUtils.h"
#include "NSDate+HVQuillboxAdditions.h"

#include "evernote/ENMLUtility.h"
#include "foundation/Base64.h"
#include "foundation/Log.h"
#include "foundation/Text.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <tuple>

using evernote::EDAMNote;
using evernote::EDAMResource;

namespace HVQBNoteAssembly {

namespace {

// The service refuses longer titles; it counts UTF-16 units.
constexpr std::size_t kMaxTitleLength = 255;

// C0 controls, DEL, C1 controls and the Unicode line and paragraph separators; mendedText turns
// each of them into one space.
bool isControlOrLineSeparator(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The Unicode space separators beyond ASCII, which serviceTitle trims at both ends after trimmed()
// has removed the ASCII white space.
bool isSpaceSeparator(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Trimmed of white space and line breaks at both ends.
std::string trimmed(const std::string& text) {
    // Only ASCII white space is trimmed here; a text made only of it gives an empty string.
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) {
        return {};
    }
    // The length is last minus first plus one: for "  ab " first is 2 and last is 3, so substr(2,
    // 2) gives "ab".
    return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// An empty br element, written as a start followed directly by its end.
void writeLineBreak(ENMLWriter& writer) {
    writer.startElement("br");
    writer.endElement();
}

} // namespace

// Works on whole characters, advancing by the byte length utf8CharacterAt reports. A multi-byte
// separator such as U+2028 becomes a single byte, so the result can be shorter than the input, but
// the character count stays the same.
std::string mendedText(std::string_view raw) {
    const std::string text = foundation::utf8OrWindows1252(raw);
    std::string mended;
    mended.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, n] = foundation::utf8CharacterAt(text, i);
        if (isControlOrLineSeparator(c)) {
            mended += ' ';
        } else {
            mended.append(text, i, n);
        }
        i += n;
    }
    return mended;
}

std::string serviceTitle(const std::string& title) {
    // ASCII trimming comes before mending, so a tab or newline at an end is removed rather than
    // turned into a space that the Unicode trim would then have to catch.
    const std::string mended = mendedText(trimmed(title));
    // Trimmed of every space separator at the ends, then cut to the limit
    // (and trimmed again: the cut may end on a space).
    std::vector<std::pair<std::size_t, std::size_t>> chars; // byte offset, length
    // chars holds each character's byte offset and byte length, so trimming and cutting never
    // split a UTF-8 sequence.
    for (std::size_t i = 0; i < mended.size();) {
        const auto n = foundation::utf8CharacterAt(mended, i).second;
        chars.emplace_back(i, n);
        i += n;
    }
    auto isSpaceAt = [&](std::size_t k) {
        return isSpaceSeparator(foundation::utf8CharacterAt(mended, chars[k].first).first);
    };
    std::size_t begin = 0;
    std::size_t end = chars.size();
    while (begin < end && isSpaceAt(begin)) {
        ++begin;
    }
    std::size_t units = 0;
    std::size_t cut = begin;
    while (cut < end) {
        // A four-byte UTF-8 character lies outside the BMP and takes two UTF-16 units; every other
        // character takes one. With 254 units used and an emoji next, 254 + 2 > 255, so the cut
        // stops before it and leaves 254.
        const std::size_t width = chars[cut].second == 4 ? 2 : 1;
        if (units + width > kMaxTitleLength) {
            break;
        }
        units += width;
        ++cut;
    }
    end = cut;
    // This trailing trim runs after the cut, so a space left at the end by the cut is removed as
    // well.
    while (end > begin && isSpaceAt(end - 1)) {
        --end;
    }
    // An empty title, or one made only of spaces or controls, becomes the localized "Untitled".
    if (begin == end) {
        return HVQBLocalizedString("Untitled");
    }
    const std::size_t from = chars[begin].first;
    const std::size_t to = chars[end - 1].first + chars[end - 1].second;
    return mended.substr(from, to - from);
}

// Keeps the order of first appearance. Duplicates are compared after trimming and with case
// intact: {" a", "a ", "A", ""} gives {"a", "A"}.
std::vector<std::string> serviceTagNames(const std::vector<std::string>& tags) {
    // Typed tags ("urgent, from mail") keep the blank after each comma, and
    // the service refuses a tag name that begins or ends with one, or is empty.
    std::vector<std::string> names;
    for (const auto& tag : tags) {
        if (std::string name = trimmed(tag);
            !name.empty() && std::ranges::find(names, name) == names.end()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

// What follows the scheme (any case) of an address, blanks before it
// skipped; nothing when it has another scheme or nothing after it.
std::optional<std::string_view> withoutScheme(std::string_view address, std::string_view scheme) {
    // Leading blanks are skipped, so " cid:x" still matches.
    while (!address.empty() && std::isspace(static_cast<unsigned char>(address.front()))) {
        address.remove_prefix(1);
    }
    // The address must be strictly longer than the scheme, so a bare "cid:" gives nothing. Only
    // the address is lowercased, so the scheme argument must be written in lowercase.
    if (address.size() <= scheme.size() ||
        foundation::asciiLowercase(std::string(address.substr(0, scheme.size()))) != scheme) {
        return std::nullopt;
    }
    return address.substr(scheme.size());
}

// The content ID of a "cid:" address (its percent-escapes undone, angle
// brackets dropped), or nothing for any other address.
std::optional<std::string> contentIDOf(std::string_view address) {
    const auto rest = withoutScheme(address, "cid:");
    // A failed percent-decoding also gives nothing.
    auto id = rest ? foundation::percentDecode(*rest) : std::nullopt;
    // "<a@b>" becomes "a@b" and "<>" becomes empty; a text with only one of the two brackets is
    // kept as it is.
    if (id && id->starts_with('<') && id->ends_with('>') && id->size() >= 2) {
        id->pop_back();
        id->erase(0, 1);
    }
    return id;
}

// A size as the definition takes it: digits, perhaps a percentage.
bool isPlainSize(std::string_view value) {
    // Accepts up to eight characters that are digits or '%', anywhere: "640" and "100%" pass,
    // while "10px" and "" fail.
    return !value.empty() && value.size() <= 8 &&
           std::all_of(value.begin(), value.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || c == '%';
           });
}

// The picture a "data:" address holds (PNG, GIF, JPEG or WebP, at most
// kMaxDataPictureBytes, its bytes what its type says), made a resource once
// however often it is shown; null for anything else, which keeps its img.
const EDAMResource* pictureOfDataAddress(std::string_view address,
                                         std::vector<EDAMResource>& made) {
    // The header is everything up to the first comma after "data:", and the payload is everything
    // after that comma.
    const auto rest = withoutScheme(address, "data:");
    const std::size_t comma = rest ? rest->find(',') : std::string_view::npos;
    if (comma == std::string_view::npos) {
        return nullptr;
    }
    const std::string header = foundation::asciiLowercase(std::string(rest->substr(0, comma)));
    const std::string_view payload = rest->substr(comma + 1);
    // Each entry holds the exact header media type, the bytes the decoded data must begin with,
    // and the file name given to the resource.
    static const std::tuple<const char*, std::string_view, const char*> kKinds[] = {
        {"image/png", "\x89PNG\r\n\x1a\n", "image.png"},
        {"image/gif", "GIF8", "image.gif"},
        {"image/jpeg", "\xff\xd8\xff", "image.jpg"},
        {"image/webp", "RIFF", "image.webp"}};
    const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& k) {
        // Only an exact "<type>;base64" header matches; one with extra parameters, such as a
        // charset, is not recognised and keeps its img.
        return header == std::string(std::get<0>(k)) + ";base64";
    });
    // The size is estimated before decoding, since four base64 characters give at most three
    // bytes: 4000 characters count as 3000 bytes. An oversized payload is therefore refused
    // without being decoded.
    if (kind == std::end(kKinds) || payload.size() / 4 * 3 > kMaxDataPictureBytes) {
        return nullptr;
    }
    const auto bytes = foundation::base64Decoded(payload);
    const auto& [type, magic, name] = *kind;
    // WebP needs "WEBP" at byte 8 in addition to the RIFF start, so it also needs at least 12
    // bytes.
    if (!bytes || !bytes->starts_with(magic) ||
        (std::string_view(type) == "image/webp" &&
         (bytes->size() < 12 || bytes->substr(8, 4) != "WEBP"))) {
        foundation::NSLog(std::string("Quillbox: left out a picture in the e-mail whose bytes are "
                                      "not the ") +
                          type + " it says");
        return nullptr;
    }
    EDAMResource picture = resourceWithBytes(*bytes, name);
    picture.mime = type;
    // A picture shown several times is matched by body hash, so equal bytes yield one resource.
    for (const EDAMResource& earlier : made) {
        if (earlier.data->bodyHash == picture.data->bodyHash) {
            return &earlier;
        }
    }
    made.push_back(std::move(picture));
    return &made.back();
}

std::optional<std::string> content(std::string_view html, const HeaderFields* header,
                                   const std::vector<EDAMResource>& resources,
                                   const Pictures& pictures,
                                   std::vector<EDAMResource>* madePictures) {
    ENHTMLNoteFrame frame;
    // The resources shown in place, left out of the list at the end.
    std::set<const EDAMResource*> shown;
    // The picture callback is installed only when there are cid parts to look up or a vector to
    // receive data pictures.
    if (!pictures.empty() || madePictures) {
        frame.picture = [&pictures, &shown, madePictures](ENMLWriter& writer,
                                                          const ENXMLAttributeList& attributes) {
            const auto src = std::find_if(attributes.begin(), attributes.end(),
                                          [](const auto& a) { return a.name == "src"; });
            // Returning false leaves the img element to the converter.
            if (src == attributes.end() || !src->value) {
                return false;
            }
            const EDAMResource* resource = nullptr;
            // cid addresses are looked up only in pictures, and data addresses are decoded only
            // when madePictures is given; any other address keeps its img.
            if (const auto id = contentIDOf(*src->value)) {
                const auto found = pictures.find(*id);
                resource = found != pictures.end() ? found->second : nullptr;
                if (resource) {
                    // Marking the resource shown keeps the trailer from listing it again.
                    shown.insert(resource);
                }
            } else if (madePictures) {
                resource = pictureOfDataAddress(*src->value, *madePictures);
            }
            if (!resource || !resource->data || !resource->data->bodyHash) {
                return false; // no such part, or no picture: the img stays, as before
            }
            // Only width and height values that are plain sizes, and alt texts of up to 1000
            // bytes, are carried over; every other attribute is dropped.
            ENXMLAttributes kept;
            for (const auto& attribute : attributes) {
                if (!attribute.value) {
                    continue;
                }
                const std::string value(*attribute.value);
                if (((attribute.name == "width" || attribute.name == "height") &&
                     isPlainSize(value)) ||
                    (attribute.name == "alt" && value.size() <= 1000)) {
                    kept.emplace(std::string(attribute.name), value);
                }
            }
            writer.writeResourceWithDataHash(*resource->data->bodyHash, resource->mime, kept);
            return true;
        };
    }
    if (header) {
        // The labels are written in this fixed order. The entries point into *header, which stays
        // alive for the conversion because the conversion finishes inside this call.
        const std::pair<const char*, const std::string*> lines[] = {
            {"Date", &header->date}, {"From", &header->from},       {"To", &header->to},
            {"Cc", &header->cc},     {"Subject", &header->subject},
        };
        // No header block is written at all when every field is empty.
        if (std::any_of(std::begin(lines), std::end(lines),
                        [](const auto& line) { return !line.second->empty(); })) {
            frame.header = [lines](ENMLWriter& writer) {
                for (const auto& [label, value] : lines) {
                    if (!value->empty()) {
                        // Each line is the label, a colon and a no-break space, then the mended
                        // value, so a line break inside a header field turns into a space.
                        writer.writeString(std::string(label) + ":\u00A0" + mendedText(*value));
                        writeLineBreak(writer);
                    }
                }
                writer.startElement("hr");
                writer.endElement();
                writeLineBreak(writer);
            };
        }
    }
    if (!resources.empty()) {
        frame.trailer = [&resources, &shown](ENMLWriter& writer) {
            // When every resource has already appeared in place, no "Attachments:" heading is
            // written.
            if (std::all_of(resources.begin(), resources.end(),
                            [&shown](const EDAMResource& r) { return shown.contains(&r); })) {
                return;
            }
            writeLineBreak(writer);
            writer.writeString("Attachments:");
            for (const EDAMResource& resource : resources) {
                if (shown.contains(&resource)) {
                    continue;
                }
                writeLineBreak(writer);
                writer.writeString(" ");
                writer.writeResource(resource);
            }
        };
    }
    std::string enml;
    try {
        // Any exception from the converter is logged and gives no content, and note() then gives
        // no note.
        auto converter = ENHTMLtoENMLConverter::create();
        converter->setNoteFrame(frame);
        enml = converter->enmlFromHTMLContent(html);
    } catch (const std::exception& e) {
        foundation::NSLog(std::string("Quillbox: the note's HTML could not be converted: ") +
                          e.what());
        return std::nullopt;
    }
    // framedEmptyNote still applies the frame's header and trailer callbacks.
    if (enml.empty()) {
        // No body (an e-mail of attachments only, say): an empty note still
        // carries the header block and the attachments.
        enml = ENHTMLtoENMLConverter::framedEmptyNote(frame);
    }
    return enml;
}

// The bytes are copied into a new shared buffer.
EDAMResource resourceWithBytes(std::string_view bytes, const std::string& fileName) {
    return resourceWithBytes(std::make_shared<const objc::Data>(bytes.begin(), bytes.end()),
                             fileName);
}

namespace {

EDAMResource resourceOf(evernote::EDAMBytes body, objc::Data hash, const std::string& fileName) {
    EDAMResource resource;
    // The size is clamped to the int32 field's range, so a body larger than that reports
    // INT32_MAX.
    const auto size = static_cast<std::int32_t>(
        std::min<std::uint64_t>(body.size(), std::numeric_limits<std::int32_t>::max()));
    resource.data = evernote::EDAMData::initWithBodyHash(std::move(hash), size, std::move(body));
    // The MIME type is taken from the file name, with binary/octet-stream as the fallback;
    // pictureOfDataAddress then overwrites it with the type the data address declared.
    resource.mime = ENMIMEUtils::determineMIMETypeForFile(fileName).value_or("binary/octet-stream");
    resource.attributes = evernote::EDAMResourceAttributes{.fileName = fileName};
    return resource;
}

} // namespace

EDAMResource resourceWithBytes(std::shared_ptr<const objc::Data> body,
                               const std::string& fileName) {
    // A null body is treated as empty, so the resource still gets a hash and a zero size.
    if (!body) {
        body = std::make_shared<const objc::Data>();
    }
    auto hash = evernote::enmd5(*body);
    return resourceOf(evernote::EDAMBytes(std::move(body)), std::move(hash), fileName);
}

std::optional<EDAMResource> resourceWithFile(const std::string& path, const std::string& fileName,
                                             std::string* error) {
    std::error_code ec;
    // error must not be null: it is written to on these failures without a check.
    if (foundation::fs::is_directory(path, ec)) {
        *error = "it is a folder";
        return std::nullopt;
    }
    const auto size = foundation::fs::file_size(path, ec);
    if (ec) {
        *error = ec.message();
        return std::nullopt;
    }
    auto body = evernote::EDAMBytes::inFile(path, size);
    // An empty hash means the file could not be read, and the request fails.
    auto hash = evernote::enmd5(body, error);
    if (hash.empty()) {
        return std::nullopt;
    }
    return resourceOf(std::move(body), std::move(hash), fileName);
}

std::optional<EDAMNote> note(const HVQuillboxNote& request, const Options& options,
                             const std::optional<std::string>& notebookGuid,
                             std::vector<EDAMResource> resources) {
    const HeaderFields header{.date = request.emailDateString,
                              .from = request.emailSender,
                              .to = request.emailRecipients,
                              .cc = request.emailCcRecipients,
                              .subject = request.emailSubject};
    // Resources follow the attachments' order (a file that could not be
    // read fails the request before this).
    Pictures pictures;
    // Positions map resources to attachments only when the counts match. Otherwise no cid picture
    // is placed, and every file stays in the attachments list.
    if (resources.size() == request.attachments.size()) {
        for (const auto& [id, path] : request.inlineParts) {
            // An inline part whose path is not one of the attachments is not mapped, so its img
            // stays.
            const auto at = std::find(request.attachments.begin(), request.attachments.end(), path);
            if (at != request.attachments.end()) {
                pictures.emplace(
                    id, &resources[static_cast<std::size_t>(at - request.attachments.begin())]);
            }
        }
    }
    std::vector<EDAMResource> madePictures;
    auto enml = content(request.noteText, options.addHeaders ? &header : nullptr, resources,
                        pictures, &madePictures);
    if (!enml) {
        return std::nullopt;
    }

    evernote::EDAMNoteAttributes attributes;
    // A reminder time of 0 means no reminder.
    attributes.reminderTime = request.useReminder && request.reminderDate
                                  ? evernote::enedamTimestamp(*request.reminderDate)
                                  : 0;
    // The association reads this link back through messageIDFromSourceURL to find the e-mail.
    attributes.sourceURL = HVQBMessageNoteAssociation::sourceURLForMessageID(request.messageID);
    attributes.sourceApplication = std::string(HVQBSourceApplication);
    attributes.source = "mail.osx";

    EDAMNote note;
    note.title = serviceTitle(request.title);
    // The content length is counted in UTF-16 units of the ENML.
    note.contentLength = static_cast<std::int32_t>(foundation::utf16Length(*enml));
    note.content = std::move(*enml);
    note.active = true;
    note.notebookGuid = notebookGuid;
    // Pictures the e-mail carried inside its HTML, after its own files.
    resources.insert(resources.end(), std::make_move_iterator(madePictures.begin()),
                     std::make_move_iterator(madePictures.end()));
    note.resources = std::move(resources);
    // tagNames stays unset when no usable tag remains.
    if (auto tagNames = serviceTagNames(request.tags); !tagNames.empty()) {
        note.tagNames = std::move(tagNames);
    }
    note.attributes = attributes;
    // The creation date is set only when the mail date parses; otherwise created is left unset.
    if (options.useEmailDate && !request.emailDateString.empty()) {
        if (const auto date =
                HVQuillboxAdditions::dateFromMailHeaderString_Quillbox(request.emailDateString)) {
            note.created = evernote::enedamTimestamp(*date);
        }
    }
    return note;
}

namespace {

// A file's address: its path escaped where it could not stand in an HTML
// attribute as an address.
std::string fileAddress(std::string_view path) {
    return "file://" + foundation::percentEncode(path, "/-._~");
}

// Where an address in HTML text ends: at a quote, a blank, or the tag's end.
std::size_t addressEnd(std::string_view html, std::size_t from) {
    // With no terminator, the address runs to the end of the text.
    const std::size_t end = html.find_first_of("\"' \t\r\n>", from);
    return end == std::string_view::npos ? html.size() : end;
}

} // namespace

std::string editorHTML(std::string_view html,
                       const std::map<std::string, std::string>& inlineParts) {
    if (inlineParts.empty()) {
        return std::string(html);
    }
    std::string out;
    out.reserve(html.size());
    std::size_t copied = 0;
    // Each colon at index 3 or later that follows "cid" in any case starts a candidate address.
    for (std::size_t at = 0; (at = html.find(':', at)) != std::string_view::npos; ++at) {
        if (at < 3 || foundation::asciiLowercase(std::string(html.substr(at - 3, 3))) != "cid") {
            continue;
        }
        const std::size_t start = at - 3;
        const std::size_t end = addressEnd(html, at);
        // The address runs from the "cid" to its end; an unknown or undecodable id leaves the text
        // as it is.
        const auto id = contentIDOf(html.substr(start, end - start));
        const auto part = id ? inlineParts.find(*id) : inlineParts.end();
        if (part == inlineParts.end()) {
            continue;
        }
        out.append(html.substr(copied, start - copied));
        out += fileAddress(part->second);
        copied = end;
        // Setting at to end - 1 lets the loop's ++at resume the search right after the replaced
        // address.
        at = end - 1;
    }
    out.append(html.substr(copied));
    return out;
}

// Reverses editorHTML: each whole file address becomes "cid:" followed by the id, percent-encoded
// except for the listed characters.
std::string htmlFromEditor(std::string_view html,
                           const std::map<std::string, std::string>& inlineParts) {
    std::string out(html);
    for (const auto& [id, path] : inlineParts) {
        const std::string address = fileAddress(path);
        const std::string cid = "cid:" + foundation::percentEncode(id, "-._~@$!*+,;=&");
        for (std::size_t at = 0; (at = out.find(address, at)) != std::string::npos;) {
            if (addressEnd(out, at) != at + address.size()) {
                at += address.size(); // a longer address that begins the same
                continue;
            }
            out.replace(at, address.size(), cid);
            // The search continues past the inserted cid text, so that text is never scanned
            // again.
            at += cid.size();
        }
    }
    return out;
}

} // namespace HVQBNoteAssembly
