// Property-part editing of an Office Open XML workbook: the values set go into the core and extended
// properties parts (made where the package lacks them), and the save copies every other entry as it is.
#include "engine/package/PackageWorkbook.h"

#include "engine/AtomicOutput.h"
#include "engine/CustomEdits.h"
#include "engine/EngineError.h"
#include "engine/common/Signatures.h"
#include "engine/package/PackageParts.h"
#include "engine/package/XmlPart.h"
#include "engine/package/XmlText.h"
#include "engine/package/ZipReader.h"
#include "engine/package/ZipWriter.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace quillset::engine {

namespace {

using namespace package;

// Starting bytes for a core properties part the package lacks: an empty cp:coreProperties root
// that declares the cp, dc, dcterms, dcmitype and xsi prefixes, which edited then fills with
// elements through setElement.
constexpr std::string_view kNewCorePart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
    "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"/>";
// Starting bytes for a missing extended properties part in the transitional namespaces; edited
// picks this one when parts_.strict() is false and the strict form below when it is true.
constexpr std::string_view kNewExtendedPart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"/>";
constexpr std::string_view kNewExtendedStrictPart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Properties xmlns=\"http://purl.oclc.org/ooxml/officeDocument/extendedProperties\" "
    "xmlns:vt=\"http://purl.oclc.org/ooxml/officeDocument/docPropsVTypes\"/>";
// Starting bytes for a missing custom properties part; editedCustom picks this one or the strict
// form below by parts_.strict(), and applyToPart then appends property elements in the root's
// namespace.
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

// The current local time in the MS-DOS form that zip entries carry. The time packs the hour in
// bits 11 to 15, the minute in bits 5 to 10 and the seconds halved in bits 0 to 4, so 14:30:47
// gives (14<<11)|(30<<5)|23 = 29655. The date packs years since 1980, the month and the day the
// same way. Years before 1980 are raised to 1980, because the form cannot hold them.
std::pair<std::uint16_t, std::uint16_t> dosNow()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int year = std::max(local.tm_year + 1900, 1980);
    // Seconds are halved because five bits hold only 0 to 29, so an odd second rounds down.
    auto time = std::uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    auto date = std::uint16_t(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    return {time, date};
}

// Where a value set goes: the element of its slot, made where missing, its text replaced, and any
// later element of that name removed (a later duplicate would contradict the new value).
void setElement(XmlPart& xml, const Slot& slot, const std::string& text)
{
    // An empty namespace in the slot means the part's own namespace, so the root's is taken. A
    // strict extended part and a transitional one each get elements in the namespace they already
    // use.
    std::string ns = slot.namespaceUri.empty() ? xml.namespaceOf(xml.root()) : std::string(slot.namespaceUri);
    pugi::xml_node element = xml.child(ns, slot.name);
    // The first matching element keeps its place; only a missing one is appended at the end, with
    // the slot's prefix.
    if (!element)
        element = xml.appendChild(ns, slot.name, slot.prefix);
    // The following sibling is saved before a possible removal, because a removed node could no
    // longer lead to the rest.
    for (pugi::xml_node next = element.next_sibling(); next;) {
        pugi::xml_node after = next.next_sibling();
        if (xml.is(next, ns, slot.name))
            XmlPart::remove(next);
        next = after;
    }
    // Old content goes before the new text goes in. An empty text leaves the element in place with
    // no content.
    XmlPart::removeChildren(element);
    if (!text.empty())
        element.append_child(pugi::node_pcdata).set_value(text.c_str());
}

// The property elements of a custom part, in order, with their names.
std::vector<std::pair<pugi::xml_node, std::string>> customElements(const XmlPart& xml)
{
    std::vector<std::pair<pugi::xml_node, std::string>> found;
    std::string_view ns = xml.uriOf(xml.root());
    // Only children of the root named property, in the root's own namespace and with a name
    // attribute, count. Each name is decoded from the _xHHHH_ escape, so the list matches names as
    // the engine shows them.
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
        // A child with no pid attribute gives an empty text, which strtoll leaves unparsed (end ==
        // text), so that child is skipped.
        for (pugi::xml_node element : xml.root().children()) {
            const char* text = element.attribute("pid").value();
            char* end = nullptr;
            long long pid = std::strtoll(text, &end, 10);
            // A pid is a 32-bit integer; anything else names no pid a new one could clash with.
            if (end != text && *end == '\0' && pid >= 0 && pid <= kLargest)
                used_.insert(pid);
        }
        // above_ is one past the largest pid in use but never below 2. Pids {2, 5, 9} give 10; no
        // pids, or only 0 and 1, give 2. A largest pid of kLargest gives kLargest + 1, which sends
        // next() to the gap search.
        above_ = std::max(used_.empty() ? 1 : *used_.rbegin(), 1LL) + 1;
    }

