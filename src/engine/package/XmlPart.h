#pragma once

#include "engine/common/ProvedPart.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quillset::engine {

// A defect in one of the XML parts the engine reads; the package layer adds which file it was.
class PartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One XML part of a package, parsed for editing. Serialising keeps what precedes the root element
// (declaration, comments) byte for byte, so an edit changes only what it must; a part declared in another
// 8-bit encoding is decoded at parse, and its declaration then names UTF-8.
class XmlPart {
public:
    // Throws PartError for text that is not well-formed, that carries a document type declaration or
    // entity references (refused: entity expansion is a known attack on parsers), or that would make
    // more than maxMarkup nodes and attributes (the parsed tree takes some 40 to 64 bytes for each), and
    // for a declared encoding the system cannot decode or that the bytes are not in.
    XmlPart(std::string partName, std::string bytes, std::size_t maxMarkup = kMaxPropertyMarkup);

    // Nodes and attributes a property part may hold: a few dozen are needed.
    static constexpr std::size_t kMaxPropertyMarkup = 100'000;

    pugi::xml_node root() const { return root_; }
    const std::string& partName() const { return partName_; }
    // Throws PartError for a tree that is not namespace-well-formed (a prefix used where it is not bound).
    std::string serialize() const;
    // Proves that bytes serialize() gave read back as this tree: they are read again in step with a walk
    // of the tree, without building another. Throws PartError where a later open would refuse them or
    // build another tree from them; after it, what a reader takes from this tree is what that open reads.
    void proveWritten(std::string_view bytes);

    // The namespace URI an element's prefix is bound to, and its name without prefix. These walk up
    // the ancestors' attributes: right for one lookup, but the root's are scanned again each time.
    static std::string namespaceOf(pugi::xml_node element);
    // The same without a copy; valid while the document holds the declaration.
    static std::string_view namespaceView(pugi::xml_node element);
    // The same for an element of this part, with the root's declarations looked up in a table made
    // once, so that walking the root's children stays linear.
    std::string_view uriOf(pugi::xml_node element) const;
    static std::string_view localName(pugi::xml_node element);
    bool rootIs(std::string_view namespaceUri, std::string_view name) const;
    // Whether element (a child of the root, say) is namespaceUri's element of this local name.
    bool is(pugi::xml_node element, std::string_view namespaceUri, std::string_view name) const;

    // The first child element of the root with this namespace and local name; empty when absent.
    pugi::xml_node child(std::string_view namespaceUri, std::string_view name) const;
    // A new child element of the root, appended, its prefix bound to namespaceUri (declared on the
    // element itself when the root has no usable prefix for it).
    pugi::xml_node appendChild(std::string_view namespaceUri, std::string_view name, std::string_view preferredPrefix);

    // A new last child element of parent (any element of this part) in namespaceUri: with a prefix that
    // is bound to it there already, else with preferredPrefix declared on the element itself.
    pugi::xml_node appendElement(pugi::xml_node parent, std::string_view namespaceUri, std::string_view name,
                                 std::string_view preferredPrefix);

    // The qualified name for an attribute of element in namespaceUri: an attribute without prefix is in
    // no namespace, so a default namespace will not do. A prefix bound to namespaceUri there is reused;
    // else preferredPrefix (or a variant that is free there) is declared on element itself.
    std::string attributeName(pugi::xml_node element, std::string_view namespaceUri, std::string_view name,
                              std::string_view preferredPrefix);

    // element's attribute in namespaceUri with this local name; empty when absent.
    static pugi::xml_attribute attributeIn(pugi::xml_node element, std::string_view namespaceUri,
                                           std::string_view name);

    // Removes node with everything inside it, innermost first: pugixml's own removal recurses once
    // for every level, which deep nesting turns into a stack overflow.
    static void remove(pugi::xml_node node);
    static void removeChildren(pugi::xml_node element);

    // All text inside an element, in document order.
    static std::string textOf(pugi::xml_node element);

    // What the constructor compares with maxMarkup.
    static std::size_t markupOf(std::string_view bytes);

    // Whether text is a name a namespace prefix may have (a name without colon).
    static bool isPrefix(std::string_view text);

private:
    using Bindings = std::unordered_map<std::string_view, std::string_view>;
    void bindRoot();
    static std::string_view lookUp(pugi::xml_node element, pugi::xml_node root, const Bindings* rootBindings);
    static std::string_view lookUpPrefix(pugi::xml_node element, std::string_view prefix, pugi::xml_node root,
                                         const Bindings* rootBindings);
    std::optional<std::string> rootPrefixFor(std::string_view namespaceUri) const;
    std::optional<std::string> prefixInScope(pugi::xml_node parent, std::string_view namespaceUri) const;

    std::string partName_;
    std::string raw_;
    std::size_t maxMarkup_;
    std::unique_ptr<pugi::xml_document> document_;
    pugi::xml_node root_;
    bool keepProlog_ = false;
    // The root's namespace declarations: prefix ("" for the default namespace) to URI.
    Bindings rootBindings_;
};

// Serialise, bound, prove, compare (provedPart) for an XML part: compare(xml) reads the values from the
// tree itself, once the bytes are proved to read back as it.
template <class Compare>
std::string provedXml(XmlPart& xml, const WrittenPart& part, Compare&& compare)
{
    auto prove = [&xml](const std::string& bytes) -> std::optional<std::string> {
        try {
            xml.proveWritten(bytes);
        } catch (const PartError& error) {
            return std::string("it ") + error.what();
        }
        return std::nullopt;
    };
    return provedPart(
        part, [&xml] { return xml.serialize(); }, prove,
        [&] { return std::forward<Compare>(compare)(std::as_const(xml)); });
}

} // namespace quillset::engine
