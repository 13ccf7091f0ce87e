/*
 * Loads DTDs and entity sets from the resource folder through libxml2 and answers legality
 * questions about them. Loading first installs a process-wide entity loader, so an external entity
 * a DTD pulls in is served only from the resource folder by file name. The constructor copies
 * every declared element and its lowered attribute names into an ENNameTable, so isElementLegal,
 * isAttributeLegal and contains need no libxml2 look-up. sanitizedAttributes and the element and
 * entity getters still ask libxml2's hash tables.
 */
#include "ENXMLDTD.h"

#include "ENResources.h"

#include "foundation/Log.h"
#include "foundation/Text.h"
#include "foundation/URL.h"

#include <algorithm>
#include <filesystem>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <mutex>

namespace {

// The message of libxml2's last error without trailing newlines, or "(none)" when there is none,
// for appending to a log line.
std::string lastErrorMessage() {
    const xmlError* error = xmlGetLastError();
    std::string message = error && error->message ? error->message : "(none)";
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    return message;
}

xmlParserInputPtr enxmlExternalEntityLoader(const char* address, const char* /*publicId*/,
                                            xmlParserCtxtPtr context) {
    std::string name;
    if (address) {
        if (auto url = foundation::URL::fromString(address); url && url->path()) {
            name = std::filesystem::path(*url->path()).filename().string();
        }
    }
    if (!name.empty()) {
        if (auto path = ENResources::pathForResource(name, "")) {
            return xmlNewInputFromFile(context, path->c_str());
        }
    }
    foundation::NSLog(std::string("ENXMLDTD: refused to load external entity ") +
                      (address ? address : "(null)"));
    return nullptr;
}

// The shared definitions live as long as the process: freeing them at exit
// would only cost time.
std::shared_ptr<ENXMLDTD>& lastingSlot() {
    // The slot is never destroyed, so its reference stays valid even during static destruction.
    return *new std::shared_ptr<ENXMLDTD>();
}

std::shared_ptr<ENXMLDTD> shared(std::once_flag& once, std::shared_ptr<ENXMLDTD>& slot,
                                 const char* name, const char* type) {
    // call_once runs the load once, even under concurrent first calls; a null result stays for
    // good, since the flag is then spent.
    std::call_once(once, [&] { slot = ENXMLDTD::dtdWithBundleResource(name, type); });
    return slot;
}

} // namespace

void ENXMLInstallExternalEntityLoader() {
    static std::once_flag once;
    // Both steps happen once per process, and the loader then applies to every libxml2 parse in
    // the process, not only to this class's.
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(enxmlExternalEntityLoader);
    });
}

std::shared_ptr<ENXMLDTD> ENXMLDTD::dtdWithBundleResource(const std::string& name,
                                                          const std::string& type) {
    const auto path = ENResources::pathForResource(name, type);
    // A missing resource fails like an unreadable file, with the same log line.
    return initWithContentsOfFile(
        path ? path->string() : (ENResources::resourceDirectory() / (name + "." + type)).string());
}

std::shared_ptr<ENXMLDTD> ENXMLDTD::initWithContentsOfFile(const std::string& path) {
    ENXMLInstallExternalEntityLoader();
    xmlParserInputBufferPtr input = nullptr;
    // A directory or missing path leaves input null and takes the logged failure branch.
    if (std::filesystem::is_regular_file(path)) {
        input = xmlParserInputBufferCreateFilename(path.c_str(), XML_CHAR_ENCODING_NONE);
    }
    if (!input) {
        foundation::NSLog("xmlParserInputBufferCreateFilename(" + path +
                          ") returned error:" + lastErrorMessage());
        // Reset so that a later failure's log line does not show this failure's message.
        xmlResetLastError();
        return nullptr;
    }
    // xmlIOParseDTD takes the input buffer over, also when it fails.
    xmlDtdPtr dtd = xmlIOParseDTD(nullptr, input, XML_CHAR_ENCODING_NONE);
    if (!dtd) {
        foundation::NSLog("xmlIOParseDTD() returned error:" + lastErrorMessage());
        xmlResetLastError();
        return nullptr;
    }
    return std::shared_ptr<ENXMLDTD>(new ENXMLDTD(dtd, path));
}

std::shared_ptr<ENXMLDTD> ENXMLDTD::enml2dtd() {
    static std::once_flag once;
    static std::shared_ptr<ENXMLDTD>& slot = lastingSlot();
    // Only the ENML 2 DTD also carries the document type declaration, set inside the once-block so
    // every caller sees it together with the load.
    std::call_once(once, [&] {
        slot = dtdWithBundleResource("enml2", "dtd");
        if (slot) {
            slot->setDocTypeDeclaration(kENML2DocTypeDeclaration);
        }
    });
    return slot;
}

std::shared_ptr<ENXMLDTD> ENXMLDTD::enexDTD() {
    static std::once_flag once;
    static std::shared_ptr<ENXMLDTD>& slot = lastingSlot();
    return shared(once, slot, "evernote-export", "dtd");
}

