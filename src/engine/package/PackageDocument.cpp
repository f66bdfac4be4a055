// Property-part editing of an Office Open XML workbook: the values set go into the core and extended
// properties parts (made where the package lacks them), and the save copies every other entry as it is.
#include "engine/package/PackageDocument.h"

#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"
#include "engine/common/PendingEdits.h"
#include "engine/common/Signatures.h"
#include "engine/package/PackageParts.h"
#include "engine/package/XmlPart.h"
#include "engine/package/XmlText.h"
#include "engine/package/ZipReader.h"
#include "engine/package/ZipRewrite.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace quillset::engine {

namespace {

using namespace package;

constexpr std::string_view kNewCorePart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
    "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"/>";
constexpr std::string_view kNewExtendedPart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"/>";
constexpr std::string_view kNewExtendedStrictPart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Properties xmlns=\"http://purl.oclc.org/ooxml/officeDocument/extendedProperties\" "
    "xmlns:vt=\"http://purl.oclc.org/ooxml/officeDocument/docPropsVTypes\"/>";
constexpr std::string_view kNewCustomPart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"/>";
constexpr std::string_view kNewCustomStrictPart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Properties xmlns=\"http://purl.oclc.org/ooxml/officeDocument/customProperties\" "
    "xmlns:vt=\"http://purl.oclc.org/ooxml/officeDocument/docPropsVTypes\"/>";
// The format identifier every user-defined property carries.
constexpr const char* kUserDefinedFormatId = "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}";

// Where a value set goes: the element of its slot, made where missing, its text replaced, and any
// later element of that name removed (a later duplicate would contradict the new value). No text removes
// every element of the slot. A date carries the type readers expect of it.
void setElement(XmlPart& xml, const Slot& slot, const std::optional<std::string>& text)
{
    std::string ns = slot.namespaceUri.empty() ? xml.namespaceOf(xml.root()) : std::string(slot.namespaceUri);
    pugi::xml_node element = xml.child(ns, slot.name);
    if (!text) {
        for (; element; element = xml.child(ns, slot.name))
            XmlPart::remove(element);
        return;
    }
    if (!element)
        element = xml.appendChild(ns, slot.name, slot.prefix);
    for (pugi::xml_node next = element.next_sibling(); next;) {
        pugi::xml_node after = next.next_sibling();
        if (xml.is(next, ns, slot.name))
            XmlPart::remove(next);
        next = after;
    }
    XmlPart::removeChildren(element);
    if (!text->empty())
        element.append_child(pugi::node_pcdata).set_value(text->c_str());
    if (ns == kDctermsNs) {
        std::string_view qualified = element.name();
        std::size_t colon = qualified.find(':');
        std::string prefix = colon == std::string_view::npos ? "" : std::string(qualified.substr(0, colon + 1));
        pugi::xml_attribute type = XmlPart::attributeIn(element, kXsiNs, "type");
        if (!type)
            type = element.append_attribute(xml.attributeName(element, kXsiNs, "type", "xsi").c_str());
        type.set_value((prefix + "W3CDTF").c_str());
    }
}

// What packages refuse at set beyond the common rules: a property neither part has a place for, and an
// editing time TotalTime cannot hold.
FormatRules packageRules()
{
    FormatRules rules;
    rules.holds = [](BuiltinProperty property) { return slotOf(property).has_value(); };
    rules.value = [](BuiltinProperty property, std::string_view text) {
        std::string why;
        storedText(property, std::string(text), &why);
        return why;
    };
    return rules;
}

// The property elements of a custom part, in order, with their names.
std::vector<std::pair<pugi::xml_node, std::string>> customElements(const XmlPart& xml)
{
    std::vector<std::pair<pugi::xml_node, std::string>> found;
    std::string_view ns = xml.uriOf(xml.root());
    for (pugi::xml_node element : xml.root().children()) {
        if (xml.is(element, ns, "property") && element.attribute("name"))
            found.emplace_back(element, decodeElementText(element.attribute("name").value()));
    }
    return found;
}

// Pids for new properties: above every pid in use (2 and up: 0 and 1 are reserved); the lowest free
// ones when that would leave the range of a signed 32-bit integer.
class FreshPids {
public:
    explicit FreshPids(const XmlPart& xml)
    {
        for (pugi::xml_node element : xml.root().children()) {
            const char* text = element.attribute("pid").value();
            char* end = nullptr;
            long long pid = std::strtoll(text, &end, 10);
            // A pid is a 32-bit integer; anything else names no pid a new one could clash with.
            if (end != text && *end == '\0' && pid >= 0 && pid <= kLargest)
                used_.insert(pid);
        }
        above_ = std::max(used_.empty() ? 1 : *used_.rbegin(), 1LL) + 1;
    }

