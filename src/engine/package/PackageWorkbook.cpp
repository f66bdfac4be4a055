#include "engine/package/PackageWorkbook.h"

#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"
#include "engine/package/XmlPart.h"
#include "engine/package/XmlText.h"
#include "engine/package/ZipArchive.h"

#include <algorithm>
#include <array>
#include <climits>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace quillset::engine {

namespace {

constexpr std::uint64_t kMaxPropertyPart = 4u << 20;
constexpr std::uint64_t kMaxPackagePart = 8u << 20; // content types and relationships
// Nodes and attributes a part may hold, which bounds its parsed tree (some 64 bytes each). A
// property part needs a few dozen; content types and relationships three or four for each entry.
constexpr std::size_t kMaxPropertyMarkup = XmlPart::kMaxPropertyMarkup;
constexpr std::size_t kMaxPackageMarkup = 500'000;
// Parts of one kind the package relationships may name (Office itself has been seen to write two).
constexpr std::size_t kMaxPartsOfAKind = 8;

constexpr std::string_view kCoreNs = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr std::string_view kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kExtendedNs = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
constexpr std::string_view kExtendedStrictNs = "http://purl.oclc.org/ooxml/officeDocument/extendedProperties";
constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";

constexpr std::string_view kOfficeDocumentTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument"};
// Office's spelling, the one in the standard's text, and the strict one.
constexpr std::string_view kCoreTypes[] = {
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
    "http://schemas.openxmlformats.org/officedocument/2006/relationships/metadata/core-properties",
    "http://purl.oclc.org/ooxml/package/relationships/metadata/core-properties"};
constexpr std::string_view kExtendedTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/extendedProperties"};

constexpr std::string_view kCoreContentType = "application/vnd.openxmlformats-package.core-properties+xml";
constexpr std::string_view kExtendedContentType =
    "application/vnd.openxmlformats-officedocument.extended-properties+xml";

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

enum PartKind { Core = 0, Extended = 1 };

struct Slot {
    PartKind part;
    std::string_view namespaceUri; // empty: the extended part's own namespace
    std::string_view name;
    std::string_view prefix;
};

Slot slotOf(BuiltinProperty property)
{
    switch (property) {
    case BuiltinProperty::Title: return {Core, kDcNs, "title", "dc"};
    case BuiltinProperty::Subject: return {Core, kDcNs, "subject", "dc"};
    case BuiltinProperty::Author: return {Core, kDcNs, "creator", "dc"};
    case BuiltinProperty::Keywords: return {Core, kCoreNs, "keywords", "cp"};
    case BuiltinProperty::Comments: return {Core, kDcNs, "description", "dc"};
    case BuiltinProperty::Category: return {Core, kCoreNs, "category", "cp"};
    case BuiltinProperty::Manager: return {Extended, {}, "Manager", ""};
    case BuiltinProperty::Company: return {Extended, {}, "Company", ""};
    }
    return {Core, kDcNs, "title", "dc"};
}

const char* partTitle(PartKind kind)
{
    return kind == Core ? "core properties part" : "extended properties part";
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

// The position of type in types, or -1.
template <std::size_t N>
int indexIn(std::string_view type, const std::string_view (&types)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        if (equalNoCase(type, types[i]))
            return int(i);
    }
    return -1;
}

template <std::size_t N>
bool isOneOf(std::string_view type, const std::string_view (&types)[N])
{
    return indexIn(type, types) >= 0;
}

// Part names compare without regard to case; some writers use backslashes in entry names.
std::string partKey(std::string_view name)
{
    std::string key = lowered(name);
    for (char& c : key) {
        if (c == '\\')
            c = '/';
    }
    while (!key.empty() && key.front() == '/')
        key.erase(0, 1);
    return key;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lowerAscii(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A relationship target of the package relationships, as a part name without leading slash.
std::optional<std::string> resolveTarget(std::string_view target)
{
    std::string decoded;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size() && hexDigit(target[i + 1]) >= 0 && hexDigit(target[i + 2]) >= 0) {
            decoded.push_back(char(hexDigit(target[i + 1]) * 16 + hexDigit(target[i + 2])));
            i += 2;
        } else {
            decoded.push_back(target[i] == '\\' ? '/' : target[i]);
        }
    }
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= decoded.size()) {
        std::size_t slash = decoded.find('/', start);
        std::string segment = decoded.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment == "..") {
            if (segments.empty())
                return std::nullopt;
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (segments.empty())
        return std::nullopt;
    std::string path;
    for (const std::string& segment : segments)
        path += (path.empty() ? "" : "/") + segment;
    return path;
}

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

using Values = std::array<std::string, 8>;

struct PropertyPart {
    bool related = false; // a package relationship names it
    bool adopted = false; // an existing part that no relationship names
    std::string name{};   // entry name, existing or to be created
    int entry = -1;       // index of its zip entry, -1 when missing
    std::string bytes{};
    Values values{}; // what readers find in it now (nothing, for an adopted part)
};

class PackageWorkbook : public WorkbookFile {
public:
    PackageWorkbook(std::string path, int fd)
        : path_(std::move(path))
    {
        open(fd);
    }

