#include "engine/package/XmlPart.h"

#include "engine/AsciiCase.h"
#include "engine/compound/CodePage.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <unordered_set>
#include <vector>

namespace quillset::engine {

namespace {

constexpr unsigned kParseFlags = (pugi::parse_full | pugi::parse_ws_pcdata) & ~pugi::parse_wconv_attribute;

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

bool startsWith(std::string_view text, std::size_t pos, std::string_view prefix)
{
    return text.size() >= pos && text.substr(pos).starts_with(prefix);
}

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
        std::size_t end = pos + 1;
        if (end < text.size() && text[end] == '#') {
            ++end;
        } else {
            while (end < text.size() && isNameChar(text[end]))
                ++end;
            std::string_view name = text.substr(pos + 1, end - pos - 1);
            if (end < text.size() && text[end] == ';' && name != "amp" && name != "lt" && name != "gt" &&
                name != "quot" && name != "apos")
                throw PartError("refers to an entity (\"&" + std::string(name) + ";\"), which is refused");
        }
        pos = end;
    }
}

// Whether an XML declaration at the start ends before any other markup begins. pugixml reads the
// declaration leniently and may take a later "?>" (in an element's text, say) as its end, which an edit
// of that text would then remove.
bool declarationClosed(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    if (!text.starts_with("<?xml") || text.size() < 6 ||
        (text[5] != ' ' && text[5] != '\t' && text[5] != '\r' && text[5] != '\n' && text[5] != '?'))
        return true;
    std::size_t end = text.find("?>");
    return end != std::string_view::npos && text.substr(1, end - 1).find_first_of("<>") == std::string_view::npos;
}

// Whether the text holds "<!DOCTYPE" or "<!ENTITY" outside comments and CDATA sections (where it is
// only text). Searches for "<!" rather than the '<' that starts every tag, which makes this a few
// memchr calls instead of one per tag.
bool holdsDeclaration(std::string_view text)
{
    for (std::size_t pos = text.find("<!"); pos != std::string_view::npos; pos = text.find("<!", pos)) {
        if (startsWith(text, pos, "<!--")) {
            std::size_t end = text.find("-->", pos + 4);
            pos = end == std::string_view::npos ? text.size() : end + 3;
        } else if (startsWith(text, pos, "<![CDATA[")) {
            std::size_t end = text.find("]]>", pos + 9);
            pos = end == std::string_view::npos ? text.size() : end + 3;
        } else if (startsWith(text, pos + 2, "DOCTYPE") || startsWith(text, pos + 2, "ENTITY")) {
            return true;
        } else {
            pos += 2;
        }
    }
    return false;
}

// The text with every character outside ASCII replaced by 0x80, one byte a code unit: enough for the
// checks above, which look at ASCII markup only, in a part that is not UTF-8.
std::string narrowed(std::string_view raw, pugi::xml_encoding encoding)
{
    std::size_t width = 1;
    bool bigEndian = false;
    switch (encoding) {
    case pugi::encoding_utf16_le: width = 2; break;
    case pugi::encoding_utf16_be: width = 2, bigEndian = true; break;
    case pugi::encoding_utf32_le: width = 4; break;
    case pugi::encoding_utf32_be: width = 4, bigEndian = true; break;
    default: break;
    }
    std::string out;
    out.reserve(raw.size() / width);
    for (std::size_t pos = 0; pos + width <= raw.size(); pos += width) {
        std::uint32_t unit = 0;
        for (std::size_t i = 0; i < width; ++i) {
            auto byte = static_cast<unsigned char>(raw[pos + (bigEndian ? i : width - 1 - i)]);
            unit = (unit << 8) | byte;
        }
        out.push_back(unit < 0x80 ? char(unit) : '\x80');
    }
    return out;
}

std::string withoutZeros(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size() / 2);
    std::remove_copy(raw.begin(), raw.end(), std::back_inserter(out), '\0');
    return out;
}