    long long next()
    {
        if (above_ <= kLargest)
            return above_++;
        while (used_.contains(free_))
            ++free_;
        used_.insert(free_);
        return free_;
    }

private:
    static constexpr long long kLargest = 2147483647LL;
    std::set<long long> used_;
    long long above_ = 2;
    long long free_ = 2;
};

// A text property as a custom part holds it: a vt:lpwstr as its one child, through the _xHHHH_ escape.
void setCustomText(XmlPart& xml, pugi::xml_node property, const std::string& text)
{
    XmlPart::removeChildren(property);
    pugi::xml_node value = xml.appendElement(property, PackageParts::valueNamespace(xml), "lpwstr", "vt");
    std::string escaped = encodeElementText(text);
    if (!escaped.empty())
        value.append_child(pugi::node_pcdata).set_value(escaped.c_str());
}

// The value element of a property element: its first child element.
pugi::xml_node valueElement(pugi::xml_node property)
{
    pugi::xml_node value = property.first_child();
    while (value && value.type() != pugi::node_element)
        value = value.next_sibling();
    return value;
}

// A typed value kept in its own element (vt:i4, vt:bool...), written in that element's lexical form;
// gives why the element cannot hold it, "" once written.
std::string setCustomTyped(pugi::xml_node property, std::string_view type, std::string value)
{
    pugi::xml_node element = valueElement(property);
    std::string refusal = PackageParts::storedForm(element ? XmlPart::localName(element) : "", type, value);
    if (!refusal.empty())
        return refusal;
    XmlPart::removeChildren(element);
    element.append_child(pugi::node_pcdata).set_value(value.c_str());
    return "";
}

// The edits in one walk over the part: an element set keeps its place, name and pid (a typed one its value
// element too), one removed (or a later one of a name set) goes, and a new name is appended with the next
// pid. Names go through the _xHHHH_ escape. Gives why a typed value cannot be written, "" when all are.
std::string applyToPart(XmlPart& xml, const std::vector<CustomEdit>& edits)
{
    const std::vector<std::pair<pugi::xml_node, std::string>> elements = customElements(xml);
    std::vector<std::string_view> names;
    names.reserve(elements.size());
    for (const auto& element : elements)
        names.push_back(element.second);
    const CustomEditOutcome outcome = planCustomEdits(names, edits);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (!outcome.listed[i].kept)
            XmlPart::remove(elements[i].first);
        else if (outcome.listed[i].text && outcome.listed[i].type != "text") {
            std::string refusal = setCustomTyped(elements[i].first, outcome.listed[i].type, *outcome.listed[i].text);
            if (!refusal.empty())
                return "the custom property \"" + elements[i].second + "\": " + refusal;
        } else if (outcome.listed[i].text)
            setCustomText(xml, elements[i].first, *outcome.listed[i].text);
    }
    FreshPids pids(xml);
    for (const CustomEdit& edit : outcome.added) {
        std::string pid = std::to_string(pids.next());
        std::string name = encodeElementText(edit.name);
        pugi::xml_node property = xml.appendChild(xml.uriOf(xml.root()), "property", "op");
        property.append_attribute("fmtid").set_value(kUserDefinedFormatId);
        property.append_attribute("pid").set_value(pid.c_str());
        property.append_attribute("name").set_value(name.c_str());
        setCustomText(xml, property, *edit.text);
    }
    return "";
}

// The text to write for a property of a part (nullopt: remove its element), where it changes.
struct PartChange {
    bool change = false;
    std::optional<std::string> text;
};

// What a save writes: new data for existing entries, new entries, and the parts the package does not yet
// name by relationship (unrelated) or by content type (missing).
struct Edits : zip::Rewrite {
    PartList unrelated, missing;
};