    long long next()
    {
        // While counting up stays in range, pids come in increasing order above every one in use.
        if (above_ <= kLargest)
            return above_++;
        // Once out of range, free_ climbs from 2 to the lowest pid not in used_. Inserting it
        // makes the next call step past it.
        while (used_.contains(free_))
            ++free_;
        used_.insert(free_);
        return free_;
    }

private:
    // The largest value of a signed 32-bit integer.
    static constexpr long long kLargest = 2147483647LL;
    std::set<long long> used_;
    long long above_ = 2;
    long long free_ = 2;
};

// A text property as a custom part holds it: a vt:lpwstr as its one child, through the _xHHHH_ escape.
void setCustomText(XmlPart& xml, pugi::xml_node property, const std::string& text)
{
    // Whatever the property held before, such as another vt type, is dropped, so it ends with one
    // lpwstr child in the namespace of the part's existing values.
    XmlPart::removeChildren(property);
    pugi::xml_node value = xml.appendElement(property, PackageParts::valueNamespace(xml), "lpwstr", "vt");
    std::string escaped = encodeElementText(text);
    if (!escaped.empty())
        value.append_child(pugi::node_pcdata).set_value(escaped.c_str());
}

// The edits in one walk over the part: an element set keeps its place, name and pid, one removed (or a
// later one of a name set) goes, and a new name is appended with the next pid. Names go through the
// _xHHHH_ escape.
void applyToPart(XmlPart& xml, const std::vector<CustomEdit>& edits)
{
    // The elements are collected before any change, so that outcome.listed, used here index by
    // index with elements, stays matched to them while some are removed.
    const std::vector<std::pair<pugi::xml_node, std::string>> elements = customElements(xml);
    std::vector<std::string_view> names;
    names.reserve(elements.size());
    for (const auto& element : elements)
        names.push_back(element.second);
    const CustomEditOutcome outcome = planCustomEdits(names, edits);
    // Each listed element is removed when not kept, or given the plan's new text when there is
    // one. Otherwise it is left as it is, keeping its fmtid and pid.
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (!outcome.listed[i].kept)
            XmlPart::remove(elements[i].first);
        else if (outcome.listed[i].text)
            setCustomText(xml, elements[i].first, *outcome.listed[i].text);
    }
    // FreshPids reads the pids after the removals, so the pid of a removed property can be given
    // to a new one.
    FreshPids pids(xml);
    for (const CustomEdit& edit : outcome.added) {
        std::string pid = std::to_string(pids.next());
        std::string name = encodeElementText(edit.name);
        // New properties go at the end of the root in the part's own namespace, with the op
        // prefix, the user-defined format identifier and the next fresh pid; the name is escaped
        // like the value.
        pugi::xml_node property = xml.appendChild(xml.uriOf(xml.root()), "property", "op");
        property.append_attribute("fmtid").set_value(kUserDefinedFormatId);
        property.append_attribute("pid").set_value(pid.c_str());
        property.append_attribute("name").set_value(name.c_str());
        setCustomText(xml, property, *edit.text);
    }
}

// What a save writes: new data for existing entries, new entries, and the parts the package does not yet
// name by relationship (unrelated) or by content type (missing).
struct Edits {
    // Keyed by zip entry index, so writeArchive finds each entry's replacement by its position in
    // the source archive; registerParts adds the package relationships and content types here as
    // well.
    std::map<int, std::string> replaced; // entry index to its new data
    // Part name to bytes for parts the archive does not hold yet, written after every existing
    // entry.
    std::vector<std::pair<std::string, std::string>> added;
    // Pointers into the lists of parts_, valid as long as this workbook lives.
    PartList unrelated, missing;
};

