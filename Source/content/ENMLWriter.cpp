#include "ENMLWriter.h"

#include "ENCSSFilter.h"
#include "NSRegularExpression+ENAGRegex.h"
#include "NSString+EDAMNilAdditions.h"

#include "evernote/ENMLUtility.h"
#include "foundation/Log.h"
#include "foundation/StringSearch.h"
#include "foundation/Text.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

namespace {

// RFC 3986, Appendix B.
constexpr const char* kURIPattern = "^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?";

// "(null)" shows an absent URL part in log messages, so it can be told apart from an empty one.
std::string shown(const std::optional<std::string>& s) {
    return s ? *s : "(null)";
}

// A capture group that matched nothing is "" while the URL reports the part as absent. The compare
// helper treats those two as equal, so for example a URL with no query passes.
bool same(const std::string& captured, const std::optional<std::string>& part) {
    return EDAMNilAdditions::enIsEqualToStringWithEmptyEqualToNull(
        captured, part ? std::optional<std::string_view>(*part) : std::nullopt);
}

} // namespace

ENMLWriter::ENMLWriter(std::weak_ptr<ENXMLWriterDelegate> delegate)
    : ENXMLWriter(std::move(delegate)) {
    // The DTD is set at construction, before any element can be written.
    setDtd(ENXMLDTD::enml2dtd());
}

void ENMLWriter::startDocumentWithAttributes(const ENXMLAttributes& attributes) {
    ENXMLWriter::startDocument();
    // en-note is opened through this class's attribute checks, so its attributes are filtered like
    // any other element's.
    startElementWithAttributes(ENMLTagNote, attributes);
}

void ENMLWriter::startDocument() {
    startDocumentWithAttributes({});
}

void ENMLWriter::endDocument() {
    // This closes the innermost open element. That is en-note only when the caller has closed
    // everything it opened.
    endElement();
    ENXMLWriter::endDocument();
}