class PackageDocument : public Document {
public:
    PackageDocument(std::string path, std::unique_ptr<zip::Reader> reader)
        : parts_(std::move(path), std::move(reader))
        , edits_(parts_.path(), packageRules())
    {
    }

    bool holds(BuiltinProperty property) const override { return edits_.holds(property); }

    std::string property(BuiltinProperty property) const override
    {
        if (!holds(property))
            return {};
        return edits_.builtinOver(property, parts_.current()[std::size_t(property)]);
    }

    void setProperty(BuiltinProperty property, const std::string& utf8Text) override
    {
        edits_.setBuiltin(property, utf8Text);
    }

    void unsetProperty(BuiltinProperty property) override { edits_.unsetBuiltin(property); }

    void saveAs(const std::string& targetPath, const SaveOptions& options) const override;
    bool changesSignedContent() const override;
    std::string formatName() const override;
    std::vector<CustomProperty> customProperties() const override;
    void setCustomProperty(const std::string& name, const std::string& utf8Text) override { edit({name, utf8Text}); }
    void removeCustomProperty(const std::string& name) override { edit({name, std::nullopt}); }
    void setCustomValue(const std::string& name, const std::string& utf8Text) override;
    void write(AtomicOutput& out, const std::string& targetPath) const;
    const std::string& path() const { return parts_.path(); }

private:
    void edit(CustomEdit change);
    std::string editedCustom(const PropertyPart& part, const std::vector<CustomProperty>& expected,
                             const std::string& targetPath) const;
    void addCustomEdits(Edits& edits, const std::string& targetPath) const;
    bool needsWriting(PartKind kind, const PropertyPart& part) const;
    std::string edited(PartKind kind, const PropertyPart& part, const std::string& targetPath) const;
    PartChange changeOf(BuiltinProperty property, const PropertyPart& part, const std::string& targetPath) const;
    std::string unreadValue(PartKind kind, const XmlPart& xml) const;
    Edits edits(const std::string& targetPath) const;
    bool signatureCovers(const Edits& edits) const;

    PackageParts parts_;
    PendingEdits edits_;
};

std::vector<CustomProperty> PackageDocument::customProperties() const
{
    if (!parts_.customError().empty())
        throw EngineError(ErrorKind::Damaged,
                          "Cannot read the custom properties of \"" + parts_.path() + "\": " + parts_.customError());
    return edits_.customOver(parts_.currentCustom());
}

void PackageDocument::edit(CustomEdit change)
{
    if (!parts_.customError().empty())
        throw EngineError(ErrorKind::Damaged, edits_.customFailure(change) + ": " + parts_.customError());
    edits_.editCustom(std::move(change));
}

void PackageDocument::setCustomValue(const std::string& name, const std::string& utf8Text)
{
    if (!parts_.customError().empty())
        throw EngineError(ErrorKind::Damaged, edits_.customFailure({name, utf8Text}) + ": " + parts_.customError());
    // The part readers take: the first that could be read, where the property's value element is.
    auto first = std::ranges::find_if(parts_.parts(Custom), [](const PropertyPart& part) { return part.entry >= 0; });
    auto storedForm = [&](std::string_view, std::string_view type, std::string& value) -> std::string {
        XmlPart xml(first->name, first->bytes, kMaxPropertyMarkup);
        for (const auto& [property, stored] : customElements(xml))
            if (sameCustomName(stored, name)) {
                pugi::xml_node element = valueElement(property);
                return PackageParts::storedForm(element ? XmlPart::localName(element) : "", type, value);
            }
        return std::string("the property is not listed");
    };
    edits_.editCustomKeepingType(name, utf8Text, parts_.currentCustom(), storedForm);
}

// Every custom part (readers take the first; the others follow, so that none contradicts it) that the
// changes alter, or a new one when there is none and something is set.
void PackageDocument::addCustomEdits(Edits& edits, const std::string& targetPath) const
{
    for (const PropertyPart& part : parts_.parts(Custom)) {
        std::vector<CustomProperty> expected = edits_.customOver(part.custom);
        if (expected == part.custom)
            continue;
        std::string bytes = editedCustom(part, expected, targetPath);
        if (part.entry >= 0)
            edits.replaced[part.entry] = std::move(bytes);
        else
            edits.added.emplace_back(part.name, std::move(bytes));
        if (!part.related)
            edits.unrelated.emplace_back(Custom, &part);
        if (part.entry < 0)
            edits.missing.emplace_back(Custom, &part);
    }
}

