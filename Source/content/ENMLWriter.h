#pragma once

// The ENML writer: an XML writer bound to the ENML 2 DTD that wraps the body
// in en-note, checks the addresses of links and images, and writes the
// note-specific elements (media, encrypted text, to-do boxes).

#include "ENXMLWriter.h"

#include "evernote/EDAMTypes.h"

#include "foundation/URL.h"
#include "objc/Value.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

inline constexpr const char* ENMLTagNote = "en-note";
inline constexpr const char* ENMLTagMedia = "en-media";
inline constexpr const char* ENMLTagCrypt = "en-crypt";
inline constexpr const char* ENMLTagTodo = "en-todo";
inline constexpr const char* ENMIMETypeOctetStream = "application/octet-stream";

struct ENEncryptedContentInfo {
    std::string cipher = "RC2";
    long keyLength = 64;
    std::optional<std::string> hint;
    std::string cipherText;
};

class ENMLWriter : public ENXMLWriter {
public:
    // Longer attribute values (addresses included) are dropped, logged.
    static constexpr std::size_t kMaxAttributeBytes = 64 * 1024;

    explicit ENMLWriter(std::weak_ptr<ENXMLWriterDelegate> delegate = {});

    // The document head, then en-note with the given attributes.
    void startDocumentWithAttributes(const ENXMLAttributes& attributes);
    void startDocument() override;
    // Ends en-note, then the document.
    void endDocument() override;
    bool startElementWithAttributes(const std::string& name,
                                    const ENXMLAttributes& attributes) override;
    // Links and pictures keep only addresses that pass the check (in their
    // normalised form), a picture's usemap only a local "#name", a style only
    // its safe declarations.
    bool startElementWithAttributeList(const std::string& name,
                                       ENXMLAttributeList attributes) override;

    // A copy of the attributes in which the named address is kept in its
    // normalised form or removed (logged) when the address check refuses it.
    [[nodiscard]] ENXMLAttributes validateURLAttribute(const std::string& name,
                                                       const ENXMLAttributes& attributes) const;
    // True when the address may stand in a note. Each disagreement between
    // the URL type's reading and RFC 3986's pattern is logged.
    [[nodiscard]] static bool validateURLComponents(const std::optional<foundation::URL>& url);

    void writeResourceWithDataHash(const objc::Data& hash, const std::optional<std::string>& mime,
                                   const ENXMLAttributes& attributes);
    // The same for a service resource: its data's body hash and its MIME type.
    void writeResource(const evernote::EDAMResource& resource);
    void writeEncryptedInfo(const ENEncryptedContentInfo& info);
    void writeTodoWithCheckedState(bool checked);

    // An ENML document whose en-note is empty.
    [[nodiscard]] static std::string emptyNote();

private:
    // The address in its normalised form, or nothing (logged with the
    // element's attributes) when the check refuses it.
    [[nodiscard]] std::optional<std::string> checkedAddress(std::optional<std::string_view> value,
                                                            ENXMLAttributeList attributes) const;

    // Scratch of startElementWithAttributeList, kept to spare allocations.
    std::vector<std::string> replacedValues_;
    std::vector<ENXMLAttribute> checkedAttributes_;
};