class PackageWorkbook : public Document {
public:
    // The package is read and checked during construction: one that PackageParts cannot open
    // throws, and no workbook is made.
    PackageWorkbook(std::string path, std::unique_ptr<zip::Reader> reader)
        : parts_(std::move(path), std::move(reader))
    {
    }

    // A value set since open wins over what readers find in the package, even when that value is
    // empty.
    std::string property(BuiltinProperty property) const override
    {
        auto index = std::size_t(property);
        return changed_[index] ? *changed_[index] : parts_.current()[index];
    }

    void setProperty(BuiltinProperty property, const std::string& utf8Text) override
    {
        // Only the encoding is checked here; whether a part can hold the text is found out at
        // save, by edited and checkEdited.
        if (!isValidUtf8(utf8Text))
            throw EngineError(ErrorKind::Unsupported, "Cannot set " + std::string(nameOf(property)) + " of \"" +
                                                          parts_.path() + "\": the text is not valid UTF-8");
        changed_[std::size_t(property)] = utf8Text;
    }

    void saveAs(const std::string& targetPath, const SaveOptions& options) const override;
    bool changesSignedContent() const override;
    std::string formatName() const override;
    std::vector<CustomProperty> customProperties() const override;
    void setCustomProperty(const std::string& name, const std::string& utf8Text) override { edit({name, utf8Text}); }
    void removeCustomProperty(const std::string& name) override { edit({name, std::nullopt}); }

private:
    void edit(CustomEdit change);
    std::string editedCustom(const PropertyPart& part, const std::vector<CustomProperty>& expected,
                             const std::string& targetPath) const;
    void addCustomEdits(Edits& edits, const std::string& targetPath) const;
    [[noreturn]] static void refuseSave(const std::string& targetPath, const std::string& what,
                                        const std::string& reason);
    static void checkSize(const std::string& bytes, const std::string& targetPath, const std::string& what);
    bool needsWriting(PartKind kind, const PropertyPart& part) const;
    std::string edited(PartKind kind, const PropertyPart& part, const std::string& targetPath) const;
    void checkEdited(PartKind kind, const PropertyPart& part, const std::string& bytes,
                     const std::string& targetPath) const;
    Edits edits(const std::string& targetPath) const;
    void write(AtomicOutput& out, const std::string& targetPath) const;
    void writeArchive(AtomicOutput& out, const Edits& edits) const;
    bool signatureCovers(const Edits& edits) const;

    PackageParts parts_;
    // By property index: the values set since open, nullopt for those left alone. A later set
    // replaces an earlier one.
    std::array<std::optional<std::string>, 8> changed_;
    // Custom edits in the order they were made. Each save applies the whole list to the bytes read
    // at open, so saving consumes nothing here.
    std::vector<CustomEdit> customEdits_;
};

// Throws Damaged when the first custom part could not be read at open. Otherwise the queued edits
// are laid over what readers find, in order.
std::vector<CustomProperty> PackageWorkbook::customProperties() const
{
    if (!parts_.customError().empty())
        throw EngineError(ErrorKind::Damaged,
                          "Cannot read the custom properties of \"" + parts_.path() + "\": " + parts_.customError());
    return withCustomEdits(parts_.currentCustom(), customEdits_);
}

void PackageWorkbook::edit(CustomEdit change)
{
    // The change itself is checked first. Then an unreadable custom part refuses every change,
    // since a save could not edit it.
    checkCustomEdit(parts_.path(), change);
    if (!parts_.customError().empty())
        throw EngineError(ErrorKind::Damaged, "Cannot " + std::string(change.text ? "set" : "remove") +
                                                  " the custom property \"" + change.name + "\" of \"" + parts_.path() +
                                                  "\": " + parts_.customError());
    customEdits_.push_back(std::move(change));
}

