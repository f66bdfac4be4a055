/*
 * Opens an Office Open XML workbook as a zip package and reads its eight built-in properties from
 * the core and extended properties parts. Opening indexes every entry under a case-folded key,
 * checks the content types and package relationships, and finds the main part and both property
 * parts. It then parses their values into current_. setProperty only records text in changed_.
 * saveAs streams through an AtomicOutput: it copies the archive unchanged when no value differs,
 * otherwise it re-encodes only the parts it edited and copies every other entry as stored.
 */
#include "PackageWorkbook.h"

#include "AtomicOutput.h"
#include "EngineError.h"
#include "XmlPart.h"
#include "XmlText.h"
#include "ZipArchive.h"

#include <array>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace quillset::engine {

namespace {

// Limits passed to reader_->read: 4 << 20 is 4 MiB for a property part, and 32 << 20 is 32 MiB for
// the content types and package relationships parts.
constexpr std::uint64_t kMaxPropertyPart = 4u << 20;
constexpr std::uint64_t kMaxPackagePart = 32u << 20; // content types and relationships

constexpr std::string_view kCoreNs = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr std::string_view kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kExtendedNs = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
constexpr std::string_view kExtendedStrictNs = "http://purl.oclc.org/ooxml/officeDocument/extendedProperties";
constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";

// Index 1 is the strict type. open sets strict_ when the main relationship uses it, and parts
// created later then follow the strict spellings.
constexpr std::string_view kOfficeDocumentTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument"};
// Office's spelling, the one in the standard's text, and the strict one.
constexpr std::string_view kCoreTypes[] = {
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
    "http://schemas.openxmlformats.org/officedocument/2006/relationships/metadata/core-properties",
    "http://purl.oclc.org/ooxml/package/relationships/metadata/core-properties"};
// Order matters: when write adds a relationship, it picks index 0 for a transitional package and
// index 1 for a strict one.
constexpr std::string_view kExtendedTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/extendedProperties"};

// adoptOrphan requires an existing part to carry exactly these types, and write adds an Override
// with them for a part it creates.
constexpr std::string_view kCoreContentType = "application/vnd.openxmlformats-package.core-properties+xml";
constexpr std::string_view kExtendedContentType =
    "application/vnd.openxmlformats-officedocument.extended-properties+xml";

// Empty skeleton used when a core part has no entry. It declares the dc and cp prefixes that
// slotOf hands to appendChild for new elements.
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
// Chosen over the transitional skeleton when strict_ is set, so that a created extended part
// matches the strict relationship type added for it.
constexpr std::string_view kNewExtendedStrictPart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Properties xmlns=\"http://purl.oclc.org/ooxml/officeDocument/extendedProperties\" "
    "xmlns:vt=\"http://purl.oclc.org/ooxml/officeDocument/docPropsVTypes\"/>";

// Used as an index into parts_, relationCount, partChanged and newBytes, so the values must stay 0
// and 1.
enum PartKind { Core = 0, Extended = 1 };

// Where one built-in property lives: its part, its element namespace and local name, and the
// prefix used when the element has to be created.
struct Slot {
    PartKind part;
    std::string_view namespaceUri; // empty: the extended part's own namespace
    std::string_view name;
    std::string_view prefix;
};

// Author maps to dc:creator and Comments to dc:description. The two extended properties leave the
// namespace empty, so the part root's own namespace is used; that covers both the transitional and
// the strict extended namespace.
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
    // Reached only for a value outside the eight enumerators, which then falls back to the title
    // slot.
    return {Core, kDcNs, "title", "dc"};
}

const char* partTitle(PartKind kind)
{
    return kind == Core ? "core properties part" : "extended properties part";
}

// ASCII only: bytes of multi-byte UTF-8 characters pass through unchanged.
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

// Relationship types match without regard to case, so a type that differs from a listed spelling
// only in letter case still counts.
template <std::size_t N>
bool isOneOf(std::string_view type, const std::string_view (&types)[N])
{
    for (std::string_view candidate : types) {
        if (equalNoCase(type, candidate))
            return true;
    }
    return false;
}