namespace {

// The attributes the definition types as addresses, by element.
std::span<const std::string_view> addressAttributes(std::string_view element) {
    static constexpr std::string_view kHref[] = {"href"};
    static constexpr std::string_view kImage[] = {"src", "longdesc"};
    static constexpr std::string_view kCite[] = {"cite"};
    // Other elements get an empty span, so none of their attributes is treated as an address.
    if (element == "a" || element == "area") {
        return kHref;
    }
    if (element == "img") {
        return kImage;
    }
    if (element == "blockquote" || element == "q" || element == "del" || element == "ins") {
        return kCite;
    }
    return {};
}

// A usemap names a map of this note: "#name" and nothing else.
bool isLocalMapName(const std::optional<std::string_view>& value) {
    // "#m" passes. "#" alone, "m" without the hash, and "#a b" all fail.
    return value && value->size() > 1 && value->front() == '#' &&
           value->find_first_of(" \t\r\n\"'<>") == std::string::npos;
}

// Verdicts of a check that is a pure function of a text, kept for the texts
// met again: e-mails repeat the same links and styles many times, within a
// note and across many notes. Bounded, so hostile input cannot grow it.
template <class Verdict> class RememberedVerdicts {
public:
    // Absent when the text was not checked yet.
    std::optional<Verdict> find(std::string_view text) {
        std::lock_guard lock(lock_);
        // The transparent hash and equal_to<> let a string_view be looked up without building a
        // std::string.
        const auto known = verdicts_.find(text);
        if (known == verdicts_.end()) {
            return std::nullopt;
        }
        return known->second;
    }
    void add(std::string text, Verdict verdict) {
        constexpr std::size_t kLimit = 4096;
        std::lock_guard lock(lock_);
        // When full, the whole table is cleared rather than one entry, so memory stays at no more
        // than 4096 texts.
        if (verdicts_.size() >= kLimit) {
            verdicts_.clear();
        }
        verdicts_.emplace(std::move(text), std::move(verdict));
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    // The tables are static and shared by every writer, so each access takes this lock.
    std::mutex lock_;
    std::unordered_map<std::string, Verdict, Hash, std::equal_to<>> verdicts_;
};

// Addresses with their normalised form, or none for a refused one (a refusal
// is still logged each time it is met).
RememberedVerdicts<std::optional<std::string>>& checkedAddresses() {
    // The table is allocated once and never deleted, so it lives until the process exits.
    static auto* verdicts = new RememberedVerdicts<std::optional<std::string>>(); // for good
    return *verdicts;
}

// Styles the filter keeps whole (one that loses a declaration is filtered,
// and logged, each time).
RememberedVerdicts<bool>& wholeStyles() {
    static auto* verdicts = new RememberedVerdicts<bool>(); // for good
    return *verdicts;
}

} // namespace

bool ENMLWriter::startElementWithAttributes(const std::string& name,
                                            const ENXMLAttributes& attributes) {
    return startElementWithAttributeList(name, ENXMLAttributeListOf(attributes));
}

bool ENMLWriter::startElementWithAttributeList(const std::string& name,
                                               ENXMLAttributeList attributes) {
    const std::string_view element = name; // compared by length first
    const auto addresses = addressAttributes(element);
    const bool isLink = element == "a";
    const bool isImage = element == "img";
    // Values that replace the given ones live here until the element is
    // written; sized first, so no view into them moves.
    std::vector<std::string>& replaced = replacedValues_;
    replaced.clear();
    // There is at most one emplace_back per attribute. Reserving attributes.size() means no
    // emplace reallocates, so earlier views pushed into checked still point at live strings.
    replaced.reserve(attributes.size());
    std::vector<ENXMLAttribute>& checked = checkedAttributes_;
    checked.clear();
    checked.reserve(attributes.size());
    for (const auto& attribute : attributes) {
        if (isLink && attribute.name.starts_with("x-apple-")) {
            continue;
        }
        // The service refuses a whole note over one huge value (a 10 MiB
        // title): the value goes, the element and its text stay.
        if (attribute.value && attribute.value->size() > kMaxAttributeBytes) {
            foundation::NSLog("Quillbox: dropped the " + std::string(attribute.name) + " of a " +
                              name + " element: " + std::to_string(attribute.value->size()) +
                              " bytes, more than a note keeps");
            continue;
        }
        // nullopt drops the attribute. A different normalised string replaces the value. An
        // unchanged one falls through and is kept as given.
        if (std::ranges::find(addresses, attribute.name) != addresses.end()) {
            const auto address = checkedAddress(attribute.value, attributes);
            if (!address) {
                continue;
            }
            if (*address != attribute.value) {
                checked.push_back({attribute.name, replaced.emplace_back(*address)});
                continue;
            }
        } else if (isImage && attribute.name == "usemap" && !isLocalMapName(attribute.value)) {
            foundation::NSLog("Unable to keep usemap:" +
                              std::string(attribute.value.value_or("(null)")));
            continue;
        } else if (attribute.name == "style" && attribute.value &&
                   !wholeStyles().find(*attribute.value)) {
            std::string kept = ENCSSFilterStyle(*attribute.value, [](const std::string& address) {
                return validateURLComponents(foundation::URL::fromString(address));
            });
            // Only a change in length counts as a loss. The filtered text is kept only if it has
            // something besides whitespace and semicolons, so for example ";" alone drops the
            // whole attribute.
            if (kept.size() != attribute.value->size()) {
                if (kept.find_first_not_of(" \t\r\n;") != std::string::npos) {
                    checked.push_back({attribute.name, replaced.emplace_back(std::move(kept))});
                }
                continue;
            }
            // Only styles kept whole are remembered. One that lost a declaration goes through the
            // filter, and is logged, every time it is met.
            wholeStyles().add(std::string(*attribute.value), true);
        }
        checked.push_back(attribute);
    }
    return ENXMLWriter::startElementWithAttributeList(name, checked);
}

std::optional<std::string> ENMLWriter::checkedAddress(std::optional<std::string_view> value,
                                                      ENXMLAttributeList attributes) const {
    std::optional<std::string> normalised;
    if (value) {
        // Refusals are cached as nullopt too, so a rejected address is not parsed again. An absent
        // value is never cached and is always refused.
        if (auto known = checkedAddresses().find(*value)) {
            normalised = std::move(*known);
        } else {
            if (auto url = foundation::URL::fromString(*value); url && validateURLComponents(url)) {
                normalised = url->absoluteString();
            }
            checkedAddresses().add(std::string(*value), normalised);
        }
    }
    // The attribute dump for the log line is built only when something is listening to the log.
    if (!normalised && foundation::isLogHeard()) {
        const auto text = value ? std::optional<std::string>(*value) : std::nullopt;
        objc::Dictionary shownMap;
        for (const auto& attribute : attributes) {
            shownMap.emplace(std::string(attribute.name),
                             attribute.value ? objc::Value(std::string(*attribute.value))
                                             : objc::Value());
        }
        foundation::NSLog("Unable to validate URL:" + shown(text) +
                          " in attributes:" + objc::Value(shownMap).description());
    }
    return normalised;
}

ENXMLAttributes ENMLWriter::validateURLAttribute(const std::string& name,
                                                 const ENXMLAttributes& attributes) const {
    // If the named attribute is missing, the attributes are returned untouched. Otherwise it is
    // replaced by its normalised form, or removed when it is refused.
    const auto entry = attributes.find(name);
    if (entry == attributes.end()) {
        return attributes;
    }
    ENXMLAttributes copy = attributes;
    const auto list = ENXMLAttributeListOf(attributes);
    if (const auto address = checkedAddress(
            entry->second ? std::optional<std::string_view>(*entry->second) : std::nullopt, list)) {
        copy[name] = *address;
    } else {
        copy.erase(name);
    }
    return copy;
}

bool ENMLWriter::validateURLComponents(const std::optional<foundation::URL>& url) {
    if (!url || !url->scheme()) {
        return false;
    }
    const std::string& scheme = *url->scheme();
    // Schemes are case-insensitive to browsers: "JAVASCRIPT:" runs as well.
    if (foundation::containsString(scheme, "script", foundation::NSCaseInsensitiveSearch)) {
        return false;
    }
    // A data address is a document of its own; only a plain picture may stand in a note.
    if (foundation::asciiLowercase(scheme) == "data") {
        // Only the first 32 characters are lowered. "image/png;base64,..." and "image/gif,..."
        // pass; "image/pngx" and "image/svg+xml" do not.
        const std::string rest = foundation::asciiLowercase(url->resourceSpecifier().substr(0, 32));
        const bool picture =
            std::ranges::any_of(std::initializer_list<std::string_view>{"image/png", "image/gif",
                                                                        "image/jpeg", "image/webp"},
                                [&](std::string_view type) {
                                    return rest.starts_with(type) &&
                                           (rest.size() == type.size() ||
                                            rest[type.size()] == ';' || rest[type.size()] == ',');
                                });
        if (!picture) {
            return false;
        }
    }
    // This comparison is exact in case, unlike the data check above. These two schemes skip the
    // regex cross-check.
    if (scheme == "file" || scheme == "tel") {
        return true;
    }
    if (scheme == "x-apple-data-detectors") {
        return false;
    }

    static const auto pattern = ENAGRegex::enRegexWithPattern(kURIPattern);
    if (!pattern) {
        return false;
    }
    const auto captured = ENAGRegex::enCapturedSubstringsOfString(*pattern, url->absoluteString());
    // The match must yield the whole match plus nine groups. The groups used are 2 scheme, 4
    // authority, 5 path, 7 query and 9 fragment.
    if (captured.size() != 10) {
        return false;
    }
    const std::string& capturedScheme = captured[2];
    const std::string& capturedAuthority = captured[4];
    const std::string& capturedPath = captured[5];
    const std::string& capturedQuery = captured[7];
    const std::string& capturedFragment = captured[9];
    // Every check below runs even after one fails, so each mismatch is logged before the verdict
    // is returned.
    bool accepted = true;

    if (!same(capturedScheme, url->scheme())) {
        foundation::NSLog("Scheme '" + capturedScheme + "' does not match scheme '" +
                          shown(url->scheme()) + "'");
        accepted = false;
    }

    // This rebuilds the authority as user[:password]@host[:port]. For example, user "a", host "h"
    // and port 8080 give "a@h:8080", which must equal the regex's group 4.
    std::string authority;
    if (url->user()) {
        authority += *url->user();
    }
    if (url->password()) {
        authority += ":" + *url->password();
    }
    if (url->user() || url->password()) {
        authority += "@";
    }
    if (url->host()) {
        authority += *url->host();
    }
    if (url->port()) {
        authority += ":" + std::to_string(*url->port());
    }
    if (!same(capturedAuthority, authority)) {
        foundation::NSLog("Authority '" + capturedAuthority + "' does not match authority '" +
                          authority + "'");
        accepted = false;
    }

    const auto decodedPath = foundation::percentDecode(capturedPath);
    // A capture that does not percent-decode refuses the address outright.
    if (!decodedPath) {
        foundation::NSLog("Path '" + capturedPath + "' does not match path '" + shown(url->path()) +
                          "'");
        accepted = false;
    } else if (!same(*decodedPath, url->path())) {
        // For mailto the URL reports no path in this form, so the decoded capture is compared with
        // the resource specifier instead. For "mailto:x@y" both are "x@y".
        if (foundation::asciiLowercase(capturedScheme) == "mailto") {
            if (!same(*decodedPath, url->resourceSpecifier())) {
                foundation::NSLog("Path '" + *decodedPath +
                                  "' does not match resource specifier '" +
                                  url->resourceSpecifier() + "'");
                accepted = false;
            }
        } else if (decodedPath->ends_with("/")) {
            const std::string shortened = decodedPath->substr(0, decodedPath->size() - 1);
            if (!same(shortened, url->path())) {
                foundation::NSLog("Path '" + shortened + "' does not match path '" +
                                  shown(url->path()) + "'");
                accepted = false;
            }
        } else {
            foundation::NSLog("Path '" + *decodedPath + "' does not match path '" +
                              shown(url->path()) + "'");
            accepted = false;
        }
    }

    if (!same(capturedQuery, url->query())) {
        foundation::NSLog("Query '" + capturedQuery + "' does not match query '" +
                          shown(url->query()) + "'");
        accepted = false;
    }
    if (!same(capturedFragment, url->fragment())) {
        foundation::NSLog("Fragment '" + capturedFragment + "' does not match fragment '" +
                          shown(url->fragment()) + "'");
        accepted = false;
    }
    return accepted;
}

void ENMLWriter::writeResourceWithDataHash(const objc::Data& hash,
                                           const std::optional<std::string>& mime,
                                           const ENXMLAttributes& attributes) {
    ENXMLAttributes media = attributes;
    // type and hash are always set here and overwrite any given with the same name. A missing MIME
    // type becomes octet-stream, and the hash is written as lowercase hex.
    media["type"] = mime.value_or(ENMIMETypeOctetStream);
    media["hash"] = evernote::enlowercaseHexDigits(hash);
    writeElement(ENMLTagMedia, media, std::nullopt);
}

void ENMLWriter::writeResource(const evernote::EDAMResource& resource) {
    // A resource without data or without a body hash gets an empty hash.
    const objc::Data hash =
        resource.data && resource.data->bodyHash ? *resource.data->bodyHash : objc::Data{};
    writeResourceWithDataHash(hash, resource.mime, {});
}

void ENMLWriter::writeEncryptedInfo(const ENEncryptedContentInfo& info) {
    // The cipher text becomes the element's content, while the hint is written only when present.
    ENXMLAttributes attributes{{"cipher", info.cipher}, {"length", std::to_string(info.keyLength)}};
    if (info.hint) {
        attributes["hint"] = *info.hint;
    }
    writeElement(ENMLTagCrypt, attributes, info.cipherText);
}

void ENMLWriter::writeTodoWithCheckedState(bool checked) {
    writeElement(ENMLTagTodo, checked ? ENXMLAttributes{{"checked", "true"}} : ENXMLAttributes{},
                 std::nullopt);
}

std::string ENMLWriter::emptyNote() {
    // A fresh writer is used here, so this note never mixes with another writer's output: it is an
    // en-note with nothing inside.
    ENMLWriter writer;
    writer.startDocument();
    writer.endDocument();
    return writer.contents();
}
