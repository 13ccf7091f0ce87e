#pragma once

// A document type definition loaded from the plug-in's resources, answering
// which elements, attributes and entities it declares.

#include "ENNameTable.h"

#include <libxml/tree.h>

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Attributes of an element by name. An absent value is the null marker: an
// attribute given without a value, or whose value was not valid text.
using ENXMLAttributes = std::map<std::string, std::optional<std::string>>;

// One attribute viewed where it lies (in the parser's buffer, or a map).
struct ENXMLAttribute {
    std::string_view name;
    std::optional<std::string_view> value;
};
// Attributes sorted by name, each name once: the order a map gives, without
// the map. The views must outlive the call they are passed to.
using ENXMLAttributeList = std::span<const ENXMLAttribute>;

// The map's attributes as a list of views into it.
[[nodiscard]] std::vector<ENXMLAttribute> ENXMLAttributeListOf(const ENXMLAttributes& attributes);

class ENXMLDTD {
public:
    // A DTD from the plug-in's resource folder, or null (logged).
    static std::shared_ptr<ENXMLDTD> dtdWithBundleResource(const std::string& name,
                                                           const std::string& type);
    // A DTD from a file, or null (logged).
    static std::shared_ptr<ENXMLDTD> initWithContentsOfFile(const std::string& path);

    // The shared instances, each loaded once for the life of the process
    // (null for good when loading failed).
    static std::shared_ptr<ENXMLDTD> enml2dtd();
    static std::shared_ptr<ENXMLDTD> enexDTD();
    static std::shared_ptr<ENXMLDTD> lat1DTD();
    static std::shared_ptr<ENXMLDTD> symbolDTD();
    static std::shared_ptr<ENXMLDTD> specialDTD();

    ~ENXMLDTD();
    ENXMLDTD(const ENXMLDTD&) = delete;
    ENXMLDTD& operator=(const ENXMLDTD&) = delete;

    // Exact, case-sensitive names.
    [[nodiscard]] xmlElementPtr xmlElementNamed(const std::string& name) const;
    [[nodiscard]] bool isElementLegal(std::string_view name) const;
    // Only the attributes the element declares (names compared ignoring case,
    // kept as spelled in the map); nothing (logged) for an undeclared element.
    [[nodiscard]] std::optional<ENXMLAttributes>
    sanitizedAttributes(const ENXMLAttributes& attributes, const std::string& element) const;
    [[nodiscard]] bool isAttributeLegal(std::string_view attribute, std::string_view element) const;
    // The element's declared attribute names; null for an undeclared element.
    struct AttributeNames;
    [[nodiscard]] const AttributeNames* declaredAttributes(std::string_view element) const;
    // Whether the attribute is among them (ignoring case).
    [[nodiscard]] static bool contains(const AttributeNames& names, std::string_view attribute);
    [[nodiscard]] xmlEntityPtr xmlEntityNamed(const std::string& name) const;

    [[nodiscard]] const std::optional<std::string>& docTypeDeclaration() const {
        return docTypeDeclaration_;
    }
    void setDocTypeDeclaration(std::optional<std::string> declaration) {
        docTypeDeclaration_ = std::move(declaration);
    }

    // The libxml2 definition, for validating a document against it.
    [[nodiscard]] xmlDtdPtr xmlDTD() const { return dtd_; }

    // "<ENXMLDTD enml2.dtd>", for log lines.
    [[nodiscard]] std::string description() const;

    // The element's declared attribute names, lowered.
    struct AttributeNames {
        ENNameTable<bool> names;
    };

private:
    ENXMLDTD(xmlDtdPtr dtd, std::string path);

    xmlDtdPtr dtd_;
    std::string path_;
    std::optional<std::string> docTypeDeclaration_;
    // Every declared element with its declared attributes, built with the
    // definition, so each legality question is one look-up.
    ENNameTable<AttributeNames> declarations_;
};

// The system identifier under which the service publishes its ENML 2 DTD.
inline constexpr const char* kENML2SystemIdentifier = "http://xml.evernote.com/pub/enml2.dtd";
// The document type declaration line of an ENML document.
inline constexpr const char* kENML2DocTypeDeclaration =
    "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">";

// Makes sure the plug-in's external entity loader is installed: external
// entities are served from the plug-in's resources by file name, and every
// other one is refused (logged), so no parse ever reaches the network or a
// file outside the resources.
void ENXMLInstallExternalEntityLoader();