// Part names compare without regard to case; some writers use backslashes in entry names.
std::string partKey(std::string_view name)
{
    std::string key = lowered(name);
    for (char& c : key) {
        if (c == '\\')
            c = '/';
    }
    // For example, a leading backslash name like \DocProps\Core.xml becomes /docprops/core.xml and
    // then docprops/core.xml. This key is what byKey_ holds and what every part lookup compares.
    while (!key.empty() && key.front() == '/')
        key.erase(0, 1);
    return key;
}

// Returns -1 for a character that is not a hex digit, which makes resolveTarget keep the percent
// sign literally.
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
    // Percent escapes are decoded before splitting, so %20 becomes a space. An incomplete escape,
    // such as a % in the last two characters, stays as written.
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
    // Segments resolve against the package root. /xl/../docProps/core.xml pushes xl, the .. pops
    // it, and docProps/core.xml remains. A .. with nothing to pop, or a target that leaves no
    // segment, yields nullopt.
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

// Packs local time in the zip DOS format: hour in bits 11 to 15, minute in bits 5 to 10, halved
// seconds in bits 0 to 4. So 14:30:46 gives 28672 + 960 + 23 = 29655. The date holds years since
// 1980 from bit 9, then month from bit 5, then day; earlier years are clamped to 1980.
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

// State of one property part as found on open. bytes keeps its original XML so write can edit it.
// entry -1 means write must create it as a new entry named name.
struct PropertyPart {
    bool related = false; // a package relationship names it
    bool adopted = false; // an existing part that no relationship names
    std::string name;     // entry name, existing or to be created
    int entry = -1;       // index of its zip entry, -1 when missing
    std::string bytes;
};

// One open package. current_ and changed_ are indexed by the BuiltinProperty value, matching the
// eight cases of slotOf.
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
        // A recorded value wins even when it equals the current one; write decides whether
        // anything actually changed.
        return changed_[index] ? *changed_[index] : current_[index];
    }

    void setProperty(BuiltinProperty property, const std::string& utf8Text) override
    {
        if (!isValidUtf8(utf8Text))
            throw EngineError("Cannot set " + std::string(nameOf(property)) + " of \"" + path_ +
                              "\": the text is not valid UTF-8");
        // Storing text does not encode it yet. encodeElementText runs only on save and can still
        // refuse the text then.
        changed_[std::size_t(property)] = utf8Text;
    }

    void saveAs(const std::string& targetPath) const override;

private:
    [[noreturn]] void refuse(const std::string& reason) const
    {
        throw EngineError("Cannot open \"" + path_ + "\": " + reason);
    }

    void open(int fd);
    int entryNamed(std::string_view name) const;
    std::string readPart(int entry, std::uint64_t limit, const std::string& what) const;
    std::string contentTypeOf(const XmlPart& contentTypes, std::string_view partName) const;
    std::string freshName(std::string_view wanted) const;
    bool parsePart(PartKind kind, const XmlPart& xml);
    void adoptOrphan(PartKind kind, const XmlPart& contentTypes);
    void write(AtomicOutput& out, const std::string& targetPath) const;

    std::string path_;
    std::unique_ptr<zip::Reader> reader_;
    // Maps a part key to its entry indexes. More than one index under a key means names that
    // differ only in case, slash style or leading slash.
    std::map<std::string, std::vector<int>> byKey_;
    // Both stay -1 only until open, which refuses a package missing either, so after construction
    // they are valid entry indexes.
    int contentTypesEntry_ = -1;
    int relationshipsEntry_ = -1;
    // The raw bytes are kept so that write parses them again only when a part has to be added.
    std::string contentTypesBytes_;
    std::string relationshipsBytes_;
    std::array<PropertyPart, 2> parts_;
    bool strict_ = false;
    std::array<std::string, 8> current_;
    std::array<std::optional<std::string>, 8> changed_;
};