// Always throws Unsupported, with a message of the form: Cannot save "target": the new <part title
// and name> <reason>.
void PackageWorkbook::refuseSave(const std::string& targetPath, const std::string& what, const std::string& reason)
{
    throw EngineError(ErrorKind::Unsupported, "Cannot save \"" + targetPath + "\": the new " + what + " " + reason);
}

void PackageWorkbook::checkSize(const std::string& bytes, const std::string& targetPath, const std::string& what)
{
    // A part larger than kMaxPropertyPart is refused rather than written.
    if (bytes.size() > kMaxPropertyPart)
        refuseSave(targetPath, what,
                   "would be " + std::to_string(bytes.size()) + " bytes, more than the " +
                       std::to_string(kMaxPropertyPart) + " a property part may have");
}

// Every custom part (readers take the first; the others follow, so that none contradicts it) that the
// changes alter, or a new one when there is none and something is set.
void PackageWorkbook::addCustomEdits(Edits& edits, const std::string& targetPath) const
{
    // Each part is compared with itself after the edits, not with what readers see. Setting a
    // property to the value a part already holds leaves that part untouched. A part with no entry
    // is added as a new entry and also listed as lacking a content type.
    for (const PropertyPart& part : parts_.parts(Custom)) {
        std::vector<CustomProperty> expected = withCustomEdits(part.custom, customEdits_);
        if (expected == part.custom)
            continue;
        std::string bytes = editedCustom(part, expected, targetPath);
        if (part.entry >= 0)
            edits.replaced[part.entry] = std::move(bytes);
        else
            edits.added.emplace_back(part.name, std::move(bytes));
        // A part that no relationship names is listed so that registerParts adds a package
        // relationship for it.
        if (!part.related)
            edits.unrelated.emplace_back(Custom, &part);
        if (part.entry < 0)
            edits.missing.emplace_back(Custom, &part);
    }
}

// The custom part's new bytes, checked by reading them back: the list must be the one expected.
std::string PackageWorkbook::editedCustom(const PropertyPart& part, const std::vector<CustomProperty>& expected,
                                          const std::string& targetPath) const
{
    // An existing part is edited from its bytes as read at open; a part to be made starts from the
    // empty form that matches the package's strictness.
    std::string source = part.entry >= 0   ? part.bytes
                         : parts_.strict() ? std::string(kNewCustomStrictPart)
                                           : std::string(kNewCustomPart);
    XmlPart xml(part.name, source, kMaxPropertyMarkup);
    // All queued edits are applied here, while expected came from withCustomEdits over
    // part.custom. The read-back comparison below catches any difference between the two.
    applyToPart(xml, customEdits_);
    std::string bytes = xml.serialize();
    std::string what = std::string(partTitle(Custom)) + " \"" + part.name + "\"";
    checkSize(bytes, targetPath, what);
    std::vector<CustomProperty> readBack;
    try {
        // The read-back uses the same reading as an open, so the check matches what a later open
        // of the saved file would find.
        PackageParts::readCustom(XmlPart(part.name, bytes, kMaxPropertyMarkup), readBack);
    } catch (const PartError& error) {
        refuseSave(targetPath, what, std::string("could not be read back: it ") + error.what());
    }
    if (readBack != expected)
        refuseSave(targetPath, what, "would not give back the custom properties set");
    return bytes;
}

std::string PackageWorkbook::formatName() const
{
    // Named after the kind of main part found at open. The return after the switch covers a value
    // outside the enum.
    switch (parts_.kind()) {
    case PackageKind::Workbook: return "Office Open XML workbook";
    case PackageKind::Document: return "Office Open XML document";
    case PackageKind::Presentation: return "Office Open XML presentation";
    }
    return "Office Open XML package";
}

void PackageWorkbook::saveAs(const std::string& targetPath, const SaveOptions& options) const
{
    const std::string& source = parts_.path();
    // The output is prepared against the source path with the given options. commit runs only when
    // write has returned, so any exception leaves the output uncommitted.
    AtomicOutput out(targetPath, source, options);
    try {
        write(out, targetPath);
    } catch (const zip::ZipError& error) {
        throw EngineError(ErrorKind::Damaged, "Cannot save \"" + targetPath + "\": the source \"" + source +
                                                  "\" cannot be read (" + error.what() + ")");
    } catch (const PartError& error) {
        throw EngineError(ErrorKind::Damaged, "Cannot save \"" + targetPath + "\": a part " + error.what());
    }
    out.commit();
}

