// Property-part editing of an Office Open XML workbook: the values set go into the core and extended
// properties parts (made where the package lacks them), and the save copies every other entry as it is.
#include "engine/package/PackageWorkbook.h"

#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"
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

std::pair<std::uint16_t, std::uint16_t> dosNow()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int year = std::max(local.tm_year + 1900, 1980);
    auto time = std::uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    auto date = std::uint16_t(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    return {time, date};
}

// Where a value set goes: the element of its slot, made where missing, its text replaced, and any
// later element of that name removed (a later duplicate would contradict the new value).
void setElement(XmlPart& xml, const Slot& slot, const std::string& text)
{
    std::string ns = slot.namespaceUri.empty() ? xml.namespaceOf(xml.root()) : std::string(slot.namespaceUri);
    pugi::xml_node element = xml.child(ns, slot.name);
    if (!element)
        element = xml.appendChild(ns, slot.name, slot.prefix);
    for (pugi::xml_node next = element.next_sibling(); next;) {
        pugi::xml_node after = next.next_sibling();
        if (xml.is(next, ns, slot.name))
            XmlPart::remove(next);
        next = after;
    }
    XmlPart::removeChildren(element);
    if (!text.empty())
        element.append_child(pugi::node_pcdata).set_value(text.c_str());
}

// What a save writes: new data for existing entries, new entries, and the parts the package does not yet
// name by relationship (unrelated) or by content type (missing).
struct Edits {
    std::map<int, std::string> replaced; // entry index to its new data
    std::vector<std::pair<std::string, std::string>> added;
    PartList unrelated, missing;
};

class PackageWorkbook : public WorkbookFile {
public:
    PackageWorkbook(std::string path, std::unique_ptr<zip::Reader> reader)
        : parts_(std::move(path), std::move(reader))
    {
    }

    std::string property(BuiltinProperty property) const override
    {
        auto index = std::size_t(property);
        return changed_[index] ? *changed_[index] : parts_.current()[index];
    }

    void setProperty(BuiltinProperty property, const std::string& utf8Text) override
    {
        if (!isValidUtf8(utf8Text))
            throw EngineError(ErrorKind::Unsupported, "Cannot set " + std::string(nameOf(property)) + " of \"" +
                                                          parts_.path() + "\": the text is not valid UTF-8");
        changed_[std::size_t(property)] = utf8Text;
    }

    void saveAs(const std::string& targetPath) const override;
    std::string formatName() const override;
    // Replaced by custom part editing.
    std::vector<CustomProperty> customProperties() const override { unsupportedCustom(); }
    void setCustomProperty(const std::string&, const std::string&) override { unsupportedCustom(); }
    void removeCustomProperty(const std::string&) override { unsupportedCustom(); }

private:
    [[noreturn]] void unsupportedCustom() const
    {
        throw EngineError(ErrorKind::Unsupported, "Custom properties of \"" + parts_.path() + "\" are not handled yet");
    }
    bool needsWriting(PartKind kind, const PropertyPart& part) const;
    std::string edited(PartKind kind, const PropertyPart& part, const std::string& targetPath) const;
    void checkEdited(PartKind kind, const PropertyPart& part, const std::string& bytes,
                     const std::string& targetPath) const;
    Edits edits(const std::string& targetPath) const;
    void write(AtomicOutput& out, const std::string& targetPath) const;
    void writeArchive(AtomicOutput& out, const Edits& edits) const;

    PackageParts parts_;
    std::array<std::optional<std::string>, 8> changed_;
};

std::string PackageWorkbook::formatName() const
{
    switch (parts_.kind()) {
    case PackageKind::Workbook: return "Office Open XML workbook";
    case PackageKind::Document: return "Office Open XML document";
    case PackageKind::Presentation: return "Office Open XML presentation";
    }
    return "Office Open XML package";
}

void PackageWorkbook::saveAs(const std::string& targetPath) const
{
    const std::string& source = parts_.path();
    AtomicOutput out(targetPath, source);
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
        if (part.entry < 0 ? value.empty()
                           : !changed_[index] || (*changed_[index] == part.values[index] && !part.adopted))
            continue;
        std::string text;
        try {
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
    auto refuseSave = [&](const std::string& reason) {
        throw EngineError(ErrorKind::Unsupported, "Cannot save \"" + targetPath + "\": the new " + what + " " + reason);
    };
    if (bytes.size() > kMaxPropertyPart)
        refuseSave("would be " + std::to_string(bytes.size()) + " bytes, more than the " +
                   std::to_string(kMaxPropertyPart) + " a property part may have");
    Values readBack;
    try {
        PackageParts::readValues(kind, XmlPart(part.name, bytes, kMaxPropertyMarkup), readBack);
    } catch (const PartError& error) {
        refuseSave(std::string("could not be read back: it ") + error.what());
    }
    for (BuiltinProperty property : kBuiltinProperties) {
        auto index = std::size_t(property);
        if (slotOf(property).part == kind && changed_[index] && readBack[index] != *changed_[index])
            refuseSave("would not give back the " + std::string(nameOf(property)) + " set");
    }
}

Edits PackageWorkbook::edits(const std::string& targetPath) const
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
    return edits;
}

void PackageWorkbook::write(AtomicOutput& out, const std::string& targetPath) const
{
    Edits changes = edits(targetPath);
    if (changes.replaced.empty() && changes.added.empty()) {
        parts_.reader().copyAll(out);
        return;
    }
    parts_.registerParts(changes.unrelated, changes.missing, targetPath, changes.replaced);
    writeArchive(out, changes);
}

// Every entry in its place, the changed ones written anew; new parts at the end.
void PackageWorkbook::writeArchive(AtomicOutput& out, const Edits& edits) const
{
    const zip::Reader& reader = parts_.reader();
    zip::Writer writer(out);
    const auto& entries = reader.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (auto found = edits.replaced.find(int(i)); found != edits.replaced.end())
            writer.add(entries[i], found->second);
        else
            writer.copy(reader, entries[i]);
    }
    auto [time, date] = dosNow();
    for (const auto& [name, data] : edits.added) {
        zip::Entry entry;
        entry.name = name;
        entry.method = 8;
        entry.time = time;
        entry.date = date;
        writer.add(entry, data);
    }
    writer.finish(reader.comment());
}

} // namespace

std::unique_ptr<WorkbookFile> openPackageWorkbook(const std::string& path)
{
    return openPackageWorkbook(path, -1);
}

std::unique_ptr<WorkbookFile> openPackageWorkbook(const std::string& path, int fd)
{
    return openPackageWorkbook(path, PackageParts::openArchive(path, fd));
}

std::unique_ptr<WorkbookFile> openPackageWorkbook(const std::string& path, std::unique_ptr<zip::Reader> reader)
{
    return std::make_unique<PackageWorkbook>(path, std::move(reader));
}

} // namespace quillset::engine