int PackageWorkbook::entryNamed(std::string_view name) const
{
    auto found = byKey_.find(partKey(name));
    if (found == byKey_.end())
        return -1;
    // Duplicates are refused only for names actually looked up. An archive whose duplicate entries
    // are never asked for still opens.
    if (found->second.size() > 1)
        refuse("the file is damaged: the package holds two entries named \"" + std::string(name) + "\"");
    return found->second.front();
}

std::string PackageWorkbook::readPart(int entry, std::uint64_t limit, const std::string& what) const
{
    // The limit caps the bytes read. refuse never returns, so no path leaves the function past the
    // catch.
    const zip::Entry& e = reader_->entries()[std::size_t(entry)];
    try {
        return reader_->read(e, limit);
    } catch (const zip::ZipError& error) {
        refuse("the file is damaged: the " + what + " cannot be read (" + error.what() + ")");
    }
}

void PackageWorkbook::open(int fd)
{
    try {
        // A descriptor from the caller (fd >= 0) is read through; otherwise the reader opens path_
        // itself.
        reader_ = fd >= 0 ? std::make_unique<zip::Reader>(fd) : std::make_unique<zip::Reader>(path_);
    } catch (const zip::ZipError& error) {
        // An encrypted package gets its own message. Because refuse does not return, the
        // damaged-file message below is reached only for other zip errors.
        if (error.encrypted())
            refuse(std::string("the workbook is password-protected (") + error.what() + ")");
        refuse(std::string("the file is damaged or truncated: ") + error.what());
    } catch (const EngineError& error) {
        refuse(error.description());
    }
    const auto& entries = reader_->entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        byKey_[partKey(entries[i].name)].push_back(int(i));

    // A mimetype entry starting with an OpenDocument type is turned away here with a specific
    // message. Any other mimetype content is ignored.
    if (int mimetype = entryNamed("mimetype"); mimetype >= 0) {
        std::string type = readPart(mimetype, 4096, "mimetype entry");
        if (type.starts_with("application/vnd.oasis.opendocument.spreadsheet"))
            refuse("it is an OpenDocument spreadsheet, a format that is not supported");
        if (type.starts_with("application/vnd.oasis.opendocument"))
            refuse("it is not a workbook (an OpenDocument file of type \"" + type + "\")");
    }

    contentTypesEntry_ = entryNamed("[Content_Types].xml");
    if (contentTypesEntry_ < 0)
        refuse("it is not a workbook (a zip archive without Office Open XML content types)");
    contentTypesBytes_ = readPart(contentTypesEntry_, kMaxPackagePart, "content types part");
    std::optional<XmlPart> contentTypes;
    try {
        contentTypes.emplace("[Content_Types].xml", contentTypesBytes_);
    } catch (const PartError& error) {
        refuse(std::string("the file is damaged: the content types part ") + error.what());
    }
    if (!contentTypes->rootIs(kContentTypesNs, "Types"))
        refuse("the file is damaged: the content types part has an unexpected root element");

    relationshipsEntry_ = entryNamed("_rels/.rels");
    if (relationshipsEntry_ < 0)
        refuse("the file is damaged: the package relationships part (_rels/.rels) is missing, so the main "
               "workbook part cannot be found");
    relationshipsBytes_ = readPart(relationshipsEntry_, kMaxPackagePart, "package relationships part");
    std::optional<XmlPart> relationships;
    try {
        relationships.emplace("_rels/.rels", relationshipsBytes_);
    } catch (const PartError& error) {
        refuse(std::string("the file is damaged: the package relationships part ") + error.what());
    }
    if (!relationships->rootIs(kRelationshipsNs, "Relationships"))
        refuse("the file is damaged: the package relationships part has an unexpected root element");

    std::optional<std::string> mainPart;
    std::array<int, 2> relationCount{};
    // Only Relationship elements in the relationships namespace count. The first officeDocument
    // relationship becomes the main part; a later one falls through to the property checks,
    // matches neither and is skipped.
    for (pugi::xml_node relation : relationships->root().children()) {
        if (relation.type() != pugi::node_element || XmlPart::localName(relation) != "Relationship" ||
            XmlPart::namespaceView(relation) != kRelationshipsNs)
            continue;
        std::string_view type = relation.attribute("Type").value();
        bool external = equalNoCase(relation.attribute("TargetMode").value(), "External");
        std::optional<std::string> target = resolveTarget(relation.attribute("Target").value());
        if (isOneOf(type, kOfficeDocumentTypes) && !mainPart) {
            if (external || !target)
                refuse("the file is damaged: the main workbook part has no usable name");
            mainPart = target;
            // strict_ follows the main relationship's spelling alone, not the namespaces of the
            // parts.
            strict_ = equalNoCase(type, kOfficeDocumentTypes[1]);
            continue;
        }
        PartKind kind = Core;
        if (isOneOf(type, kCoreTypes))
            kind = Core;
        else if (isOneOf(type, kExtendedTypes))
            kind = Extended;
        else
            continue;
        // Each property kind may be named by at most one relationship. A second one refuses the
        // open rather than guessing which part to edit.
        if (++relationCount[kind] > 1)
            refuse(std::string("the file is damaged: the package names two ") + partTitle(kind) + "s");
        if (external || !target)
            refuse(std::string("the file is damaged: the ") + partTitle(kind) + " has no usable name");
        parts_[kind].related = true;
        // The resolved target is provisional. It is replaced by the entry's own spelling when the
        // entry exists.
        parts_[kind].name = *target;
    }
    if (!mainPart)
        refuse("the file is damaged: the package names no main workbook part");
    if (entryNamed(*mainPart) < 0)
        refuse("the file is damaged: the main workbook part \"" + *mainPart + "\" is missing");
    // The content type is lowered before the test. It must contain spreadsheetml or ms-excel,
    // which turns away packages whose main part is anything else.
    std::string mainType = lowered(contentTypeOf(*contentTypes, *mainPart));
    if (mainType.find("spreadsheetml") == std::string::npos && mainType.find("ms-excel") == std::string::npos)
        refuse("it is not a workbook (its main part is of type \"" + mainType + "\")");

    for (PartKind kind : {Core, Extended}) {
        PropertyPart& part = parts_[kind];
        // A kind that no relationship names is looked for at its usual name instead.
        if (!part.related) {
            adoptOrphan(kind, *contentTypes);
            continue;
        }
        part.entry = entryNamed(part.name);
        // A named but missing part keeps entry -1, reads as empty, and is created on save under
        // the relationship's name.
        if (part.entry < 0)
            continue;
        // The entry's own spelling replaces the resolved target, so a rewritten part keeps its
        // exact original name, case and slashes included.
        part.name = reader_->entries()[std::size_t(part.entry)].name;
        part.bytes = readPart(part.entry, kMaxPropertyPart, std::string(partTitle(kind)) + " \"" + part.name + "\"");
        try {
            if (!parsePart(kind, XmlPart(part.name, part.bytes)))
                refuse(std::string("the file is damaged: the ") + partTitle(kind) + " \"" + part.name +
                       "\" has an unexpected root element");
        } catch (const PartError& error) {
            refuse(std::string("the ") + partTitle(kind) + " \"" + part.name + "\" " + error.what());
        }
    }
}