    std::string property(BuiltinProperty property) const override
    {
        auto index = std::size_t(property);
        return changed_[index] ? *changed_[index] : current_[index];
    }

    void setProperty(BuiltinProperty property, const std::string& utf8Text) override
    {
        if (!isValidUtf8(utf8Text))
            throw EngineError(ErrorKind::Unsupported, "Cannot set " + std::string(nameOf(property)) + " of \"" + path_ +
                                                          "\": the text is not valid UTF-8");
        changed_[std::size_t(property)] = utf8Text;
    }

    void saveAs(const std::string& targetPath) const override;

private:
    [[noreturn]] void refuse(ErrorKind kind, const std::string& reason, int systemError = 0) const
    {
        throw EngineError(kind, "Cannot open \"" + path_ + "\": " + reason, systemError);
    }

    void open(int fd);
    std::vector<int> entriesNamed(std::string_view name) const;
    int entryNamed(std::string_view name) const;
    std::string readPart(int entry, std::uint64_t limit, const std::string& what) const;
    XmlPart parsed(const std::string& name, const std::string& bytes, std::size_t maxMarkup,
                   const std::string& what) const;
    void readRelationships();
    std::string contentTypeOf(const XmlPart& contentTypes, std::string_view partName) const;
    bool nameTaken(std::string_view name) const;
    bool namedPart(std::string_view name) const;
    std::string freshName(std::string_view wanted) const;
    static bool parsePart(PartKind kind, const XmlPart& xml, Values& values);
    void adoptOrphan(PartKind kind, const XmlPart& contentTypes);
    bool needsWriting(PartKind kind, const PropertyPart& part) const;
    std::string edited(PartKind kind, const PropertyPart& part, const std::string& targetPath) const;
    void write(AtomicOutput& out, const std::string& targetPath) const;

