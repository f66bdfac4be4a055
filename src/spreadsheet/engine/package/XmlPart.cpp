/*
 * Parses one XML part of a package with pugixml and writes it back out with as few byte changes as
 * it can. The constructor refuses document type declarations in the raw text and again among the
 * parsed top-level nodes, then requires a root element. For UTF-8 input it also refuses undefined
 * entity references and decides whether the bytes before the root can be reused. serialize either
 * copies that prolog and the trailing whitespace from raw_, or writes a fresh declaration with the
 * top-level comments and processing instructions, then prints the root and what follows it. The
 * namespace helpers resolve a prefix by walking xmlns attributes upward, and appendChild reuses or
 * declares a prefix for a new child of the root.
 */
#include "XmlPart.h"

#include <cstring>

namespace quillset::engine {

namespace {

// parse_full keeps the declaration, comments and processing instructions, parse_ws_pcdata keeps
// whitespace-only text so the raw output reproduces the layout, and dropping parse_wconv_attribute
// leaves tabs and newlines in attribute values unconverted.
constexpr unsigned kParseFlags = (pugi::parse_full | pugi::parse_ws_pcdata) & ~pugi::parse_wconv_attribute;

// Appends each chunk pugixml prints to the referenced string, which must outlive the writer.
class StringWriter : public pugi::xml_writer {
public:
    explicit StringWriter(std::string& out)
        : out_(out)
    {
    }
    void write(const void* data, std::size_t size) override { out_.append(static_cast<const char*>(data), size); }

private:
    std::string& out_;
};

// A pos past the end yields false instead of letting substr throw; pos equal to the size matches
// only an empty prefix.
bool startsWith(std::string_view text, std::size_t pos, std::string_view prefix)
{
    return text.size() >= pos && text.substr(pos).starts_with(prefix);
}

// Bytes of 0x80 and above pass one by one, so a multibyte UTF-8 name is read whole.
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// Only the five predefined entities and character references may appear: with no document type
// declaration any other reference is undefined, and pugixml would pass it on as text.
void refuseUndefinedEntities(std::string_view text)
{
    // Most parts hold no reference at all; one memchr settles those.
    if (text.find('&') == std::string_view::npos)
        return;
    std::size_t pos = 0;
    // Comments and CDATA sections are skipped whole because an '&' inside them is literal text; an
    // unterminated one ends the scan.
    while ((pos = text.find_first_of("<&", pos)) != std::string_view::npos) {
        if (startsWith(text, pos, "<!--")) {
            std::size_t end = text.find("-->", pos + 4);
            pos = end == std::string_view::npos ? text.size() : end + 3;
            continue;
        }
        if (startsWith(text, pos, "<![CDATA[")) {
            std::size_t end = text.find("]]>", pos + 9);
            pos = end == std::string_view::npos ? text.size() : end + 3;
            continue;
        }
        if (text[pos] != '&') {
            ++pos;
            continue;
        }
        // After "&#" only the '#' is stepped over, leaving character references to pugixml.
        std::size_t end = pos + 1;
        if (end < text.size() && text[end] == '#') {
            ++end;
        } else {
            while (end < text.size() && isNameChar(text[end]))
                ++end;
            std::string_view name = text.substr(pos + 1, end - pos - 1);
            // A reference is refused only when its name ends at ';': "&nbsp;" throws, "&amp;"
            // passes, and an '&' followed by a space is not a reference at all.
            if (end < text.size() && text[end] == ';' && name != "amp" && name != "lt" && name != "gt" &&
                name != "quot" && name != "apos")
                throw PartError("refers to an entity (\"&" + std::string(name) + ";\"), which is refused");
        }
        pos = end;
    }
}

// Whether the text holds "<!DOCTYPE" or "<!ENTITY". Searches for the rare '!' rather than the '<'
// that starts every tag, which makes this a few memchr calls instead of one per tag.
bool holdsDeclaration(std::string_view text)
{
    // Starts at 1 so pos - 1 is always valid. The whole text is searched, so a "<!DOCTYPE" inside
    // a comment or CDATA is refused too.
    for (std::size_t pos = text.find('!', 1); pos != std::string_view::npos; pos = text.find('!', pos + 1)) {
        if (text[pos - 1] == '<' && (startsWith(text, pos + 1, "DOCTYPE") || startsWith(text, pos + 1, "ENTITY")))
            return true;
    }
    return false;
}

} // namespace

XmlPart::XmlPart(std::string partName, std::string bytes)
    : partName_(std::move(partName))
    , raw_(std::move(bytes))
    , document_(std::make_unique<pugi::xml_document>())
{
    // UTF-16 text does not match this byte search; the node check after parsing covers it.
    if (holdsDeclaration(raw_))
        throw PartError("holds a document type declaration, which is refused (a known entity expansion attack)");
    // load_buffer parses its own copy of the bytes, so raw_ stays unchanged for the copies
    // serialize makes.
    pugi::xml_parse_result result = document_->load_buffer(raw_.data(), raw_.size(), kParseFlags);
    if (!result)
        throw PartError(std::string("is not well-formed XML (") + result.description() + " at offset " +
                        std::to_string(result.offset) + ")");
    for (pugi::xml_node node : document_->children()) {
        if (node.type() == pugi::node_doctype)
            throw PartError("holds a document type declaration, which is refused (a known entity expansion attack)");
    }
    if (!root())
        throw PartError("has no root element");
    // The raw bytes are compared with char literals and copied verbatim into UTF-8 output, so both
    // steps apply only to UTF-8 input.
    if (result.encoding == pugi::encoding_utf8) {
        refuseUndefinedEntities(raw_);
        // Keep the bytes before the root element when they can be located exactly (pugixml gives the
        // offset of the element's name).
        auto offset = std::size_t(root().offset_debug());
        keepProlog_ =
            offset > 0 && offset < raw_.size() && raw_[offset - 1] == '<' && startsWith(raw_, offset, root().name());
    }
}

std::string XmlPart::serialize() const
{
    std::string out;
    StringWriter writer(out);
    // Raw format adds no indentation, so the kept whitespace text nodes alone shape the output.
    constexpr unsigned kFormat = pugi::format_raw | pugi::format_no_declaration;
    if (keepProlog_) {
        // Everything before the root's '<', including the original declaration and comments.
        out = raw_.substr(0, std::size_t(root().offset_debug()) - 1);
    } else {
        // Not UTF-8 (or not locatable): written anew as UTF-8 with a declaration saying so.
        out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
        // The original declaration node and whitespace between nodes are dropped here; only
        // comments and processing instructions are reprinted.
        for (pugi::xml_node node = document_->first_child(); node && node != root(); node = node.next_sibling()) {
            if (node.type() == pugi::node_comment || node.type() == pugi::node_pi)
                node.print(writer, "", kFormat, pugi::encoding_utf8);
        }
    }
    // The root and any comments or processing instructions after it.
    for (pugi::xml_node node = root(); node; node = node.next_sibling())
        node.print(writer, "", kFormat, pugi::encoding_utf8);
    if (keepProlog_) {
        // Restores the whitespace after the last '>', such as a final "\r\n", which raw printing
        // would not write.
        std::size_t last = raw_.find_last_not_of(" \t\r\n");
        if (last != std::string::npos && raw_[last] == '>')
            out += raw_.substr(last + 1);
    }
    return out;
}

std::string XmlPart::namespaceOf(pugi::xml_node element)
{
    return std::string(namespaceView(element));
}

std::string_view XmlPart::namespaceView(pugi::xml_node element)
{
    std::string_view name = element.name();
    std::size_t colon = name.find(':');
    // The declaring attribute's name, built on the stack for the usual short prefixes: this runs for
    // every element a lookup compares.
    char small[64];
    std::string large;
    const char* attribute = "xmlns";
    if (colon != std::string_view::npos) {
        std::string_view prefix = name.substr(0, colon);
        if (prefix == "xml")
            return "http://www.w3.org/XML/1998/namespace";
        if (6 + prefix.size() < sizeof small) {
            std::memcpy(small, "xmlns:", 6);
            std::memcpy(small + 6, prefix.data(), prefix.size());
            small[6 + prefix.size()] = '\0';
            attribute = small;
        } else {
            large = "xmlns:" + std::string(prefix);
            attribute = large.c_str();
        }
    }
    // Walks element ancestors up to the document node. An unbound prefix, or an unprefixed element
    // with no default namespace, gives an empty view.
    for (pugi::xml_node node = element; node && node.type() == pugi::node_element; node = node.parent()) {
        if (pugi::xml_attribute declaration = node.attribute(attribute))
            return declaration.value();
    }
    return {};
}

std::string_view XmlPart::localName(pugi::xml_node element)
{
    std::string_view name = element.name();
    std::size_t colon = name.find(':');
    // "x:row" gives "row"; an unprefixed name is returned whole.
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool XmlPart::rootIs(std::string_view namespaceUri, std::string_view name) const
{
    // The local name is compared first, so the ancestor walk runs only when it matches.
    return localName(root()) == name && namespaceView(root()) == namespaceUri;
}

pugi::xml_node XmlPart::child(std::string_view namespaceUri, std::string_view name) const
{
    // Only direct children of the root are searched, and text nodes are passed over.
    for (pugi::xml_node element : root().children()) {
        if (element.type() == pugi::node_element && localName(element) == name &&
            namespaceView(element) == namespaceUri)
            return element;
    }
    return {};
}

std::optional<std::string> XmlPart::rootPrefixFor(std::string_view namespaceUri) const
{
    pugi::xml_node top = root();
    // An empty result means a new child needs no prefix. Only the root's own declarations are
    // consulted; nullopt means the child must declare one.
    if (namespaceView(top) == namespaceUri && std::strchr(top.name(), ':') == nullptr)
        return std::string();
    if (pugi::xml_attribute defaultNamespace = top.attribute("xmlns");
        defaultNamespace && defaultNamespace.value() == namespaceUri)
        return std::string();
    for (pugi::xml_attribute attribute : top.attributes()) {
        std::string_view name = attribute.name();
        if (name.starts_with("xmlns:") && attribute.value() == namespaceUri)
            return std::string(name.substr(6));
    }
    return std::nullopt;
}

pugi::xml_node XmlPart::appendChild(std::string_view namespaceUri, std::string_view name,
                                    std::string_view preferredPrefix)
{
    std::optional<std::string> prefix = rootPrefixFor(namespaceUri);
    bool declare = !prefix;
    if (!prefix) {
        // A prefix the root does not already bind to something else.
        std::string candidate(preferredPrefix);
        // Tries the preferred prefix, then adds 1, 2 and so on until the root does not declare it:
        // with "x14" taken, "x141" is next.
        for (int n = 1; root().attribute(("xmlns:" + candidate).c_str()); ++n)
            candidate = std::string(preferredPrefix) + std::to_string(n);
        prefix = candidate;
    }
    std::string qualified = prefix->empty() ? std::string(name) : *prefix + ":" + std::string(name);
    pugi::xml_node element = root().append_child(qualified.c_str());
    if (declare)
        element.append_attribute(("xmlns:" + *prefix).c_str()).set_value(std::string(namespaceUri).c_str());
    return element;
}

std::string XmlPart::textOf(pugi::xml_node element)
{
    std::string text;
    // A preorder walk without recursion: it descends first, then climbs until a sibling exists,
    // and never leaves the element. For <si><r><t>a</t></r><r><t>b</t></r></si> it gives "ab".
    for (pugi::xml_node node = element.first_child(); node;) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            text += node.value();
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != element && !node.next_sibling())
            node = node.parent();
        if (!node || node == element)
            break;
        node = node.next_sibling();
    }
    return text;
}

} // namespace quillset::engine
