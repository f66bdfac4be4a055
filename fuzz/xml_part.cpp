// The XML property-part editor: a core or extended properties part is read, edited as a save edits it
// (the element found or added, later duplicates removed, the text replaced) and written, unless it is
// refused as not namespace-well-formed. The written part must parse again, with the values set and
// every other value as it was.
#include "FuzzSupport.h"

#include "engine/EngineError.h"
#include "engine/package/XmlPart.h"
#include "engine/package/XmlText.h"

#include <array>
#include <optional>
#include <vector>

namespace {

using namespace quillset::engine;
using quillset::fuzz::fail;

// Namespaces that kindOf and the slots match element names against.
constexpr std::string_view kCoreNs = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr std::string_view kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kExtendedNs = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
// The second root namespace that kindOf accepts for an extended part.
constexpr std::string_view kExtendedStrictNs = "http://purl.oclc.org/ooxml/officeDocument/extendedProperties";

// An element the fuzzer reads before and after the edit; the edit sets it only when value is
// present.
struct Slot {
    std::string_view namespaceUri; // empty: the root's own namespace
    std::string_view name;
    std::string_view prefix;
    std::optional<std::string_view> value; // what the edit sets, if anything
};

// Title carries UTF-8 of two to four bytes. Creator carries XML specials, a CDATA terminator, an
// "_x0041_" sequence, CR LF and a control character. Keywords is set to empty, which leaves the
// element with no text node. Subject and description must keep their values.
const std::vector<Slot> kCoreSlots{
    {kDcNs, "title", "dc", "Fuzz \xc3\x84\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
    {kDcNs, "subject", "dc", std::nullopt},
    {kDcNs, "creator", "dc", "A & B <c> \"d\" 'e' _x0041_ ]]> \r\n\x01"},
    {kCoreNs, "keywords", "cp", ""},
    {kDcNs, "description", "dc", std::nullopt},
    {kCoreNs, "category", "cp", "Category"},
};
// An empty namespace means the root's own, so the same slots fit both extended root namespaces.
const std::vector<Slot> kExtendedSlots{
    {{}, "Manager", "", std::nullopt},
    {{}, "Company", "", "Company \xe2\x9c\x93 & <co>"},
};

enum class Kind { Core, Extended, Other };

// Any other root, in any namespace, is Other, and the input is then dropped.
Kind kindOf(const XmlPart& part)
{
    if (part.rootIs(kCoreNs, "coreProperties"))
        return Kind::Core;
    if (part.rootIs(kExtendedNs, "Properties") || part.rootIs(kExtendedStrictNs, "Properties"))
        return Kind::Extended;
    return Kind::Other;
}

std::string namespaceFor(const XmlPart& part, const Slot& slot)
{
    return slot.namespaceUri.empty() ? XmlPart::namespaceOf(part.root()) : std::string(slot.namespaceUri);
}

// An absent element is nullopt, distinct from an element whose text is empty.
std::optional<std::string> valueOf(const XmlPart& part, const Slot& slot)
{
    pugi::xml_node element = part.child(namespaceFor(part, slot), slot.name);
    if (!element)
        return std::nullopt;
    return decodeElementText(XmlPart::textOf(element));
}

void set(XmlPart& part, const Slot& slot, const std::string& text)
{
    // The element is found or appended; later elements with the same local name and namespace are
    // removed; its children are replaced by one text node.
    std::string ns = namespaceFor(part, slot);
    pugi::xml_node element = part.child(ns, slot.name);
    if (!element)
        element = part.appendChild(ns, slot.name, slot.prefix);
    for (pugi::xml_node next = element.next_sibling(); next;) {
        // Taken before removal, because a removed node no longer links to its sibling.
        pugi::xml_node after = next.next_sibling();
        if (next.type() == pugi::node_element && XmlPart::localName(next) == slot.name &&
            XmlPart::namespaceView(next) == ns)
            part.root().remove_child(next);
        next = after;
    }
    // Removes every child, including comments and nested elements, not only text.
    while (element.first_child())
        element.remove_child(element.first_child());
    if (!text.empty())
        element.append_child(pugi::node_pcdata).set_value(text.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::optional<XmlPart> part;
    try {
        // The part name is the same for both kinds; only the root element decides the slots.
        part.emplace("docProps/core.xml", std::string(reinterpret_cast<const char*>(data), size));
    } catch (const PartError&) {
        return 0;
    }
    const Kind kind = kindOf(*part);
    if (kind == Kind::Other)
        return 0;
    const std::vector<Slot>& slots = kind == Kind::Core ? kCoreSlots : kExtendedSlots;
    // Read before any edit, so unset slots can be compared with the original values.
    std::vector<std::optional<std::string>> before;
    for (const Slot& slot : slots)
        before.push_back(valueOf(*part, slot));

    // Values are encoded here and decoded by valueOf, so the check compares the slot's raw text.
    for (const Slot& slot : slots) {
        if (slot.value)
            set(*part, slot, encodeElementText(*slot.value));
    }
    std::string written;
    try {
        // A part refused when written was never written, so there is nothing to read back.
        written = part->serialize();
    } catch (const PartError&) {
        return 0; // a part that is not namespace-well-formed is not written
    }

    std::optional<XmlPart> again;
    try {
        again.emplace("docProps/core.xml", written);
    } catch (const PartError& error) {
        fail(std::string("the edited part cannot be read again: it ") + error.what());
    }
    // The edit must not change the root's name or namespace.
    if (kindOf(*again) != kind)
        fail("the edited part has another root element");
    for (std::size_t i = 0; i < slots.size(); ++i) {
        std::optional<std::string> found = valueOf(*again, slots[i]);
        // A set slot must read its own value; any other slot must read as before, and one that was
        // absent must stay absent.
        if (slots[i].value ? found != std::string(*slots[i].value) : found != before[i])
            fail("element " + std::string(slots[i].name) + " reads " +
                 (found ? quillset::fuzz::shown(*found) : "nothing") + " after the edit");
    }
    return 0;
}