    std::string path_;
    std::unique_ptr<zip::Reader> reader_;
    // Each entry's index by the hash of its part name's key, sorted: a sixteenth of the memory of a
    // map of the names, which counts with 200,000 entries.
    std::vector<std::pair<std::size_t, int>> byKey_;
    int contentTypesEntry_ = -1;
    int relationshipsEntry_ = -1;
    std::string contentTypesBytes_;
    std::string relationshipsBytes_;
    std::optional<std::string> mainPart_;
    // Every part of each kind the package names, the usual relationship type first; or the one part
    // that is taken up or made when it names none.
    std::array<std::vector<PropertyPart>, 2> parts_;
    bool strict_ = false;
    Values current_;
    std::array<std::optional<std::string>, 8> changed_;
};

std::vector<int> PackageWorkbook::entriesNamed(std::string_view name) const
{
    std::string key = partKey(name);
    std::size_t hash = std::hash<std::string>{}(key);
    std::vector<int> found;
    auto first = std::lower_bound(byKey_.begin(), byKey_.end(), std::pair(hash, INT_MIN));
    for (auto it = first; it != byKey_.end() && it->first == hash; ++it) {
        if (partKey(reader_->entries()[std::size_t(it->second)].name) == key)
            found.push_back(it->second);
    }
    return found;
}

int PackageWorkbook::entryNamed(std::string_view name) const
{
    std::vector<int> found = entriesNamed(name);
    if (found.empty())
        return -1;
    if (found.size() > 1)
        refuse(ErrorKind::Damaged,
               "the file is damaged: the package holds two entries named \"" + std::string(name) + "\"");
    return found.front();
}

std::string PackageWorkbook::readPart(int entry, std::uint64_t limit, const std::string& what) const
{
    const zip::Entry& e = reader_->entries()[std::size_t(entry)];
    try {
        return reader_->read(e, limit);
    } catch (const zip::ZipError& error) {
        refuse(ErrorKind::Damaged, "the file is damaged: the " + what + " cannot be read (" + error.what() + ")");
    }
}

XmlPart PackageWorkbook::parsed(const std::string& name, const std::string& bytes, std::size_t maxMarkup,
                                const std::string& what) const
{
    try {
        return XmlPart(name, bytes, maxMarkup);
    } catch (const PartError& error) {
        refuse(ErrorKind::Damaged, "the file is damaged: the " + what + " " + error.what());
    }
}

void PackageWorkbook::open(int fd)
{
    try {
        reader_ = fd >= 0 ? std::make_unique<zip::Reader>(fd) : std::make_unique<zip::Reader>(path_);
    } catch (const zip::ZipError& error) {
        if (error.encrypted())
            refuse(ErrorKind::Encrypted, std::string("the workbook is password-protected (") + error.what() + ")");
        refuse(ErrorKind::Damaged, std::string("the file is damaged or truncated: ") + error.what());
    } catch (const EngineError& error) {
        refuse(error.kind(), error.description(), error.systemError());
    }
    const auto& entries = reader_->entries();
    byKey_.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        byKey_.emplace_back(std::hash<std::string>{}(partKey(entries[i].name)), int(i));
    std::sort(byKey_.begin(), byKey_.end());

    if (int mimetype = entryNamed("mimetype"); mimetype >= 0) {
        std::string type = readPart(mimetype, 4096, "mimetype entry");
        if (type.starts_with("application/vnd.oasis.opendocument.spreadsheet"))
            refuse(ErrorKind::Unsupported, "it is an OpenDocument spreadsheet, a format that is not supported");
        if (type.starts_with("application/vnd.oasis.opendocument"))
            refuse(ErrorKind::NotADocument, "it is not a workbook (an OpenDocument file of type \"" + type + "\")");
    }

    contentTypesEntry_ = entryNamed("[Content_Types].xml");
    if (contentTypesEntry_ < 0)
        refuse(ErrorKind::NotADocument, "it is not a workbook (a zip archive without Office Open XML content types)");
    contentTypesBytes_ = readPart(contentTypesEntry_, kMaxPackagePart, "content types part");
    relationshipsEntry_ = entryNamed("_rels/.rels");
    if (relationshipsEntry_ < 0)
        refuse(ErrorKind::Damaged,
               "the file is damaged: the package relationships part (_rels/.rels) is missing, so the main "
               "workbook part cannot be found");
    relationshipsBytes_ = readPart(relationshipsEntry_, kMaxPackagePart, "package relationships part");
    // One parsed tree at a time: the relationships are read out and dropped before the content types.
    readRelationships();
    XmlPart contentTypes = parsed("[Content_Types].xml", contentTypesBytes_, kMaxPackageMarkup, "content types part");
    if (!contentTypes.rootIs(kContentTypesNs, "Types"))
        refuse(ErrorKind::Damaged, "the file is damaged: the content types part has an unexpected root element");

    if (!mainPart_)
        refuse(ErrorKind::Damaged, "the file is damaged: the package names no main workbook part");
    if (entryNamed(*mainPart_) < 0)
        refuse(ErrorKind::Damaged, "the file is damaged: the main workbook part \"" + *mainPart_ + "\" is missing");
    std::string mainType = lowered(contentTypeOf(contentTypes, *mainPart_));
    if (mainType.find("spreadsheetml") == std::string::npos && mainType.find("ms-excel") == std::string::npos)
        refuse(ErrorKind::NotADocument, "it is not a workbook (its main part is of type \"" + mainType + "\")");

    for (PartKind kind : {Core, Extended}) {
        if (parts_[kind].empty()) {
            adoptOrphan(kind, contentTypes);
            continue;
        }
        bool read = false;
        for (PropertyPart& part : parts_[kind]) {
            part.entry = entryNamed(part.name);
            if (part.entry < 0)
                continue;
            part.name = reader_->entries()[std::size_t(part.entry)].name;
            std::string what = std::string(partTitle(kind)) + " \"" + part.name + "\"";
            part.bytes = readPart(part.entry, kMaxPropertyPart, what);
            try {
                if (!parsePart(kind, XmlPart(part.name, part.bytes, kMaxPropertyMarkup), part.values))
                    refuse(ErrorKind::Damaged, "the file is damaged: the " + what + " has an unexpected root element");
            } catch (const PartError& error) {
                refuse(ErrorKind::Damaged, "the " + what + " " + error.what());
            }
            // Readers take the part of the usual relationship type; failing that, the next one there is.
            if (!read) {
                for (BuiltinProperty property : kBuiltinProperties) {
                    if (slotOf(property).part == kind)
                        current_[std::size_t(property)] = part.values[std::size_t(property)];
                }
                read = true;
            }
        }
    }
}

void PackageWorkbook::readRelationships()
{
    XmlPart relationships = parsed("_rels/.rels", relationshipsBytes_, kMaxPackageMarkup, "package relationships part");
    if (!relationships.rootIs(kRelationshipsNs, "Relationships"))
        refuse(ErrorKind::Damaged,
               "the file is damaged: the package relationships part has an unexpected root element");
    struct Named {
        int rank; // the type's place in its list: Office's spelling first
        std::string name;
    };
    std::array<std::vector<Named>, 2> named;
    for (pugi::xml_node relation : relationships.root().children()) {
        if (!relationships.is(relation, kRelationshipsNs, "Relationship"))
            continue;
        std::string_view type = relation.attribute("Type").value();
        bool external = equalNoCase(relation.attribute("TargetMode").value(), "External");
        std::optional<std::string> target = resolveTarget(relation.attribute("Target").value());
        if (isOneOf(type, kOfficeDocumentTypes) && !mainPart_) {
            if (external || !target)
                refuse(ErrorKind::Damaged, "the file is damaged: the main workbook part has no usable name");
            mainPart_ = target;
            strict_ = equalNoCase(type, kOfficeDocumentTypes[1]);
            continue;
        }
        PartKind kind = Core;
        int rank = indexIn(type, kCoreTypes);
        if (rank < 0) {
            kind = Extended;
            rank = indexIn(type, kExtendedTypes);
        }
        if (rank < 0)
            continue;
        if (external || !target)
            refuse(ErrorKind::Damaged,
                   std::string("the file is damaged: the ") + partTitle(kind) + " has no usable name");
        named[kind].push_back({rank, *target});
    }
    std::set<std::string> seen;
    for (PartKind kind : {Core, Extended}) {
        std::stable_sort(named[kind].begin(), named[kind].end(),
                         [](const Named& a, const Named& b) { return a.rank < b.rank; });
        std::set<std::string> ofKind;
        for (const Named& part : named[kind]) {
            std::string key = partKey(part.name);
            if (!ofKind.insert(key).second)
                continue; // named twice: one part
            if (!seen.insert(key).second)
                refuse(ErrorKind::Damaged, "the file is damaged: the package names \"" + part.name +
                                               "\" as both its core and its extended properties part");
            parts_[kind].push_back({.related = true, .name = part.name});
        }
        if (parts_[kind].size() > kMaxPartsOfAKind)
            refuse(ErrorKind::Damaged, "the file is damaged: the package names " + std::to_string(parts_[kind].size()) +
                                           " " + partTitle(kind) + "s (at most " + std::to_string(kMaxPartsOfAKind) +
                                           " are accepted)");
    }
}

bool PackageWorkbook::parsePart(PartKind kind, const XmlPart& xml, Values& values)
{
    bool rootOk = kind == Core ? xml.rootIs(kCoreNs, "coreProperties")
                               : xml.rootIs(kExtendedNs, "Properties") || xml.rootIs(kExtendedStrictNs, "Properties");
    if (!rootOk)
        return false;
    for (BuiltinProperty property : kBuiltinProperties) {
        Slot slot = slotOf(property);
        if (slot.part != kind)
            continue;
        std::string ns = slot.namespaceUri.empty() ? xml.namespaceOf(xml.root()) : std::string(slot.namespaceUri);
        if (pugi::xml_node element = xml.child(ns, slot.name))
            values[std::size_t(property)] = decodeElementText(XmlPart::textOf(element));
    }
    return true;
}

// A part at the usual name with the right content type that no relationship names (a misspelt
// relationship type, say) is taken up rather than left beside a second one. Readers do not see its
// values now, so they count as empty; a save writes every value set for it.
void PackageWorkbook::adoptOrphan(PartKind kind, const XmlPart& contentTypes)
{
    PropertyPart part;
    std::string usual = kind == Core ? "docProps/core.xml" : "docProps/app.xml";
    part.name = freshName(usual);
    std::vector<int> found = entriesNamed(usual);
    if (found.size() == 1 &&
        contentTypeOf(contentTypes, usual) == (kind == Core ? kCoreContentType : kExtendedContentType)) {
        const zip::Entry& entry = reader_->entries()[std::size_t(found.front())];
        try {
            std::string bytes = reader_->read(entry, kMaxPropertyPart);
            Values seen;
            if (!namedPart(entry.name) && parsePart(kind, XmlPart(entry.name, bytes, kMaxPropertyMarkup), seen)) {
                part.adopted = true;
                part.entry = found.front();
                part.name = entry.name;
                part.bytes = std::move(bytes);
            }
        } catch (const zip::ZipError&) {
        } catch (const PartError&) {
        }
    }
    parts_[kind].push_back(std::move(part));
}

std::string PackageWorkbook::contentTypeOf(const XmlPart& contentTypes, std::string_view partName) const
{
    std::string key = partKey(partName);
    std::string byDefault;
    std::size_t slash = key.rfind('/');
    std::size_t dot = key.rfind('.');
    std::string extension =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : key.substr(dot + 1);
    for (pugi::xml_node node : contentTypes.root().children()) {
        if (node.type() != pugi::node_element || contentTypes.uriOf(node) != kContentTypesNs)
            continue;
        if (XmlPart::localName(node) == "Override" && partKey(node.attribute("PartName").value()) == key)
            return node.attribute("ContentType").value();
        if (XmlPart::localName(node) == "Default" && byDefault.empty() &&
            equalNoCase(node.attribute("Extension").value(), extension))
            byDefault = node.attribute("ContentType").value();
    }
    return byDefault;
}

// Whether an entry or a part this package names (or will make) has this name.
bool PackageWorkbook::nameTaken(std::string_view name) const
{
    return !entriesNamed(name).empty() || namedPart(name);
}

bool PackageWorkbook::namedPart(std::string_view name) const
{
    std::string key = partKey(name);
    for (const auto& kind : parts_) {
        for (const PropertyPart& part : kind) {
            if (partKey(part.name) == key)
                return true;
        }
    }
    return false;
}

std::string PackageWorkbook::freshName(std::string_view wanted) const
{
    std::string name(wanted);
    std::string stem = name.substr(0, name.size() - 4);
    for (int n = 1; nameTaken(name); ++n)
        name = stem + std::to_string(n) + ".xml";
    return name;
}

void PackageWorkbook::saveAs(const std::string& targetPath) const
{
    AtomicOutput out(targetPath, path_);
    try {
        write(out, targetPath);
    } catch (const zip::ZipError& error) {
        throw EngineError(ErrorKind::Damaged, "Cannot save \"" + targetPath + "\": the source \"" + path_ +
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
                                         : std::string(strict_ ? kNewExtendedStrictPart : kNewExtendedPart);
    XmlPart xml(part.name, source, kMaxPropertyMarkup);
    for (BuiltinProperty property : kBuiltinProperties) {
        Slot slot = slotOf(property);
        auto index = std::size_t(property);
        if (slot.part != kind || !changed_[index] || (*changed_[index] == part.values[index] && !part.adopted))
            continue;
        std::string ns = slot.namespaceUri.empty() ? xml.namespaceOf(xml.root()) : std::string(slot.namespaceUri);
        std::string text;
        try {
            text = encodeElementText(*changed_[index]);
        } catch (const EngineError& error) {
            throw EngineError(error.kind(), "Cannot save \"" + targetPath + "\": " + std::string(nameOf(property)) +
                                                ": " + error.description());
        }
        pugi::xml_node element = xml.child(ns, slot.name);
        if (!element)
            element = xml.appendChild(ns, slot.name, slot.prefix);
        // Each element may appear once; a later duplicate would contradict the new value.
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
    std::string bytes = xml.serialize();

    std::string what = std::string(partTitle(kind)) + " \"" + part.name + "\"";
    auto refuseSave = [&](const std::string& reason) {
        throw EngineError(ErrorKind::Unsupported, "Cannot save \"" + targetPath + "\": the new " + what + " " + reason);
    };
    if (bytes.size() > kMaxPropertyPart)
        refuseSave("would be " + std::to_string(bytes.size()) + " bytes, more than the " +
                   std::to_string(kMaxPropertyPart) + " a property part may have");
    Values readBack;
    try {
        parsePart(kind, XmlPart(part.name, bytes, kMaxPropertyMarkup), readBack);
    } catch (const PartError& error) {
        refuseSave(std::string("could not be read back: it ") + error.what());
    }
    for (BuiltinProperty property : kBuiltinProperties) {
        auto index = std::size_t(property);
        if (slotOf(property).part == kind && changed_[index] && readBack[index] != *changed_[index])
            refuseSave("would not give back the " + std::string(nameOf(property)) + " set");
    }
    return bytes;
}

void PackageWorkbook::write(AtomicOutput& out, const std::string& targetPath) const
{
    std::map<int, std::string> replaced; // entry index to its new data
    std::vector<std::pair<std::string, std::string>> added;
    std::vector<std::pair<PartKind, const PropertyPart*>> unrelated, missing;
    for (PartKind kind : {Core, Extended}) {
        for (const PropertyPart& part : parts_[kind]) {
            if (!needsWriting(kind, part))
                continue;
            std::string bytes = edited(kind, part, targetPath);
            if (part.entry >= 0)
                replaced[part.entry] = std::move(bytes);
            else
                added.emplace_back(part.name, std::move(bytes));
            if (!part.related)
                unrelated.emplace_back(kind, &part);
            if (part.entry < 0)
                missing.emplace_back(kind, &part);
        }
    }
    if (replaced.empty() && added.empty()) {
        reader_->copyAll(out);
        return;
    }
    // What a later open would refuse is not written.
    auto packagePart = [&](const XmlPart& xml, const char* what) {
        std::string bytes = xml.serialize();
        std::size_t markup = XmlPart::markupOf(bytes);
        if (bytes.size() > kMaxPackagePart || markup > kMaxPackageMarkup)
            throw EngineError(ErrorKind::Unsupported,
                              "Cannot save \"" + targetPath + "\": the " + what + " would be " +
                                  std::to_string(bytes.size()) + " bytes with " + std::to_string(markup) +
                                  " nodes and attributes, more than is read back (" + std::to_string(kMaxPackagePart) +
                                  " bytes, " + std::to_string(kMaxPackageMarkup) + " nodes and attributes)");
        return bytes;
    };

    // Relationships and content types are parsed only when a part is added to them, which most saves
    // never need, and one at a time.
    if (!unrelated.empty()) {
        XmlPart relationships("_rels/.rels", relationshipsBytes_, kMaxPackageMarkup);
        std::set<std::string> ids;
        for (pugi::xml_node relation : relationships.root().children())
            ids.insert(relation.attribute("Id").value());
        for (auto [kind, part] : unrelated) {
            std::string id;
            for (int n = 1; id.empty() || ids.contains(id); ++n)
                id = "rId" + std::to_string(n);
            ids.insert(id);
            pugi::xml_node relation = relationships.appendChild(kRelationshipsNs, "Relationship", "r");
            relation.append_attribute("Id").set_value(id.c_str());
            std::string_view type = kind == Core ? kCoreTypes[0] : strict_ ? kExtendedTypes[1] : kExtendedTypes[0];
            relation.append_attribute("Type").set_value(std::string(type).c_str());
            relation.append_attribute("Target").set_value(part->name.c_str());
        }
        replaced[relationshipsEntry_] = packagePart(relationships, "package relationships part");
    }
    // What was added is read back as a later open reads it, so that no copy names a part in a way
    // the engine would not find.
    auto notReadBack = [&](const char* what) {
        throw EngineError(ErrorKind::Unsupported,
                          "Cannot save \"" + targetPath + "\": the new " + what + " would not be read back as meant");
    };
    if (!unrelated.empty()) {
        XmlPart written("_rels/.rels", replaced[relationshipsEntry_], kMaxPackageMarkup);
        for (auto [kind, part] : unrelated) {
            bool found = false;
            for (pugi::xml_node relation : written.root().children()) {
                std::string_view type = relation.attribute("Type").value();
                std::optional<std::string> target = resolveTarget(relation.attribute("Target").value());
                found = found || (written.is(relation, kRelationshipsNs, "Relationship") &&
                                  (kind == Core ? isOneOf(type, kCoreTypes) : isOneOf(type, kExtendedTypes)) &&
                                  target && partKey(*target) == partKey(part->name));
            }
            if (!found)
                notReadBack("package relationships part");
        }
    }
    if (!missing.empty()) {
        XmlPart contentTypes("[Content_Types].xml", contentTypesBytes_, kMaxPackageMarkup);
        bool changed = false;
        for (auto [kind, part] : missing) {
            std::string_view wantedType = kind == Core ? kCoreContentType : kExtendedContentType;
            if (contentTypeOf(contentTypes, part->name) == wantedType)
                continue;
            bool overridden = false;
            for (pugi::xml_node node : contentTypes.root().children()) {
                if (contentTypes.is(node, kContentTypesNs, "Override") &&
                    partKey(node.attribute("PartName").value()) == partKey(part->name)) {
                    pugi::xml_attribute type = node.attribute("ContentType");
                    (type ? type : node.append_attribute("ContentType")).set_value(std::string(wantedType).c_str());
                    overridden = true;
                }
            }
            if (!overridden) {
                pugi::xml_node override = contentTypes.appendChild(kContentTypesNs, "Override", "ct");
                override.append_attribute("PartName").set_value(("/" + part->name).c_str());
                override.append_attribute("ContentType").set_value(std::string(wantedType).c_str());
            }
            changed = true;
        }
        if (changed)
            replaced[contentTypesEntry_] = packagePart(contentTypes, "content types part");
    }
    if (replaced.contains(contentTypesEntry_)) {
        XmlPart written("[Content_Types].xml", replaced[contentTypesEntry_], kMaxPackageMarkup);
        for (auto [kind, part] : missing) {
            if (contentTypeOf(written, part->name) != (kind == Core ? kCoreContentType : kExtendedContentType))
                notReadBack("content types part");
        }
    }

    zip::Writer writer(out);
    const auto& entries = reader_->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (auto found = replaced.find(int(i)); found != replaced.end())
            writer.add(entries[i], found->second);
        else
            writer.copy(*reader_, entries[i]);
    }
    auto [time, date] = dosNow();
    for (const auto& [name, data] : added) {
        zip::Entry entry;
        entry.name = name;
        entry.method = 8;
        entry.time = time;
        entry.date = date;
        writer.add(entry, data);
    }
    writer.finish(reader_->comment());
}

} // namespace

std::unique_ptr<WorkbookFile> openPackageWorkbook(const std::string& path)
{
    return std::make_unique<PackageWorkbook>(path, -1);
}

std::unique_ptr<WorkbookFile> openPackageWorkbook(const std::string& path, int fd)
{
    return std::make_unique<PackageWorkbook>(path, fd);
}

} // namespace quillset::engine