bool PackageWorkbook::parsePart(PartKind kind, const XmlPart& xml)
{
    // Extended parts may use either namespace. Their element lookups then use the root's own
    // namespace, through Slot's empty namespace.
    bool rootOk = kind == Core ? xml.rootIs(kCoreNs, "coreProperties")
                               : xml.rootIs(kExtendedNs, "Properties") || xml.rootIs(kExtendedStrictNs, "Properties");
    if (!rootOk)
        return false;
    for (BuiltinProperty property : kBuiltinProperties) {
        Slot slot = slotOf(property);
        if (slot.part != kind)
            continue;
        std::string ns = slot.namespaceUri.empty() ? XmlPart::namespaceOf(xml.root()) : std::string(slot.namespaceUri);
        // A missing element leaves the value as current_ held it, which is empty after
        // construction.
        if (pugi::xml_node element = xml.child(ns, slot.name))
            current_[std::size_t(property)] = decodeElementText(XmlPart::textOf(element));
    }
    return true;
}

// A part at the usual name with the right content type that no relationship names (a misspelt
// relationship type, say) is taken up rather than left beside a second one. Readers do not see its
// values now, so they count as empty; a save writes every value set for it.
void PackageWorkbook::adoptOrphan(PartKind kind, const XmlPart& contentTypes)
{
    PropertyPart& part = parts_[kind];
    // part.name is set first to a name no entry uses. So when the usual entry exists but is not
    // adopted, a created part does not collide with it: docProps/core.xml taken gives
    // docProps/core1.xml.
    std::string usual = kind == Core ? "docProps/core.xml" : "docProps/app.xml";
    part.name = freshName(usual);
    auto found = byKey_.find(partKey(usual));
    // Adopted only when exactly one entry has the usual key and its content type, from an Override
    // or a Default, matches the expected one exactly.
    if (found == byKey_.end() || found->second.size() != 1 ||
        contentTypeOf(contentTypes, usual) != (kind == Core ? kCoreContentType : kExtendedContentType))
        return;
    const zip::Entry& entry = reader_->entries()[std::size_t(found->second.front())];
    // Read and parse errors are swallowed. The open goes on, and the part is then treated as
    // missing under the fresh name.
    try {
        std::string bytes = reader_->read(entry, kMaxPropertyPart);
        // parsePart fills current_, so restoring seen discards what it found. This keeps adopted
        // values out of property() and out of write's change test.
        std::array<std::string, 8> seen = current_;
        if (!parsePart(kind, XmlPart(entry.name, bytes)))
            return;
        current_ = seen;
        part.adopted = true;
        part.entry = found->second.front();
        part.name = entry.name;
        part.bytes = std::move(bytes);
    } catch (const zip::ZipError&) {
    } catch (const PartError&) {
    }
}

