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
#include <vector>

namespace {

// RFC 3986, Appendix B.
constexpr const char* kURIPattern = "^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?";

std::string shown(const std::optional<std::string>& s) {
    return s ? *s : "(null)";
}

bool same(const std::string& captured, const std::optional<std::string>& part) {
    return EDAMNilAdditions::enIsEqualToStringWithEmptyEqualToNull(
        captured, part ? std::optional<std::string_view>(*part) : std::nullopt);
}

} // namespace

ENMLWriter::ENMLWriter(std::weak_ptr<ENXMLWriterDelegate> delegate)
    : ENXMLWriter(std::move(delegate)) {
    setDtd(ENXMLDTD::enml2dtd());
}

void ENMLWriter::startDocumentWithAttributes(const ENXMLAttributes& attributes) {
    ENXMLWriter::startDocument();
    startElementWithAttributes(ENMLTagNote, attributes);
}

void ENMLWriter::startDocument() {
    startDocumentWithAttributes({});
}

void ENMLWriter::endDocument() {
    endElement();
    ENXMLWriter::endDocument();
}

namespace {

// The attributes the definition types as addresses, by element.
std::vector<std::string> addressAttributes(const std::string& element) {
    if (element == "a" || element == "area") {
        return {"href"};
    }
    if (element == "img") {
        return {"src", "longdesc"};
    }
    if (element == "blockquote" || element == "q" || element == "del" || element == "ins") {
        return {"cite"};
    }
    return {};
}

// A usemap names a map of this note: "#name" and nothing else.
bool isLocalMapName(const std::optional<std::string>& value) {
    return value && value->size() > 1 && value->front() == '#' &&
           value->find_first_of(" \t\r\n\"'<>") == std::string::npos;
}

} // namespace

bool ENMLWriter::startElementWithAttributes(const std::string& name,
                                            const ENXMLAttributes& attributes) {
    const bool hasStyle = attributes.contains("style");
    const auto addresses = addressAttributes(name);
    if (addresses.empty() && !hasStyle && name != "a" && name != "img") {
        return ENXMLWriter::startElementWithAttributes(name, attributes);
    }
    ENXMLAttributes checked = attributes;
    if (name == "a") {
        std::erase_if(checked,
                      [](const auto& entry) { return entry.first.starts_with("x-apple-"); });
    }
    for (const auto& attribute : addresses) {
        checked = validateURLAttribute(attribute, checked);
    }
    if (const auto usemap = checked.find("usemap");
        name == "img" && usemap != checked.end() && !isLocalMapName(usemap->second)) {
        foundation::NSLog("Unable to keep usemap:" + shown(usemap->second));
        checked.erase(usemap);
    }
    if (const auto style = checked.find("style"); style != checked.end() && style->second) {
        std::string kept = ENCSSFilterStyle(*style->second, [](const std::string& address) {
            return validateURLComponents(foundation::URL::fromString(address));
        });
        if (kept.find_first_not_of(" \t\r\n;") == std::string::npos && !style->second->empty()) {
            checked.erase(style);
        } else {
            style->second = std::move(kept);
        }
    }
    return ENXMLWriter::startElementWithAttributes(name, checked);
}

ENXMLAttributes ENMLWriter::validateURLAttribute(const std::string& name,
                                                 const ENXMLAttributes& attributes) const {
    const auto entry = attributes.find(name);
    if (entry == attributes.end()) {
        return attributes;
    }
    ENXMLAttributes copy = attributes;
    std::optional<foundation::URL> url;
    if (entry->second) {
        url = foundation::URL::fromString(*entry->second);
    }
    if (!url || !validateURLComponents(url)) {
        std::string value = shown(entry->second);
        objc::Dictionary shownMap;
        for (const auto& [key, v] : attributes) {
            shownMap.emplace(key, v ? objc::Value(*v) : objc::Value());
        }
        foundation::NSLog("Unable to validate URL:" + value +
                          " in attributes:" + objc::Value(shownMap).description());
        copy.erase(name);
        return copy;
    }
    copy[name] = url->absoluteString();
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
    if (captured.size() != 10) {
        return false;
    }
    const std::string& capturedScheme = captured[2];
    const std::string& capturedAuthority = captured[4];
    const std::string& capturedPath = captured[5];
    const std::string& capturedQuery = captured[7];
    const std::string& capturedFragment = captured[9];
    bool accepted = true;

    if (!same(capturedScheme, url->scheme())) {
        foundation::NSLog("Scheme '" + capturedScheme + "' does not match scheme '" +
                          shown(url->scheme()) + "'");
        accepted = false;
    }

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
    if (!decodedPath) {
        foundation::NSLog("Path '" + capturedPath + "' does not match path '" + shown(url->path()) +
                          "'");
        accepted = false;
    } else if (!same(*decodedPath, url->path())) {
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
    media["type"] = mime.value_or(ENMIMETypeOctetStream);
    media["hash"] = evernote::enlowercaseHexDigits(hash);
    writeElement(ENMLTagMedia, media, std::nullopt);
}

void ENMLWriter::writeResource(const evernote::EDAMResource& resource) {
    const objc::Data hash =
        resource.data && resource.data->bodyHash ? *resource.data->bodyHash : objc::Data{};
    writeResourceWithDataHash(hash, resource.mime, {});
}

void ENMLWriter::writeEncryptedInfo(const ENEncryptedContentInfo& info) {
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
    ENMLWriter writer;
    writer.startDocument();
    writer.endDocument();
    return writer.contents();
}