std::shared_ptr<ENXMLDTD> ENXMLDTD::lat1DTD() {
    static std::once_flag once;
    static std::shared_ptr<ENXMLDTD>& slot = lastingSlot();
    return shared(once, slot, "xhtml-lat1", "ent");
}

std::shared_ptr<ENXMLDTD> ENXMLDTD::symbolDTD() {
    static std::once_flag once;
    static std::shared_ptr<ENXMLDTD>& slot = lastingSlot();
    return shared(once, slot, "xhtml-symbol", "ent");
}

std::shared_ptr<ENXMLDTD> ENXMLDTD::specialDTD() {
    static std::once_flag once;
    static std::shared_ptr<ENXMLDTD>& slot = lastingSlot();
    return shared(once, slot, "xhtml-special", "ent");
}

ENXMLDTD::~ENXMLDTD() {
    xmlFreeDtd(dtd_);
}

xmlElementPtr ENXMLDTD::xmlElementNamed(const std::string& name) const {
    if (!dtd_->elements) {
        return nullptr;
    }
    return static_cast<xmlElementPtr>(
        xmlHashLookup(static_cast<xmlHashTablePtr>(dtd_->elements), BAD_CAST name.c_str()));
}

// The views point into the map's keys and values, so the map must outlive the list and stay
// unchanged while it is used; a null marker stays nullopt.
std::vector<ENXMLAttribute> ENXMLAttributeListOf(const ENXMLAttributes& attributes) {
    std::vector<ENXMLAttribute> list;
    list.reserve(attributes.size());
    for (const auto& [name, value] : attributes) {
        list.push_back({name, value ? std::optional<std::string_view>(*value) : std::nullopt});
    }
    return list;
}

ENXMLDTD::ENXMLDTD(xmlDtdPtr dtd, std::string path)
    : dtd_(dtd)
    , path_(std::move(path)) {
    if (!dtd_->elements) {
        return;
    }
    // Element names keep their declared case while attribute names are lowered, matching contains,
    // which lowers the question before looking it up.
    xmlHashScan(
        static_cast<xmlHashTablePtr>(dtd_->elements),
        [](void* payload, void* data, const xmlChar*) {
            const auto* element = static_cast<xmlElementPtr>(payload);
            auto& table = *static_cast<ENNameTable<AttributeNames>*>(data);
            ENNameTable<bool>& attributes =
                table.insert(reinterpret_cast<const char*>(element->name)).names;
            for (xmlAttributePtr a = element->attributes; a; a = a->nexth) {
                attributes.insert(
                    foundation::asciiLowercase(reinterpret_cast<const char*>(a->name)), true);
            }
        },
        &declarations_);
}

bool ENXMLDTD::isElementLegal(std::string_view name) const {
    return declaredAttributes(name) != nullptr;
}

std::optional<ENXMLAttributes> ENXMLDTD::sanitizedAttributes(const ENXMLAttributes& attributes,
                                                             const std::string& element) const {
    const xmlElementPtr declaration = xmlElementNamed(element);
    if (!declaration) {
        foundation::NSLog("Error retrieving element:" + element + " from dtd:" + description());
        return std::nullopt;
    }
    // An attribute is kept when any declared attribute matches it ignoring case, with the spelling
    // and value from the input map, so a map holding both "HREF" and "href" keeps both.
    ENXMLAttributes legal;
    for (const auto& [name, value] : attributes) {
        for (xmlAttributePtr a = declaration->attributes; a; a = a->nexth) {
            if (xmlStrcasecmp(a->name, BAD_CAST name.c_str()) == 0) {
                legal.emplace(name, value);
                break;
            }
        }
    }
    return legal;
}

bool ENXMLDTD::isAttributeLegal(std::string_view attribute, std::string_view element) const {
    const AttributeNames* declared = declaredAttributes(element);
    if (!declared) {
        foundation::NSLog("Error retrieving element:" + std::string(element) +
                          " from dtd:" + description());
        return false;
    }
    return contains(*declared, attribute);
}

const ENXMLDTD::AttributeNames* ENXMLDTD::declaredAttributes(std::string_view element) const {
    return declarations_.find(element);
}

bool ENXMLDTD::contains(const AttributeNames& declared, std::string_view attribute) {
    // Names compare ignoring case, as in sanitizedAttributes.
    if (std::ranges::any_of(attribute, [](char c) { return c >= 'A' && c <= 'Z'; })) {
        return declared.names.contains(foundation::asciiLowercase(attribute));
    }
    return declared.names.contains(attribute);
}

xmlEntityPtr ENXMLDTD::xmlEntityNamed(const std::string& name) const {
    if (!dtd_->entities) {
        return nullptr;
    }
    return static_cast<xmlEntityPtr>(
        xmlHashLookup(static_cast<xmlHashTablePtr>(dtd_->entities), BAD_CAST name.c_str()));
}

std::string ENXMLDTD::description() const {
    return "<ENXMLDTD " + std::filesystem::path(path_).filename().string() + ">";
}