std::string PackageWorkbook::contentTypeOf(const XmlPart& contentTypes, std::string_view partName) const
{
    // An Override whose PartName key matches wins wherever it stands. Otherwise the first Default
    // for the extension is returned, or an empty string when none matches.
    std::string key = partKey(partName);
    std::string byDefault;
    std::size_t slash = key.rfind('/');
    std::size_t dot = key.rfind('.');
    // Only a dot in the last segment starts an extension: docprops/core.xml gives xml, and a.b/c
    // gives none.
    std::string extension =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : key.substr(dot + 1);
    for (pugi::xml_node node : contentTypes.root().children()) {
        if (node.type() != pugi::node_element || XmlPart::namespaceView(node) != kContentTypesNs)
            continue;
        if (XmlPart::localName(node) == "Override" && partKey(node.attribute("PartName").value()) == key)
            return node.attribute("ContentType").value();
        if (XmlPart::localName(node) == "Default" && byDefault.empty() &&
            equalNoCase(node.attribute("Extension").value(), extension))
            byDefault = node.attribute("ContentType").value();
    }
    return byDefault;
}

std::string PackageWorkbook::freshName(std::string_view wanted) const
{
    std::string name(wanted);
    // The caller's names end in .xml. The stem drops those four characters, and numbers from 1 are
    // tried until no entry key matches.
    std::string stem = name.substr(0, name.size() - 4);
    for (int n = 1; byKey_.contains(partKey(name)); ++n)
        name = stem + std::to_string(n) + ".xml";
    return name;
}