// pugixml does not check that an element's attributes have distinct names; XML requires it, and a
// namespace declared twice would leave readers to disagree about which one counts.
void refuseRepeatedAttributesOf(pugi::xml_node element)
{
    auto refuse = [&](pugi::xml_attribute attribute) {
        throw PartError(std::string("is not well-formed XML (attribute \"") + attribute.name() +
                        "\" appears twice in element \"" + element.name() + "\")");
    };
    std::size_t count = 0;
    for (pugi::xml_attribute attribute = element.first_attribute(); attribute && count <= 16;
         attribute = attribute.next_attribute())
        ++count;
    if (count <= 16) {
        // The usual few: compared pairwise.
        for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
            for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute()) {
                if (std::strcmp(a.name(), b.name()) == 0)
                    refuse(b);
            }
        }
        return;
    }
    std::unordered_set<std::string_view> names;
    for (pugi::xml_attribute attribute : element.attributes()) {
        if (!names.insert(attribute.name()).second)
            refuse(attribute);
    }
}

void refuseRepeatedAttributes(pugi::xml_node top)
{
    for (pugi::xml_node node = top; node;) {
        refuseRepeatedAttributesOf(node);
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != top && !node.next_sibling())
            node = node.parent();
        if (node == top)
            break;
        node = node.next_sibling();
    }
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where the encoding named by an XML declaration at the start lies; nullopt when none is named.
struct DeclaredEncoding {
    std::size_t at = 0;
    std::size_t size = 0;
};
std::optional<DeclaredEncoding> declaredEncoding(std::string_view text)
{
    std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (!startsWith(text, start, "<?xml") || text.size() < start + 6 || !isSpace(text[start + 5]))
        return std::nullopt;
    std::size_t end = text.find("?>", start);
    std::size_t pos = text.find("encoding", start);
    if (end == std::string_view::npos || pos == std::string_view::npos || pos > end)
        return std::nullopt;
    pos += 8;
    while (pos < end && isSpace(text[pos]))
        ++pos;
    if (pos >= end || text[pos] != '=')
        return std::nullopt;
    ++pos;
    while (pos < end && isSpace(text[pos]))
        ++pos;
    if (pos >= end || (text[pos] != '"' && text[pos] != '\''))
        return std::nullopt;
    std::size_t close = text.find(text[pos], pos + 1);
    if (close == std::string_view::npos || close > end)
        return std::nullopt;
    return DeclaredEncoding{pos + 1, close - pos - 1};
}

// The part as UTF-8 with a declaration that says so. pugixml reads every 8-bit part as UTF-8 whatever its
// declaration names, so a part in another encoding is decoded here, and writing it again must not keep a
// declaration that no longer matches its bytes. An encoding the system cannot decode is refused.
std::string asUtf8(std::string raw)
{
    std::optional<DeclaredEncoding> declared = declaredEncoding(raw);
    if (!declared)
        return raw;
    std::string name = raw.substr(declared->at, declared->size);
    std::string key = asciiLowered(name);
    if (key == "utf-8" || key == "utf8")
        return raw;
    // An encoding name as XML defines it; anything else (an iconv option after "//", say) is not one.
    bool isName = !name.empty() && std::isalpha(static_cast<unsigned char>(name.front())) &&
                  std::all_of(name.begin(), name.end(), [](char c) {
                      return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
                  });
    if (!isName)
        throw PartError("declares the encoding \"" + name + "\", which is not an encoding name");
    bool bom = raw.starts_with("\xEF\xBB\xBF");
    if (!bom && (key.starts_with("utf-16") || key.starts_with("utf-32") || key.starts_with("ucs") ||
                 key.starts_with("iso-10646")))
        throw PartError("declares the encoding \"" + name + "\", which its bytes are not in");
    if (!bom) {
        std::optional<std::string> decoded = compound::decodeNamed(raw, name);
        if (!decoded)
            throw PartError("declares the encoding \"" + name +
                            "\", which is unknown here or which its bytes are not in");
        raw = std::move(*decoded);
        declared = declaredEncoding(raw);
        if (!declared)
            throw PartError("declares the encoding \"" + name + "\", which does not keep its declaration legible");
    }
    raw.replace(declared->at, declared->size, "UTF-8");
    return raw;
}

// Whether every prefix of an element or attribute name is bound where it is used, and every name has
// at most one colon with something on both sides: what a reader that resolves namespaces requires.
// The bindings in scope are a stack scanned from its top: a part declares a handful, and a table would
// cost more to fill than the lookups it saves. A part that declares many gets the table as well.
class NamespaceCheck {
public:
    void run(pugi::xml_node top);

private:
    void enter(pugi::xml_node element);
    void leave();
    void index();
    bool isBound(std::string_view prefix) const;
    void checkName(std::string_view name, bool attribute, pugi::xml_node element) const;

