#pragma once

#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillset::engine {

// A defect in one of the XML parts the engine reads; the package layer adds which file it was.
class PartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One XML part of a package, parsed for editing. Serialising keeps what precedes the root element
// (declaration, comments) byte for byte, so an edit changes only what it must.
class XmlPart {
public:
    // Throws PartError for text that is not well-formed or that carries a document type declaration
    // or entity references (refused: entity expansion is a known attack on parsers).
    XmlPart(std::string partName, std::string bytes);

    pugi::xml_node root() const { return document_->document_element(); }
    const std::string& partName() const { return partName_; }
    std::string serialize() const;

    // The namespace URI an element's prefix is bound to, and its name without prefix.
    static std::string namespaceOf(pugi::xml_node element);
    // The same without a copy; valid while the document holds the declaration.
    static std::string_view namespaceView(pugi::xml_node element);
    static std::string_view localName(pugi::xml_node element);
    bool rootIs(std::string_view namespaceUri, std::string_view name) const;

    // The first child element of the root with this namespace and local name; empty when absent.
    pugi::xml_node child(std::string_view namespaceUri, std::string_view name) const;
    // A new child element of the root, appended, its prefix bound to namespaceUri (declared on the
    // element itself when the root has no prefix for it).
    pugi::xml_node appendChild(std::string_view namespaceUri, std::string_view name, std::string_view preferredPrefix);

    // All text inside an element, in document order.
    static std::string textOf(pugi::xml_node element);

private:
    std::optional<std::string> rootPrefixFor(std::string_view namespaceUri) const;

    std::string partName_;
    std::string raw_;
    std::unique_ptr<pugi::xml_document> document_;
    bool keepProlog_ = false;
};

} // namespace quillset::engine