// Whether a value set differs from what this part holds (for a part taken up: from what readers see).
bool PackageWorkbook::needsWriting(PartKind kind, const PropertyPart& part) const
{
    // Only properties whose slot lies in this kind of part count. For example, a part holding
    // Title "A" with Title set to "A" needs no writing, but set to "B" it does.
    for (BuiltinProperty property : kBuiltinProperties) {
        auto index = std::size_t(property);
        if (slotOf(property).part == kind && changed_[index] && *changed_[index] != part.values[index])
            return true;
    }
    return false;
}

// The part's new bytes, checked by reading them back as a later open will.
std::string PackageWorkbook::edited(PartKind kind, const PropertyPart& part, const std::string& targetPath) const
{
    // An existing part is edited from its bytes; one to be made starts from the core form, or from
    // the extended form matching the package's strictness.
    std::string source = part.entry >= 0 ? part.bytes
                         : kind == Core  ? std::string(kNewCorePart)
                                         : std::string(parts_.strict() ? kNewExtendedStrictPart : kNewExtendedPart);
    XmlPart xml(part.name, source, kMaxPropertyMarkup);
    for (BuiltinProperty property : kBuiltinProperties) {
        Slot slot = slotOf(property);
        auto index = std::size_t(property);
        if (slot.part != kind)
            continue;
        // A new part may come before the one readers took the values from: it starts with what they saw.
        std::string value = changed_[index] ? *changed_[index] : part.entry < 0 ? parts_.current()[index] : "";
        // A new part writes every non-empty value, set or seen by readers. An existing part writes
        // only set values, and skips one equal to its own value unless the part was adopted. For
        // example, a part holding Creator "B" skips Creator set to "B" but writes "C".
        if (part.entry < 0 ? value.empty()
                           : !changed_[index] || (*changed_[index] == part.values[index] && !part.adopted))
            continue;
        std::string text;
        try {
            // Escaping may refuse a value. Its error is raised again with the target and the
            // property name in front, keeping its kind.
            text = encodeElementText(value);
        } catch (const EngineError& error) {
            throw EngineError(error.kind(), "Cannot save \"" + targetPath + "\": " + std::string(nameOf(property)) +
                                                ": " + error.description());
        }
        setElement(xml, slot, text);
    }
    std::string bytes = xml.serialize();
    checkEdited(kind, part, bytes, targetPath);
    return bytes;
}

void PackageWorkbook::checkEdited(PartKind kind, const PropertyPart& part, const std::string& bytes,
                                  const std::string& targetPath) const
{
    std::string what = std::string(partTitle(kind)) + " \"" + part.name + "\"";
    checkSize(bytes, targetPath, what);
    Values readBack;
    try {
        // The serialized bytes are parsed again as an open would parse them. Every value set for
        // this kind must come back equal, so a form that would read differently stops the save
        // before anything is written.
        PackageParts::readValues(kind, XmlPart(part.name, bytes, kMaxPropertyMarkup), readBack);
    } catch (const PartError& error) {
        refuseSave(targetPath, what, std::string("could not be read back: it ") + error.what());
    }
    for (BuiltinProperty property : kBuiltinProperties) {
        auto index = std::size_t(property);
        if (slotOf(property).part == kind && changed_[index] && readBack[index] != *changed_[index])
            refuseSave(targetPath, what, "would not give back the " + std::string(nameOf(property)) + " set");
    }
}