    static constexpr std::size_t kScanned = 32;
    std::vector<std::pair<std::string_view, std::string_view>> bindings_; // prefix, namespace
    std::vector<std::size_t> marks_;                                      // bindings_ size at each open element
    bool indexed_ = false;
    std::unordered_map<std::string_view, std::vector<std::string_view>> bound_;
};

void NamespaceCheck::run(pugi::xml_node top)
{
    enter(top);
    for (pugi::xml_node node = top;;) {
        pugi::xml_node child = node.first_child();
        while (child && child.type() != pugi::node_element)
            child = child.next_sibling();
        if (child) {
            enter(child);
            node = child;
            continue;
        }
        for (;;) {
            leave();
            if (node == top)
                return;
            pugi::xml_node next = node.next_sibling();
            while (next && next.type() != pugi::node_element)
                next = next.next_sibling();
            if (next) {
                enter(next);
                node = next;
                break;
            }
            node = node.parent();
        }
    }
}

void NamespaceCheck::enter(pugi::xml_node element)
{
    marks_.push_back(bindings_.size());
    for (pugi::xml_attribute attribute : element.attributes()) {
        std::string_view name = attribute.name();
        if (name.starts_with("xmlns:")) {
            bindings_.emplace_back(name.substr(6), attribute.value());
            if (indexed_)
                bound_[name.substr(6)].push_back(attribute.value());
        }
    }
    if (!indexed_ && bindings_.size() > kScanned)
        index();
    checkName(element.name(), false, element);
    for (pugi::xml_attribute attribute : element.attributes()) {
        std::string_view name = attribute.name();
        if (name != "xmlns" && !name.starts_with("xmlns:"))
            checkName(name, true, element);
    }
}

void NamespaceCheck::leave()
{
    if (indexed_) {
        for (std::size_t i = marks_.back(); i < bindings_.size(); ++i)
            bound_[bindings_[i].first].pop_back();
    }
    bindings_.resize(marks_.back());
    marks_.pop_back();
}

void NamespaceCheck::index()
{
    for (const auto& [prefix, uri] : bindings_)
        bound_[prefix].push_back(uri);
    indexed_ = true;
}

// Bound, and not undeclared again by an empty value.
bool NamespaceCheck::isBound(std::string_view prefix) const
{
    if (indexed_) {
        auto found = bound_.find(prefix);
        return found != bound_.end() && !found->second.empty() && !found->second.back().empty();
    }
    for (auto binding = bindings_.rbegin(); binding != bindings_.rend(); ++binding) {
        if (binding->first == prefix)
            return !binding->second.empty();
    }
    return false;
}

void NamespaceCheck::checkName(std::string_view name, bool attribute, pugi::xml_node element) const
{
    std::size_t colon = name.find(':');
    if (colon == std::string_view::npos)
        return;
    std::string_view prefix = name.substr(0, colon);
    std::string problem;
    if (colon == 0 || colon + 1 == name.size() || name.find(':', colon + 1) != std::string_view::npos)
        problem = "is not a qualified name";
    else if (prefix == "xmlns")
        problem = "uses the reserved prefix \"xmlns\"";
    else if (prefix != "xml" && !isBound(prefix))
        problem = "has a prefix that is not bound to a namespace";
    if (!problem.empty())
        throw PartError("is not namespace-well-formed (" +
                        std::string(attribute ? "the attribute \"" : "the element \"") + std::string(name) + "\"" +
                        (attribute ? " of \"" + std::string(element.name()) + "\"" : "") + " " + problem + ")");
}

constexpr std::string_view kNewDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

void appendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out.push_back(char(code));
    } else if (code < 0x800) {
        out.push_back(char(0xC0 | (code >> 6)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(char(0xE0 | (code >> 12)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (code >> 18)));
        out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    }
}

// Reads what serialize() wrote again, in step with a walk of the tree it came from, by the rules an
// open parses with (the five predefined references and character references, line ends as line feeds):
// every element, attribute and text must come back as the tree holds it. Builds no tree. Comments and
// processing instructions count only as far as where they end: no reader looks inside them, and the
// serialiser spaces out a "--" in a comment.
class ReadBack {
public:
    explicit ReadBack(std::string_view bytes, std::size_t at)
        : bytes_(bytes)
        , at_(at)
    {
    }
    void expect(std::string_view literal, const char* what)
    {
        if (!take(literal))
            fail(what);
    }
    void skipSpace()
    {
        while (at_ < bytes_.size() && isSpaceChar(bytes_[at_]))
            ++at_;
    }
    bool atEnd() const { return at_ == bytes_.size(); }
    void subtree(pugi::xml_node top);
    [[noreturn]] void fail(const char* what) const
    {
        throw PartError(std::string("does not read back as the tree it was written from (") + what + " at offset " +
                        std::to_string(at_) + ")");
    }

private:
    static bool isSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    bool take(std::string_view literal)
    {
        if (bytes_.substr(at_, literal.size()) != literal)
            return false;
        at_ += literal.size();
        return true;
    }
    void skipPast(std::string_view end, const char* what)
    {
        std::size_t found = bytes_.find(end, at_);
        if (found == std::string_view::npos)
            fail(what);
        at_ = found + end.size();
    }
    bool startTag(pugi::xml_node element);
    void endTag(pugi::xml_node element);
    pugi::xml_node node(pugi::xml_node node, bool& opened);
    bool reads(std::string_view expected, char end);
    std::size_t reference(char* out);

    std::string_view bytes_;
    std::size_t at_;
};

// Whether the text up to end ('<' for text, '"' for an attribute's value), as an open reads it, is
// expected. Compared in place: most texts hold no reference and no carriage return.
bool ReadBack::reads(std::string_view expected, char end)
{
    std::size_t matched = 0;
    char decodedReference[4];
    for (;;) {
        std::size_t from = at_;
        while (at_ < bytes_.size() && bytes_[at_] != end && bytes_[at_] != '&' && bytes_[at_] != '\r')
            ++at_;
        std::string_view run = bytes_.substr(from, at_ - from);
        if (expected.substr(matched, run.size()) != run)
            return false;
        matched += run.size();
        if (at_ == bytes_.size() || bytes_[at_] == end)
            return matched == expected.size();
        // Either line end reads as a line feed.
        std::string_view next = "\n";
        if (bytes_[at_] == '&')
            next = std::string_view(decodedReference, reference(decodedReference));
        else
            at_ += bytes_.substr(at_).starts_with("\r\n") ? 2 : 1;
        if (expected.substr(matched, next.size()) != next)
            return false;
        matched += next.size();
    }
}

// The reference at the current offset, decoded into out (UTF-8): its length.
std::size_t ReadBack::reference(char* out)
{
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& [name, character] : kNamed) {
        if (take(name)) {
            out[0] = character;
            return 1;
        }
    }
    if (!take("&#"))
        fail("a reference that is not predefined");
    bool hex = take("x");
    std::uint32_t code = 0;
    std::size_t digits = 0;
    for (; at_ < bytes_.size() && digits < 8; ++at_, ++digits) {
        char c = bytes_[at_];
        int value = c >= '0' && c <= '9'   ? c - '0'
                    : !hex                 ? -1
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (value < 0)
            break;
        code = code * (hex ? 16 : 10) + std::uint32_t(value);
    }
    if (digits == 0 || code > 0x10FFFF || !take(";"))
        fail("a character reference that does not read back");
    std::string utf8;
    appendUtf8(utf8, code);
    std::memcpy(out, utf8.data(), utf8.size());
    return utf8.size();
}

// An element's start tag: true when it is followed by content and an end tag, false when it is empty.
bool ReadBack::startTag(pugi::xml_node element)
{
    refuseRepeatedAttributesOf(element);
    expect("<", "an element's start tag missing");
    expect(element.name(), "another element");
    for (pugi::xml_attribute attribute : element.attributes()) {
        expect(" ", "an attribute missing");
        expect(attribute.name(), "another attribute");
        expect("=\"", "an attribute without a value");
        if (!reads(attribute.value(), '"'))
            fail("an attribute's value that differs");
        expect("\"", "an attribute's value that does not end");
    }
    if (take("/>")) {
        for (pugi::xml_node child : element.children()) {
            if (child.type() != pugi::node_pcdata || *child.value())
                fail("an element that lost its content");
        }
        return false;
    }
    expect(">", "a start tag that does not end");
    return true;
}