// The custom part's new bytes, checked by reading them back: the list must be the one expected.
std::string PackageDocument::editedCustom(const PropertyPart& part, const std::vector<CustomProperty>& expected,
                                          const std::string& targetPath) const
{
    std::string source = part.entry >= 0   ? part.bytes
                         : parts_.strict() ? std::string(kNewCustomStrictPart)
                                           : std::string(kNewCustomPart);
    XmlPart xml(part.name, source, kMaxPropertyMarkup);
    if (std::string refusal = applyToPart(xml, edits_.custom()); !refusal.empty())
        throw EngineError(ErrorKind::Unsupported, "Cannot save \"" + targetPath + "\": " + refusal);
    WrittenPart written{targetPath, std::string(partTitle(Custom)) + " \"" + part.name + "\"", kMaxPropertyPart,
                        "a property part may have"};
    return provedXml(xml, written, [&](const XmlPart& proved) {
        std::vector<CustomProperty> readBack;
        PackageParts::readCustom(proved, readBack);
        return readBack == expected ? std::string() : std::string("custom properties set");
    });
}

std::string PackageDocument::formatName() const
{
    switch (parts_.kind()) {
    case PackageKind::Workbook: return "Office Open XML workbook";
    case PackageKind::Document: return "Office Open XML document";
    case PackageKind::Presentation: return "Office Open XML presentation";
    }
    return "Office Open XML package";
}

void PackageDocument::saveAs(const std::string& targetPath, const SaveOptions& options) const
{
    zip::saveArchive(parts_.path(), targetPath, options, [&](AtomicOutput& out) { write(out, targetPath); });
}

// Whether a value set differs from what this part holds (for a part taken up: from what readers see), or
// one unset is there.
bool PackageDocument::needsWriting(PartKind kind, const PropertyPart& part) const
{
    for (BuiltinProperty property : kEveryProperty) {
        auto index = std::size_t(property);
        if (isIn(property, kind) &&
            (edits_.changesBuiltin(property, part.values[index]) || (edits_.unsets(property) && part.present[index])))
            return true;
    }
    return false;
}

// The part's new bytes, checked by reading them back as a later open will.
std::string PackageDocument::edited(PartKind kind, const PropertyPart& part, const std::string& targetPath) const
{
    std::unique_ptr<XmlPart> tree = std::move(part.tree);
    if (!tree) {
        std::string source = part.entry >= 0 ? part.bytes
                             : kind == Core  ? std::string(kNewCorePart)
                                             : std::string(parts_.strict() ? kNewExtendedStrictPart : kNewExtendedPart);
        tree = std::make_unique<XmlPart>(part.name, std::move(source), kMaxPropertyMarkup);
    }
    XmlPart& xml = *tree;
    for (BuiltinProperty property : kEveryProperty) {
        if (!isIn(property, kind))
            continue;
        PartChange change = changeOf(property, part, targetPath);
        if (change.change)
            setElement(xml, *slotOf(property), change.text);
    }
    WrittenPart written{targetPath, std::string(partTitle(kind)) + " \"" + part.name + "\"", kMaxPropertyPart,
                        "a property part may have"};
    return provedXml(xml, written, [&](const XmlPart& proved) { return unreadValue(kind, proved); });
}

PartChange PackageDocument::changeOf(BuiltinProperty property, const PropertyPart& part,
                                     const std::string& targetPath) const
{
    auto index = std::size_t(property);
    // A new part may come before the one readers took the values from: it starts with what they saw.
    const std::optional<std::string>& set = edits_.builtin(property);
    std::string value = set ? *set : part.entry < 0 ? parts_.current()[index] : "";
    if (part.entry < 0 ? value.empty()
                       : !set || (*set == part.values[index] && !part.adopted && !edits_.unsets(property)))
        return {};
    if (part.entry >= 0 && edits_.unsets(property))
        return {true, std::nullopt};
    std::string text;
    try {
        std::string why;
        std::optional<std::string> stored = storedText(property, value, &why);
        if (!stored)
            throw EngineError(ErrorKind::Unsupported, why);
        text = encodeElementText(*stored);
    } catch (const EngineError& error) {
        throw EngineError(error.kind(), "Cannot save \"" + targetPath + "\": " + std::string(nameOf(property)) + ": " +
                                            error.description());
    }
    return {true, text};
}