void PackageWorkbook::saveAs(const std::string& targetPath) const
{
    AtomicOutput out(targetPath, path_);
    // Errors from reading the source or a part are rewrapped to name the target. commit is reached
    // only after write finished, so on any throw the AtomicOutput destructor removes the temporary
    // file.
    try {
        write(out, targetPath);
    } catch (const zip::ZipError& error) {
        throw EngineError("Cannot save \"" + targetPath + "\": the source \"" + path_ + "\" cannot be read (" +
                          error.what() + ")");
    } catch (const PartError& error) {
        throw EngineError("Cannot save \"" + targetPath + "\": a part " + error.what());
    }
    out.commit();
}

void PackageWorkbook::write(AtomicOutput& out, const std::string& targetPath) const
{
    // A part counts as changed only when one of its values differs from current_. Setting values
    // to what they already are, including empty values on an adopted part, leaves the part
    // untouched.
    std::array<bool, 2> partChanged{};
    for (BuiltinProperty property : kBuiltinProperties) {
        auto index = std::size_t(property);
        if (changed_[index] && *changed_[index] != current_[index])
            partChanged[slotOf(property).part] = true;
    }
    if (!partChanged[Core] && !partChanged[Extended]) {
        // With nothing to edit, the archive is copied as a whole.
        reader_->copyAll(out);
        return;
    }

    std::array<std::string, 2> newBytes;
    bool relationshipsChanged = false;
    bool contentTypesChanged = false;
    // Parsed only when a part has to be added to them, which most saves never need.
    std::optional<XmlPart> relationships;
    std::optional<XmlPart> contentTypes;
    auto parsedRelationships = [&]() -> XmlPart& {
        if (!relationships)
            relationships.emplace("_rels/.rels", relationshipsBytes_);
        return *relationships;
    };
    auto parsedContentTypes = [&]() -> XmlPart& {
        if (!contentTypes)
            contentTypes.emplace("[Content_Types].xml", contentTypesBytes_);
        return *contentTypes;
    };
    for (PartKind kind : {Core, Extended}) {
        if (!partChanged[kind])
            continue;
        const PropertyPart& part = parts_[kind];
        // An existing part is edited from its original bytes so that its other elements survive. A
        // part without an entry starts from the skeleton for its kind, strict or not.
        std::string source = part.entry >= 0 ? part.bytes
                             : kind == Core  ? std::string(kNewCorePart)
                                             : std::string(strict_ ? kNewExtendedStrictPart : kNewExtendedPart);
        XmlPart xml(part.name, source);
        for (BuiltinProperty property : kBuiltinProperties) {
            Slot slot = slotOf(property);
            auto index = std::size_t(property);
            // For a part with an entry, a value equal to current_ is skipped. An adopted part has
            // its real values hidden from current_, so every value set for it is written.
            if (slot.part != kind || !changed_[index] || (*changed_[index] == current_[index] && !part.adopted))
                continue;
            std::string ns =
                slot.namespaceUri.empty() ? XmlPart::namespaceOf(xml.root()) : std::string(slot.namespaceUri);
            std::string text;
            try {
                text = encodeElementText(*changed_[index]);
            } catch (const EngineError& error) {
                throw EngineError("Cannot save \"" + targetPath + "\": " + std::string(nameOf(property)) + ": " +
                                  error.description());
            }
            pugi::xml_node element = xml.child(ns, slot.name);
            // A missing element is appended at the end of the root, with the prefix from slotOf.
            if (!element)
                element = xml.appendChild(ns, slot.name, slot.prefix);
            // Each element may appear once; a later duplicate would contradict the new value.
            for (pugi::xml_node next = element.next_sibling(); next;) {
                // The following sibling is taken before any removal, because remove_child destroys
                // next.
                pugi::xml_node after = next.next_sibling();
                if (next.type() == pugi::node_element && XmlPart::localName(next) == slot.name &&
                    XmlPart::namespaceView(next) == ns)
                    xml.root().remove_child(next);
                next = after;
            }
            // All existing content is cleared, so an empty value leaves an empty element rather
            // than removing it.
            while (element.first_child())
                element.remove_child(element.first_child());
            if (!text.empty())
                element.append_child(pugi::node_pcdata).set_value(text.c_str());
        }
        newBytes[kind] = xml.serialize();

        // A part that no relationship named gets one, with the first rIdN not already taken. With
        // rId1 and rId2 present, the loop tries rId1, then rId2, and stops at rId3.
        if (!part.related) {
            std::set<std::string> ids;
            for (pugi::xml_node relation : parsedRelationships().root().children())
                ids.insert(relation.attribute("Id").value());
            std::string id;
            for (int n = 1; id.empty() || ids.contains(id); ++n)
                id = "rId" + std::to_string(n);
            // parsedRelationships above has already filled relationships, so dereferencing it here
            // is valid.
            pugi::xml_node relation = relationships->appendChild(kRelationshipsNs, "Relationship", "r");
            relation.append_attribute("Id").set_value(id.c_str());
            // Core always uses the first listed spelling; extended follows strict_.
            std::string_view type = kind == Core ? kCoreTypes[0] : strict_ ? kExtendedTypes[1] : kExtendedTypes[0];
            relation.append_attribute("Type").set_value(std::string(type).c_str());
            relation.append_attribute("Target").set_value(part.name.c_str());
            relationshipsChanged = true;
        }
        std::string_view wantedType = kind == Core ? kCoreContentType : kExtendedContentType;
        // Only a created part can lack a fitting content type. The last matching Override is
        // reused, otherwise a new one is added whose PartName carries a leading slash.
        if (part.entry < 0 && contentTypeOf(parsedContentTypes(), part.name) != wantedType) {
            std::string partName = "/" + part.name;
            pugi::xml_node override;
            for (pugi::xml_node node : contentTypes->root().children()) {
                if (node.type() == pugi::node_element && XmlPart::localName(node) == "Override" &&
                    partKey(node.attribute("PartName").value()) == partKey(part.name))
                    override = node;
            }
            if (!override) {
                override = contentTypes->appendChild(kContentTypesNs, "Override", "ct");
                override.append_attribute("PartName").set_value(partName.c_str());
                override.append_attribute("ContentType");
            }
            override.attribute("ContentType").set_value(std::string(wantedType).c_str());
            contentTypesChanged = true;
        }
    }

    zip::Writer writer(out);
    const auto& entries = reader_->entries();
    // Entries keep their original order. Each replaced entry is re-encoded and every other one is
    // copied from the source as stored.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        int index = int(i);
        if (index == parts_[Core].entry && partChanged[Core])
            writer.add(entries[i], newBytes[Core]);
        else if (index == parts_[Extended].entry && partChanged[Extended])
            writer.add(entries[i], newBytes[Extended]);
        else if (index == relationshipsEntry_ && relationshipsChanged)
            writer.add(entries[i], relationships->serialize());
        else if (index == contentTypesEntry_ && contentTypesChanged)
            writer.add(entries[i], contentTypes->serialize());
        else
            writer.copy(*reader_, entries[i]);
    }
    // New parts go after all existing entries, compressed with method 8 (deflate) and stamped with
    // the current local time.
    auto [time, date] = dosNow();
    for (PartKind kind : {Core, Extended}) {
        if (!partChanged[kind] || parts_[kind].entry >= 0)
            continue;
        zip::Entry added;
        added.name = parts_[kind].name;
        added.method = 8;
        added.time = time;
        added.date = date;
        writer.add(added, newBytes[kind]);
    }
    // The source archive's comment is carried over to the copy.
    writer.finish(reader_->comment());
}

} // namespace

std::unique_ptr<WorkbookFile> openPackageWorkbook(const std::string& path)
{
    // Without a descriptor, the reader opens path; path also names the file in every message.
    return std::make_unique<PackageWorkbook>(path, -1);
}

std::unique_ptr<WorkbookFile> openPackageWorkbook(const std::string& path, int fd)
{
    // The reader works through fd, and path is used only in messages.
    return std::make_unique<PackageWorkbook>(path, fd);
}

} // namespace quillset::engine