void ReadBack::endTag(pugi::xml_node element)
{
    expect("</", "an element's end tag missing");
    expect(element.name(), "an end tag of another element");
    expect(">", "an end tag that does not end");
}

// One node of the walk (a run of texts is one node to an open: the last of them is returned). opened:
// whether an element's content follows.
pugi::xml_node ReadBack::node(pugi::xml_node node, bool& opened)
{
    opened = false;
    switch (node.type()) {
    case pugi::node_element: opened = startTag(node); return node;
    case pugi::node_pcdata: {
        std::string_view text = node.value();
        std::string joined; // texts side by side are read as one
        while (node.next_sibling().type() == pugi::node_pcdata) {
            joined += joined.empty() ? text : std::string_view();
            node = node.next_sibling();
            joined += node.value();
            text = joined;
        }
        if (!reads(text, '<'))
            fail("a text that differs");
        return node;
    }
    case pugi::node_cdata:
        expect("<![CDATA[", "a CDATA section missing");
        expect(node.value(), "a CDATA section that differs");
        expect("]]>", "a CDATA section that does not end");
        return node;
    case pugi::node_comment:
        expect("<!--", "a comment missing"), skipPast("-->", "a comment that does not end");
        return node;
    case pugi::node_pi:
        expect("<?", "a processing instruction missing");
        expect(node.name(), "another processing instruction");
        skipPast("?>", "a processing instruction that does not end");
        return node;
    default: fail("a node that is not written");
    }
}

// The node and everything inside it, depth first without recursion (parts may nest deeply).
void ReadBack::subtree(pugi::xml_node top)
{
    for (pugi::xml_node current = top;;) {
        bool opened = false;
        current = node(current, opened);
        if (opened && current.first_child()) {
            current = current.first_child();
            continue;
        }
        if (opened)
            endTag(current);
        while (current != top && !current.next_sibling()) {
            current = current.parent();
            endTag(current);
        }
        if (current == top)
            return;
        current = current.next_sibling();
    }
}

constexpr const char* kDeclarationRefused =
    "holds a document type declaration, which is refused (a known entity expansion attack)";

// Each node or attribute counted takes a byte of its own, so a part no longer than the limit is within
// it and is not counted: counting was a seventh of the work of a small save.
void refuseAbsurdMarkup(std::string_view bytes, std::size_t maxMarkup)
{
    std::size_t markup = bytes.size() > maxMarkup ? XmlPart::markupOf(bytes) : 0;
    if (markup > maxMarkup)
        throw PartError("holds an absurd amount of markup (" + std::to_string(markup) +
                        " nodes and attributes; at most " + std::to_string(maxMarkup) + " are accepted)");
}

} // namespace

// A bound on the parsed tree's size that costs a pass or two, before the tree is made: every node
// but a text starts with '<', a text follows a '>' that no '<' follows, and every attribute holds a
// '='. In UTF-16 and UTF-32 each of these characters includes its byte, beside zero bytes.
std::size_t XmlPart::markupOf(std::string_view bytes)
{
    auto count = std::size_t(std::count(bytes.begin(), bytes.end(), '<') + std::count(bytes.begin(), bytes.end(), '='));
    for (std::size_t pos = bytes.find('>'); pos != std::string_view::npos; pos = bytes.find('>', pos + 1)) {
        std::size_t next = pos + 1;
        while (next < bytes.size() && next <= pos + 3 && bytes[next] == '\0')
            ++next;
        if (next < bytes.size() && bytes[next] != '<')
            ++count;
    }
    return count;
}