// The first value set that the part would not give back ("Title set"), or "".
std::string PackageDocument::unreadValue(PartKind kind, const XmlPart& xml) const
{
    Values readBack;
    Present present{};
    PackageParts::readValues(kind, xml, readBack, &present);
    for (BuiltinProperty property : kEveryProperty) {
        auto index = std::size_t(property);
        if (!isIn(property, kind) || !edits_.builtin(property))
            continue;
        if (readBack[index] != *edits_.builtin(property) || (edits_.unsets(property) && present[index]))
            return std::string(nameOf(property)) + (edits_.unsets(property) ? " removed" : " set");
    }
    return {};
}

Edits PackageDocument::edits(const std::string& targetPath) const
{
    Edits edits;
    for (PartKind kind : {Core, Extended}) {
        for (const PropertyPart& part : parts_.parts(kind)) {
            if (!needsWriting(kind, part))
                continue;
            std::string bytes = edited(kind, part, targetPath);
            if (part.entry >= 0)
                edits.replaced[part.entry] = std::move(bytes);
            else
                edits.added.emplace_back(part.name, std::move(bytes));
            if (!part.related)
                edits.unrelated.emplace_back(kind, &part);
            if (part.entry < 0)
                edits.missing.emplace_back(kind, &part);
        }
    }
    addCustomEdits(edits, targetPath);
    return edits;
}

void PackageDocument::write(AtomicOutput& out, const std::string& targetPath) const
{
    Edits changes = edits(targetPath);
    if (!changes.empty()) {
        parts_.registerParts(changes.unrelated, changes.missing, targetPath, changes.replaced);
        if (!breakingSignaturesAllowed() && signatureCovers(changes))
            throw signatures::refusal(parts_.path());
    }
    zip::rewrite(parts_.reader(), out, changes);
}

bool PackageDocument::changesSignedContent() const
{
    Edits changes = edits(parts_.path());
    if (changes.empty())
        return false;
    parts_.registerParts(changes.unrelated, changes.missing, parts_.path(), changes.replaced);
    return signatureCovers(changes);
}

// Whether a signature covers a part the save writes or a relationship it adds.
bool PackageDocument::signatureCovers(const Edits& edits) const
{
    const zip::Reader& reader = parts_.reader();
    // Most packages have no signature: then nothing is read again to work out what the save changes.
    const std::vector<const zip::Entry*> found = signatures::packageSignatures(reader, parts_.contentTypesBytes());
    if (found.empty())
        return false;
    signatures::PackageChanges changes;
    for (const auto& [index, bytes] : edits.replaced) {
        const zip::Entry& entry = reader.entries()[std::size_t(index)];
        changes.entries.insert(entry.name);
        if (partKey(entry.name).ends_with(".rels"))
            changes.relationships[entry.name] =
                signatures::changedRelationships(reader.read(entry, kMaxPackagePart), bytes);
    }
    for (const auto& [name, bytes] : edits.added)
        changes.entries.insert(name);
    return signatures::packageSignatureCovers(reader, found, changes);
}

} // namespace

void writePackage(const Document& package, AtomicOutput& out, const std::string& targetPath)
{
    const auto& document = dynamic_cast<const PackageDocument&>(package);
    zip::writeArchive(document.path(), targetPath, out, [&](AtomicOutput& to) { document.write(to, targetPath); });
}

std::unique_ptr<Document> openPackageDocument(const std::string& path)
{
    return openPackageDocument(path, -1);
}

std::unique_ptr<Document> openPackageDocument(const std::string& path, int fd)
{
    return openPackageDocument(path, PackageParts::openArchive(path, fd));
}

std::unique_ptr<Document> openPackageDocument(const std::string& path, std::unique_ptr<zip::Reader> reader)
{
    return std::make_unique<PackageDocument>(path, std::move(reader));
}

} // namespace quillset::engine
