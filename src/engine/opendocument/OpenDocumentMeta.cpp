#include "engine/opendocument/OpenDocumentMeta.h"

#include "engine/AsciiCase.h"
#include "engine/EngineError.h"
#include "engine/ValueText.h"
#include "engine/package/XmlText.h"

#include <algorithm>

namespace quillset::engine::opendocument {

namespace {

// Where a built-in property lives: an element of office:meta, or a user-defined field.
struct MetaSlot {
    std::string_view namespaceUri; // empty: a meta:user-defined field named `field`
    std::string_view name;
    std::string_view prefix;
    std::string_view field;
};

MetaSlot slotOf(BuiltinProperty property)
{
    switch (property) {
    case BuiltinProperty::Title: return {kDcNs, "title", "dc", {}};
    case BuiltinProperty::Subject: return {kDcNs, "subject", "dc", {}};
    case BuiltinProperty::Comments: return {kDcNs, "description", "dc", {}};
    case BuiltinProperty::Author: return {kMetaNs, "initial-creator", "meta", {}};
    case BuiltinProperty::Keywords: return {kMetaNs, "keyword", "meta", {}};
    case BuiltinProperty::Manager: return {{}, {}, {}, kManagerField};
    case BuiltinProperty::Company: return {{}, {}, {}, kCompanyField};
    case BuiltinProperty::Category: return {{}, {}, {}, kCategoryField};
    case BuiltinProperty::LastModifiedBy: return {kDcNs, "creator", "dc", {}};
    case BuiltinProperty::Revision: return {kMetaNs, "editing-cycles", "meta", {}};
    case BuiltinProperty::Created: return {kMetaNs, "creation-date", "meta", {}};
    case BuiltinProperty::Modified: return {kDcNs, "date", "dc", {}};
    case BuiltinProperty::LastPrinted: return {kMetaNs, "print-date", "meta", {}};
    case BuiltinProperty::TotalEditingTime: return {kMetaNs, "editing-duration", "meta", {}};
    case BuiltinProperty::Template: return {kMetaNs, "template", "meta", {}};
    case BuiltinProperty::Application: return {kMetaNs, "generator", "meta", {}};
    case BuiltinProperty::PrintedBy: return {kMetaNs, "printed-by", "meta", {}};
    case BuiltinProperty::Language: return {kDcNs, "language", "dc", {}};
    case BuiltinProperty::HyperlinkBase: return {{}, {}, {}, kHyperlinkBaseField};
    case BuiltinProperty::ContentStatus: return {{}, {}, {}, kContentStatusField};
    case BuiltinProperty::ContentType: return {{}, {}, {}, kContentTypeField};
    case BuiltinProperty::Identifier: return {{}, {}, {}, kIdentifierField};
    case BuiltinProperty::Version: return {{}, {}, {}, kVersionField};
    }
    return {kDcNs, "title", "dc", {}};
}

// The names of the fields that hold built-in properties.
constexpr std::string_view kReservedFields[] = {kManagerField,       kCompanyField,       kCategoryField,
                                                kPlainCategoryField, kHyperlinkBaseField, kContentStatusField,
                                                kContentTypeField,   kIdentifierField,    kVersionField};

// The namespace a prefix is bound to at node; an unprefixed attribute has none.
std::string_view uriOfPrefix(pugi::xml_node node, std::string_view prefix)
{
    if (prefix.empty())
        return {};
    std::string attribute = "xmlns:" + std::string(prefix);
    for (; node && node.type() == pugi::node_element; node = node.parent()) {
        if (pugi::xml_attribute declaration = node.attribute(attribute.c_str()))
            return declaration.value();
    }
    return {};
}

// A prefix bound to namespaceUri at node, if any.
std::optional<std::string> prefixFor(pugi::xml_node node, std::string_view namespaceUri)
{
    for (; node && node.type() == pugi::node_element; node = node.parent()) {
        for (pugi::xml_attribute attribute : node.attributes()) {
            std::string_view name = attribute.name();
            if (name.starts_with("xmlns:") && attribute.value() == namespaceUri &&
                uriOfPrefix(node, name.substr(6)) == namespaceUri)
                return std::string(name.substr(6));
        }
    }
    return std::nullopt;
}

// The attribute of element in namespaceUri with this local name; empty when absent.
pugi::xml_attribute attributeOf(pugi::xml_node element, std::string_view namespaceUri, std::string_view name)
{
    return XmlPart::attributeIn(element, namespaceUri, name);
}

// The office:meta element; empty when the part has none.
pugi::xml_node metaElement(const XmlPart& xml)
{
    return xml.child(kOfficeNs, "meta");
}

bool isUserDefined(const XmlPart& xml, pugi::xml_node node)
{
    return node.type() == pugi::node_element && xml.is(node, kMetaNs, "user-defined");
}

// The field's name as readers see it: a stored name that is not UTF-8 is read as the engine reads texts,
// so that what is listed can be set again.
std::string fieldName(pugi::xml_node field)
{
    return decodeOpenDocumentText(attributeOf(field, kMetaNs, "name").value());
}

std::string typeOf(pugi::xml_node field)
{
    std::string_view type = attributeOf(field, kMetaNs, "value-type").value();
    if (type.empty() || type == "string")
        return "text";
    if (type == "float" || type == "percentage" || type == "currency")
        return "number";
    if (type == "boolean" || type == "date")
        return std::string(type);
    return "other";
}

// The first user-defined field of this name (matched without regard to ASCII case); empty when none.
pugi::xml_node fieldNamed(const XmlPart& xml, pugi::xml_node meta, std::string_view name)
{
    for (pugi::xml_node node : meta.children()) {
        if (isUserDefined(xml, node) && equalIgnoringAsciiCase(fieldName(node), name))
            return node;
    }
    return {};
}

// Category's field: the converter's name, or else a plain "Category".
pugi::xml_node categoryField(const XmlPart& xml, pugi::xml_node meta)
{
    pugi::xml_node field = fieldNamed(xml, meta, kCategoryField);
    return field ? field : fieldNamed(xml, meta, kPlainCategoryField);
}

// A template is named by its link; an editing time is shown in the engine's one form where it is one.
std::string elementValue(pugi::xml_node element, BuiltinProperty property)
{
    if (property == BuiltinProperty::Template)
        return decodeOpenDocumentText(XmlPart::attributeIn(element, kXlinkNs, "href").value());
    std::string text = decodeOpenDocumentText(XmlPart::textOf(element));
    if (property == BuiltinProperty::TotalEditingTime)
        if (std::optional<Ticks> duration = durationOfText(text))
            return textOfDuration(*duration);
    return text;
}

// The property's value; nullopt when the part has no element or field for it.
std::optional<std::string> readBuiltin(const XmlPart& xml, pugi::xml_node meta, BuiltinProperty property)
{
    MetaSlot slot = slotOf(property);
    if (!slot.field.empty()) {
        pugi::xml_node field =
            property == BuiltinProperty::Category ? categoryField(xml, meta) : fieldNamed(xml, meta, slot.field);
        if (!field)
            return std::nullopt;
        return decodeOpenDocumentText(XmlPart::textOf(field));
    }
    std::optional<std::string> joined;
    for (pugi::xml_node node : meta.children()) {
        if (node.type() != pugi::node_element || !xml.is(node, slot.namespaceUri, slot.name))
            continue;
        if (property != BuiltinProperty::Keywords)
            return elementValue(node, property);
        joined = (joined ? *joined + "; " : "") + decodeOpenDocumentText(XmlPart::textOf(node));
    }
    return joined;
}

} // namespace

bool isReservedField(std::string_view name)
{
    return std::ranges::any_of(kReservedFields,
                               [&](std::string_view reserved) { return equalIgnoringAsciiCase(name, reserved); });
}

std::string newMetaPart(const std::string& version)
{
    std::string versionAttribute;
    for (char c : version) {
        if (!((c >= '0' && c <= '9') || c == '.'))
            return newMetaPart("");
    }
    if (!version.empty())
        versionAttribute = " office:version=\"" + version + "\"";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document-meta xmlns:office=\"" +
           std::string(kOfficeNs) + "\" xmlns:meta=\"" + std::string(kMetaNs) + "\" xmlns:dc=\"" + std::string(kDcNs) +
           "\"" + versionAttribute + "><office:meta/></office:document-meta>";
}

bool readMeta(const XmlPart& xml, MetaValues& values)
{
    if (!xml.rootIs(kOfficeNs, "document-meta"))
        return false;
    pugi::xml_node meta = metaElement(xml);
    if (!meta)
        return true;
    for (BuiltinProperty property : kEveryProperty) {
        std::optional<std::string> value = readBuiltin(xml, meta, property);
        values.builtin[std::size_t(property)] = value.value_or("");
        values.present[std::size_t(property)] = value.has_value();
    }
    for (pugi::xml_node node : meta.children()) {
        if (!isUserDefined(xml, node))
            continue;
        std::string name = fieldName(node);
        if (name.empty() || isReservedField(name))
            continue;
        values.custom.push_back({name, typeOf(node), decodeOpenDocumentText(XmlPart::textOf(node))});
    }
    return true;
}

FormatRules editRules()
{
    FormatRules rules;
    rules.holds = [](BuiltinProperty) { return true; };
    rules.text = [](std::string_view text) {
        try {
            encodeOpenDocumentText(std::string(text));
        } catch (const EngineError& error) {
            return error.description();
        }
        return std::string();
    };
    rules.customName = [](std::string_view name) {
        return std::string(isReservedField(name) ? "the name holds a built-in property in this format" : "");
    };
    rules.value = [](BuiltinProperty property, std::string_view text) {
        // Digits only: the element is a non-negative integer, which "4.0" or "1e5" are not as written.
        bool whole = text.find_first_not_of("0123456789") == std::string_view::npos;
        return std::string(property == BuiltinProperty::Revision && !whole
                               ? "the format counts revisions as a whole number (editing cycles)"
                               : "");
    };
    return rules;
}

namespace {

// An element in namespaceUri, its prefix bound where meta is or declared on the element itself.
pugi::xml_node newElement(pugi::xml_node meta, pugi::xml_node before, std::string_view namespaceUri,
                          std::string_view name, std::string_view preferredPrefix)
{
    std::optional<std::string> prefix = prefixFor(meta, namespaceUri);
    std::string qualified = (prefix ? *prefix : std::string(preferredPrefix)) + ":" + std::string(name);
    pugi::xml_node element =
        before ? meta.insert_child_before(qualified.c_str(), before) : meta.append_child(qualified.c_str());
    if (!prefix)
        element.append_attribute(("xmlns:" + std::string(preferredPrefix)).c_str())
            .set_value(std::string(namespaceUri).c_str());
    return element;
}

void setText(pugi::xml_node element, const std::string& text)
{
    XmlPart::removeChildren(element);
    if (!text.empty())
        element.append_child(pugi::node_pcdata).set_value(encodeOpenDocumentText(text).c_str());
}

// A template's link; a new element also gets the link's type and actuation, which the format requires.
void setLink(XmlPart& xml, pugi::xml_node element, const std::string& target, bool made)
{
    if (made) {
        element.append_attribute(xml.attributeName(element, kXlinkNs, "type", "xlink").c_str()).set_value("simple");
        element.append_attribute(xml.attributeName(element, kXlinkNs, "actuate", "xlink").c_str())
            .set_value("onRequest");
    }
    pugi::xml_attribute href = XmlPart::attributeIn(element, kXlinkNs, "href");
    if (!href)
        href = element.append_attribute(xml.attributeName(element, kXlinkNs, "href", "xlink").c_str());
    href.set_value(encodeOpenDocumentText(target).c_str());
}

// A user-defined field holding text: its type set to string, its name kept.
void setField(XmlPart& xml, pugi::xml_node meta, pugi::xml_node field, std::string_view name, const std::string& text)
{
    if (!field) {
        field = newElement(meta, {}, kMetaNs, "user-defined", "meta");
        field.append_attribute(xml.attributeName(field, kMetaNs, "name", "meta").c_str())
            .set_value(encodeOpenDocumentText(name).c_str());
    }
    pugi::xml_attribute type = attributeOf(field, kMetaNs, "value-type");
    if (!type)
        type = field.append_attribute(xml.attributeName(field, kMetaNs, "value-type", "meta").c_str());
    type.set_value("string");
    setText(field, text);
}

// Every element of the slot after the first is removed; the first gets the text (keywords: one element
// with the whole text, none for an empty one; a template: its link, its other attributes kept). No text
// removes them all.
void setElement(XmlPart& xml, pugi::xml_node meta, BuiltinProperty property, const std::optional<std::string>& text)
{
    MetaSlot slot = slotOf(property);
    pugi::xml_node first;
    for (pugi::xml_node node = meta.first_child(); node;) {
        pugi::xml_node next = node.next_sibling();
        if (node.type() == pugi::node_element && xml.is(node, slot.namespaceUri, slot.name)) {
            if (!first)
                first = node;
            else
                XmlPart::remove(node);
        }
        node = next;
    }
    if (!text || (property == BuiltinProperty::Keywords && text->empty())) {
        if (first)
            XmlPart::remove(first);
        return;
    }
    bool made = !first;
    if (made)
        first = newElement(meta, {}, slot.namespaceUri, slot.name, slot.prefix);
    if (property == BuiltinProperty::Template)
        setLink(xml, first, *text, made);
    else
        setText(first, *text);
}

void editBuiltin(XmlPart& xml, pugi::xml_node meta, BuiltinProperty property, const std::optional<std::string>& text)
{
    MetaSlot slot = slotOf(property);
    if (slot.field.empty()) {
        setElement(xml, meta, property, text);
        return;
    }
    pugi::xml_node field =
        property == BuiltinProperty::Category ? categoryField(xml, meta) : fieldNamed(xml, meta, slot.field);
    if (!text) {
        for (; field; field = property == BuiltinProperty::Category ? categoryField(xml, meta)
                                                                    : fieldNamed(xml, meta, slot.field))
            XmlPart::remove(field);
        return;
    }
    setField(xml, meta, field, slot.field, *text);
}

// The edits in one walk over the fields that readMeta lists as custom properties: a field set keeps its
// place and name (a typed one its value type too, its value written as the type reads), one removed (or a later one of
// a name set) goes, and a new name is appended. The fields of built-in properties are not among them, so removing such
// a name leaves them.
void editCustom(XmlPart& xml, pugi::xml_node meta, const std::vector<CustomEdit>& edits)
{
    std::vector<pugi::xml_node> fields;
    std::vector<std::string> names;
    for (pugi::xml_node node : meta.children()) {
        if (!isUserDefined(xml, node))
            continue;
        std::string name = fieldName(node);
        if (name.empty() || isReservedField(name))
            continue;
        fields.push_back(node);
        names.push_back(std::move(name));
    }
    const CustomEditOutcome outcome = planCustomEdits(std::vector<std::string_view>(names.begin(), names.end()), edits);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!outcome.listed[i].kept)
            XmlPart::remove(fields[i]);
        else if (outcome.listed[i].text && outcome.listed[i].type != "text")
            setText(fields[i], *outcome.listed[i].text);
        else if (outcome.listed[i].text)
            setField(xml, meta, fields[i], names[i], *outcome.listed[i].text);
    }
    for (const CustomEdit& edit : outcome.added)
        setField(xml, meta, {}, edit.name, *edit.text);
}

} // namespace

void editMeta(XmlPart& xml, const BuiltinChanges& builtin, const std::vector<CustomEdit>& custom)
{
    pugi::xml_node meta = metaElement(xml);
    if (!meta)
        meta = xml.appendChild(kOfficeNs, "meta", "office");
    for (BuiltinProperty property : kEveryProperty) {
        if (const auto& change = builtin[std::size_t(property)])
            editBuiltin(xml, meta, property, *change);
    }
    if (!custom.empty())
        editCustom(xml, meta, custom);
}

} // namespace quillset::engine::opendocument