bool XmlPart::isPrefix(std::string_view text)
{
    if (text.empty())
        return false;
    auto start = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    };
    if (!start(text.front()))
        return false;
    for (char c : text) {
        if (!start(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.')
            return false;
    }
    return true;
}

XmlPart::XmlPart(std::string partName, std::string bytes, std::size_t maxMarkup)
    : partName_(std::move(partName))
    , raw_(std::move(bytes))
    , maxMarkup_(maxMarkup)
    , document_(std::make_unique<pugi::xml_document>())
{
    refuseAbsurdMarkup(raw_, maxMarkup);
    // Checked before parsing, as pugixml's reading of declarations is not meant for hostile input. In
    // UTF-16 or UTF-32 the ASCII markup shows once the zero bytes are dropped.
    // Wide by its first bytes (a byte order mark, or the zero bytes beside '<'), not by a zero byte
    // anywhere: an 8-bit part with a stray one must still have its declared encoding honoured.
    bool wide = raw_.starts_with("\xFF\xFE") || raw_.starts_with("\xFE\xFF") ||
                (raw_.size() >= 2 && (raw_[0] == '\0' || raw_[1] == '\0'));
    if (!wide)
        raw_ = asUtf8(std::move(raw_));
    std::string narrow = wide ? withoutZeros(raw_) : std::string();
    std::string_view text = wide ? std::string_view(narrow) : std::string_view(raw_);
    if (holdsDeclaration(text))
        throw PartError(kDeclarationRefused);
    if (!declarationClosed(text))
        throw PartError("is not well-formed XML (its XML declaration is not closed before other markup)");
    pugi::xml_parse_result result = document_->load_buffer(raw_.data(), raw_.size(), kParseFlags);
    if (!result)
        throw PartError(std::string("is not well-formed XML (") + result.description() + " at offset " +
                        std::to_string(result.offset) + ")");
    for (pugi::xml_node node : document_->children()) {
        if (node.type() == pugi::node_doctype)
            throw PartError(kDeclarationRefused);
    }
    root_ = document_->document_element();
    if (!root_)
        throw PartError("has no root element");
    refuseRepeatedAttributes(root_);
    if (result.encoding == pugi::encoding_utf8)
        refuseUndefinedEntities(raw_);
    else
        refuseUndefinedEntities(narrowed(raw_, result.encoding));
    bindRoot();
    if (result.encoding == pugi::encoding_utf8) {
        // Keep the bytes before the root element when they can be located exactly (pugixml gives the
        // offset of the element's name).
        auto offset = std::size_t(root_.offset_debug());
        keepProlog_ =
            offset > 0 && offset < raw_.size() && raw_[offset - 1] == '<' && startsWith(raw_, offset, root_.name());
    }
}

void XmlPart::bindRoot()
{
    rootBindings_.clear();
    for (pugi::xml_attribute attribute : root_.attributes()) {
        std::string_view name = attribute.name();
        if (name == "xmlns")
            rootBindings_.emplace(std::string_view(), attribute.value());
        else if (name.starts_with("xmlns:"))
            rootBindings_.emplace(name.substr(6), attribute.value());
    }
}

std::string XmlPart::serialize() const
{
    std::string out;
    StringWriter writer(out);
    constexpr unsigned kFormat = pugi::format_raw | pugi::format_no_declaration;
    if (keepProlog_) {
        out = raw_.substr(0, std::size_t(root_.offset_debug()) - 1);
    } else {
        // Not UTF-8 (or not locatable): written anew as UTF-8 with a declaration saying so.
        out = kNewDeclaration;
        for (pugi::xml_node node = document_->first_child(); node && node != root_; node = node.next_sibling()) {
            if (node.type() == pugi::node_comment || node.type() == pugi::node_pi)
                node.print(writer, "", kFormat, pugi::encoding_utf8);
        }
    }
    NamespaceCheck().run(root_);
    // pugixml writes a carriage return in text as it is, and every reader turns that into a line feed;
    // a reference keeps it. Parsing turned every carriage return of the source's markup into a line
    // feed, so any left in the tree are text.
    std::string body;
    StringWriter bodyWriter(body);
    for (pugi::xml_node node = root_; node; node = node.next_sibling())
        node.print(bodyWriter, "", kFormat, pugi::encoding_utf8);
    out.reserve(out.size() + body.size());
    for (std::size_t at = 0; at < body.size();) {
        std::size_t cr = std::min(body.find('\r', at), body.size());
        out.append(body, at, cr - at);
        if (cr < body.size())
            out += "&#13;";
        at = cr + 1;
    }
    if (keepProlog_) {
        std::size_t last = raw_.find_last_not_of(" \t\r\n");
        if (last != std::string::npos && raw_[last] == '>')
            out += raw_.substr(last + 1);
    }
    return out;
}

void XmlPart::proveWritten(std::string_view bytes)
{
    refuseAbsurdMarkup(bytes, maxMarkup_);
    std::size_t prolog = keepProlog_ ? std::size_t(root_.offset_debug()) - 1 : 0;
    if (keepProlog_ && bytes.substr(0, prolog) != std::string_view(raw_).substr(0, prolog))
        ReadBack(bytes, 0).fail("a prolog that differs");
    ReadBack reader(bytes, prolog);
    if (!keepProlog_) {
        reader.expect(kNewDeclaration, "a declaration that differs");
        for (pugi::xml_node node = document_->first_child(); node != root_; node = node.next_sibling()) {
            if (node.type() == pugi::node_comment || node.type() == pugi::node_pi)
                reader.subtree(node);
        }
    }
    for (pugi::xml_node node = root_; node; node = node.next_sibling()) {
        reader.skipSpace();
        reader.subtree(node);
    }
    reader.skipSpace();
    if (!reader.atEnd())
        reader.fail("more after the last node");
    // Proved equal, the tree is read as an open would read it: with the root's declarations as they are.
    bindRoot();
}

std::string XmlPart::namespaceOf(pugi::xml_node element)
{
    return std::string(namespaceView(element));
}

std::string_view XmlPart::namespaceView(pugi::xml_node element)
{
    return lookUp(element, {}, nullptr);
}

std::string_view XmlPart::uriOf(pugi::xml_node element) const
{
    return lookUp(element, root_, &rootBindings_);
}

std::string_view XmlPart::lookUp(pugi::xml_node element, pugi::xml_node root, const Bindings* rootBindings)
{
    std::string_view name = element.name();
    std::size_t colon = name.find(':');
    std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
    return lookUpPrefix(element, prefix, root, rootBindings);
}

std::string_view XmlPart::lookUpPrefix(pugi::xml_node element, std::string_view prefix, pugi::xml_node root,
                                       const Bindings* rootBindings)
{
    if (prefix == "xml")
        return "http://www.w3.org/XML/1998/namespace";
    // The declaring attribute's name, built on the stack for the usual short prefixes: this runs for
    // every element a lookup compares.
    char small[64];
    std::string large;
    const char* attribute = "xmlns";
    if (!prefix.empty()) {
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
    for (pugi::xml_node node = element; node && node.type() == pugi::node_element; node = node.parent()) {
        if (rootBindings && node == root) {
            auto found = rootBindings->find(prefix);
            return found == rootBindings->end() ? std::string_view() : found->second;
        }
        if (pugi::xml_attribute declaration = node.attribute(attribute))
            return declaration.value();
    }
    return {};
}

std::string_view XmlPart::localName(pugi::xml_node element)
{
    std::string_view name = element.name();
    std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool XmlPart::rootIs(std::string_view namespaceUri, std::string_view name) const
{
    return is(root_, namespaceUri, name);
}

bool XmlPart::is(pugi::xml_node element, std::string_view namespaceUri, std::string_view name) const
{
    return element.type() == pugi::node_element && localName(element) == name && uriOf(element) == namespaceUri;
}

pugi::xml_node XmlPart::child(std::string_view namespaceUri, std::string_view name) const
{
    for (pugi::xml_node element : root_.children()) {
        if (is(element, namespaceUri, name))
            return element;
    }
    return {};
}

std::optional<std::string> XmlPart::rootPrefixFor(std::string_view namespaceUri) const
{
    if (auto found = rootBindings_.find(std::string_view()); found != rootBindings_.end()) {
        if (found->second == namespaceUri)
            return std::string();
    } else if (namespaceUri.empty()) {
        return std::string();
    }
    // Only a prefix that is a name can be reused: the engine writes "prefix:name" and reads it back
    // by the first colon. The first declaration of a prefix is the one lookups see.
    for (pugi::xml_attribute attribute : root_.attributes()) {
        std::string_view name = attribute.name();
        if (!name.starts_with("xmlns:") || attribute.value() != namespaceUri)
            continue;
        std::string_view prefix = name.substr(6);
        if (isPrefix(prefix) && prefix != "xml" && prefix != "xmlns" && rootBindings_.at(prefix) == namespaceUri)
            return std::string(prefix);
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
        for (int n = 1; rootBindings_.contains(candidate); ++n)
            candidate = std::string(preferredPrefix) + std::to_string(n);
        prefix = candidate;
    }
    std::string qualified = prefix->empty() ? std::string(name) : *prefix + ":" + std::string(name);
    pugi::xml_node element = root_.append_child(qualified.c_str());
    if (declare)
        element.append_attribute(("xmlns:" + *prefix).c_str()).set_value(std::string(namespaceUri).c_str());
    return element;
}

// The nearest declaration in scope at parent that binds a reusable prefix (or the default namespace) to
// namespaceUri; nullopt when there is none.
std::optional<std::string> XmlPart::prefixInScope(pugi::xml_node parent, std::string_view namespaceUri) const
{
    if (lookUpPrefix(parent, {}, root_, &rootBindings_) == namespaceUri)
        return std::string();
    for (pugi::xml_node node = parent; node && node.type() == pugi::node_element; node = node.parent()) {
        for (pugi::xml_attribute attribute : node.attributes()) {
            std::string_view name = attribute.name();
            if (!name.starts_with("xmlns:") || attribute.value() != namespaceUri)
                continue;
            std::string_view prefix = name.substr(6);
            if (isPrefix(prefix) && prefix != "xml" && prefix != "xmlns" &&
                lookUpPrefix(parent, prefix, root_, &rootBindings_) == namespaceUri)
                return std::string(prefix);
        }
    }
    return std::nullopt;
}

pugi::xml_node XmlPart::appendElement(pugi::xml_node parent, std::string_view namespaceUri, std::string_view name,
                                      std::string_view preferredPrefix)
{
    if (parent == root_)
        return appendChild(namespaceUri, name, preferredPrefix);
    std::optional<std::string> prefix = prefixInScope(parent, namespaceUri);
    // Declared on the element itself, the preferred prefix means namespaceUri there whatever it means
    // around it.
    std::string used = prefix ? *prefix : std::string(preferredPrefix);
    std::string qualified = used.empty() ? std::string(name) : used + ":" + std::string(name);
    pugi::xml_node element = parent.append_child(qualified.c_str());
    if (!prefix)
        element.append_attribute(("xmlns:" + used).c_str()).set_value(std::string(namespaceUri).c_str());
    return element;
}

std::string XmlPart::attributeName(pugi::xml_node element, std::string_view namespaceUri, std::string_view name,
                                   std::string_view preferredPrefix)
{
    for (pugi::xml_node node = element; node && node.type() == pugi::node_element; node = node.parent()) {
        for (pugi::xml_attribute attribute : node.attributes()) {
            std::string_view declared = attribute.name();
            if (!declared.starts_with("xmlns:") || attribute.value() != namespaceUri)
                continue;
            std::string_view prefix = declared.substr(6);
            if (isPrefix(prefix) && prefix != "xml" && prefix != "xmlns" &&
                lookUpPrefix(element, prefix, root_, &rootBindings_) == namespaceUri)
                return std::string(prefix) + ":" + std::string(name);
        }
    }
    std::string prefix(preferredPrefix);
    for (int n = 1; !lookUpPrefix(element, prefix, root_, &rootBindings_).empty() || prefix == "xml"; ++n)
        prefix = std::string(preferredPrefix) + std::to_string(n);
    pugi::xml_attribute declaration = element.append_attribute(("xmlns:" + prefix).c_str());
    declaration.set_value(std::string(namespaceUri).c_str());
    if (element == root_)
        rootBindings_[std::string_view(declaration.name()).substr(6)] = declaration.value();
    return prefix + ":" + std::string(name);
}

pugi::xml_attribute XmlPart::attributeIn(pugi::xml_node element, std::string_view namespaceUri, std::string_view name)
{
    for (pugi::xml_attribute attribute : element.attributes()) {
        std::string_view qualified = attribute.name();
        std::size_t colon = qualified.find(':');
        if (colon == std::string_view::npos || colon == 0 || qualified.substr(colon + 1) != name)
            continue;
        std::string_view prefix = qualified.substr(0, colon);
        if (prefix != "xmlns" && lookUpPrefix(element, prefix, {}, nullptr) == namespaceUri)
            return attribute;
    }
    return {};
}

void XmlPart::remove(pugi::xml_node node)
{
    pugi::xml_node top = node.parent();
    pugi::xml_node current = node;
    for (;;) {
        while (pugi::xml_node last = current.last_child())
            current = last;
        if (current == node)
            break;
        pugi::xml_node parent = current.parent();
        parent.remove_child(current);
        current = parent;
    }
    top.remove_child(node);
}

void XmlPart::removeChildren(pugi::xml_node element)
{
    while (pugi::xml_node last = element.last_child())
        remove(last);
}

std::string XmlPart::textOf(pugi::xml_node element)
{
    std::string text;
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