Edits PackageWorkbook::edits(const std::string& targetPath) const
{
    Edits edits;
    // Core first, then Extended, and every part of each kind, so a later duplicate part does not
    // contradict the first. Custom parts follow, and new parts are added in this same order.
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

void PackageWorkbook::write(AtomicOutput& out, const std::string& targetPath) const
{
    Edits changes = edits(targetPath);
    // With nothing to change, the source archive is copied whole: no relationships or content
    // types are touched, and no signature check is needed.
    if (changes.replaced.empty() && changes.added.empty()) {
        parts_.reader().copyAll(out);
        return;
    }
    // Registration comes before the signature check, because the relationships and content types
    // it rewrites count as changes a signature may cover.
    parts_.registerParts(changes.unrelated, changes.missing, targetPath, changes.replaced);
    // The refusal is thrown before writeArchive, so nothing is written to out.
    if (!breakingSignaturesAllowed() && signatureCovers(changes))
        throw signatures::refusal(parts_.path());
    writeArchive(out, changes);
}

bool PackageWorkbook::changesSignedContent() const
{
    // Works out the same edits a save would, naming the source path in any error. A value that a
    // save would refuse throws here too.
    Edits changes = edits(parts_.path());
    if (changes.replaced.empty() && changes.added.empty())
        return false;
    parts_.registerParts(changes.unrelated, changes.missing, parts_.path(), changes.replaced);
    return signatureCovers(changes);
}

// Whether a signature covers a part the save writes or a relationship it adds.
bool PackageWorkbook::signatureCovers(const Edits& edits) const
{
    const zip::Reader& reader = parts_.reader();
    // Most packages have no signature: then nothing is read again to work out what the save changes.
    const std::vector<const zip::Entry*> found = signatures::packageSignatures(reader, parts_.contentTypesBytes());
    if (found.empty())
        return false;
    signatures::PackageChanges changes;
    // Every replaced entry is listed by name. For a relationships part, the relationships it
    // changes are worked out from the old bytes, read again up to kMaxPackagePart, and the new
    // ones.
    for (const auto& [index, bytes] : edits.replaced) {
        const zip::Entry& entry = reader.entries()[std::size_t(index)];
        changes.entries.insert(entry.name);
        // The test runs on the part key, so an entry name written with capitals or backslashes
        // still counts as a relationships part.
        if (partKey(entry.name).ends_with(".rels"))
            changes.relationships[entry.name] =
                signatures::changedRelationships(reader.read(entry, kMaxPackagePart), bytes);
    }
    // New parts have no old bytes, so only their names are listed.
    for (const auto& [name, bytes] : edits.added)
        changes.entries.insert(name);
    return signatures::packageSignatureCovers(reader, found, changes);
}

// Every entry in its place, the changed ones written anew; new parts at the end.
void PackageWorkbook::writeArchive(AtomicOutput& out, const Edits& edits) const
{
    const zip::Reader& reader = parts_.reader();
    zip::Writer writer(out);
    const auto& entries = reader.entries();
    // Entries keep their order. A replaced one is written from its original entry with the new
    // data; the others are copied as they are.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (auto found = edits.replaced.find(int(i)); found != edits.replaced.end())
            writer.add(entries[i], found->second);
        else
            writer.copy(reader, entries[i]);
    }
    // One timestamp, taken once, serves every new entry. Method 8 stores each one deflated.
    auto [time, date] = dosNow();
    for (const auto& [name, data] : edits.added) {
        zip::Entry entry;
        entry.name = name;
        entry.method = 8;
        entry.time = time;
        entry.date = date;
        writer.add(entry, data);
    }
    // The archive comment is carried over.
    writer.finish(reader.comment());
}

} // namespace

std::unique_ptr<Document> openPackageWorkbook(const std::string& path)
{
    // A negative fd makes openArchive open the file by its path.
    return openPackageWorkbook(path, -1);
}

std::unique_ptr<Document> openPackageWorkbook(const std::string& path, int fd)
{
    // openArchive takes over fd when it is not negative, and throws EngineError for an archive
    // that is encrypted, damaged or unreadable.
    return openPackageWorkbook(path, PackageParts::openArchive(path, fd));
}

std::unique_ptr<Document> openPackageWorkbook(const std::string& path, std::unique_ptr<zip::Reader> reader)
{
    // The workbook reads and checks the package's parts in its constructor, so opening fails here
    // for a package that PackageParts refuses.
    return std::make_unique<PackageWorkbook>(path, std::move(reader));
}

} // namespace quillset::engine
