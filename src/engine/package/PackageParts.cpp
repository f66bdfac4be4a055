/*
 * Reads the parts of an Office Open XML zip package that hold document properties, and prepares
 * the edits a save writes back. Construction indexes the archive entries by a hash of a
 * case-folded name and reads the content types and package relationships as bytes. It then parses
 * the relationships to find the main part and the core, extended and custom properties parts,
 * checks the main part's content type to tell a workbook, document or presentation, and reads each
 * properties part's values. Failures at open go through refuse as an EngineError, except that a
 * custom part that cannot be read only sets customError_. On save, registerParts adds
 * relationships and content type overrides for new parts, then parses what it wrote to check that
 * a later open reads it back the same way.
 */
#include "engine/package/PackageParts.h"

#include "engine/AsciiCase.h"
#include "engine/ValueText.h"
#include "engine/package/XmlText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>
#include <tuple>

namespace quillset::engine::package {

namespace {

// Parts of one kind the package relationships may name (Office itself has been seen to write two).
constexpr std::size_t kMaxPartsOfAKind = 8;

// Root namespaces of the three properties parts, transitional first and then strict where the
// strict form differs. readValues and readCustom compare them exactly, while relationship types
// are compared ignoring ASCII case through indexIn.
constexpr std::string_view kCoreNs = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr std::string_view kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kExtendedNs = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
constexpr std::string_view kExtendedStrictNs = "http://purl.oclc.org/ooxml/officeDocument/extendedProperties";
constexpr std::string_view kCustomNs = "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties";
constexpr std::string_view kCustomStrictNs = "http://purl.oclc.org/ooxml/officeDocument/customProperties";
constexpr std::string_view kVtNs = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
constexpr std::string_view kVtStrictNs = "http://purl.oclc.org/ooxml/officeDocument/docPropsVTypes";
constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";

// Index 1 is the strict type: readRelationships sets strict_ when the main part is named with it.
constexpr std::string_view kOfficeDocumentTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument"};
// Office's spelling, the one in the standard's text, and the strict one.
constexpr std::string_view kCoreTypes[] = {
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
    "http://schemas.openxmlformats.org/officedocument/2006/relationships/metadata/core-properties",
    "http://purl.oclc.org/ooxml/package/relationships/metadata/core-properties"};
// For both extended and custom, relationshipTypeFor writes index 1 for strict packages and index 0
// otherwise.
constexpr std::string_view kExtendedTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/extendedProperties"};

constexpr std::string_view kCustomTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/customProperties"};

// Content types of the properties parts. adoptOrphan takes up an unnamed part only when its
// content type matches one of these exactly, and withContentTypes adds or updates an override when
// the type of a part does not come out as one of these.
constexpr std::string_view kCoreContentType = "application/vnd.openxmlformats-package.core-properties+xml";
constexpr std::string_view kExtendedContentType =
    "application/vnd.openxmlformats-officedocument.extended-properties+xml";
constexpr std::string_view kCustomContentType = "application/vnd.openxmlformats-officedocument.custom-properties+xml";

} // namespace

// Maps a built-in property to the part, namespace, element name and prefix it is stored under. An
// extended slot has an empty namespace, which readValues replaces by the root element's own
// namespace, so one slot serves both transitional and strict extended parts. PrintedBy has no slot
// and so belongs to no part.
std::optional<Slot> slotOf(BuiltinProperty property)
{
    switch (property) {
    case BuiltinProperty::Title: return Slot{Core, kDcNs, "title", "dc"};
    case BuiltinProperty::Subject: return Slot{Core, kDcNs, "subject", "dc"};
    case BuiltinProperty::Author: return Slot{Core, kDcNs, "creator", "dc"};
    case BuiltinProperty::Keywords: return Slot{Core, kCoreNs, "keywords", "cp"};
    case BuiltinProperty::Comments: return Slot{Core, kDcNs, "description", "dc"};
    case BuiltinProperty::Category: return Slot{Core, kCoreNs, "category", "cp"};
    case BuiltinProperty::LastModifiedBy: return Slot{Core, kCoreNs, "lastModifiedBy", "cp"};
    case BuiltinProperty::Revision: return Slot{Core, kCoreNs, "revision", "cp"};
    case BuiltinProperty::Created: return Slot{Core, kDctermsNs, "created", "dcterms"};
    case BuiltinProperty::Modified: return Slot{Core, kDctermsNs, "modified", "dcterms"};
    case BuiltinProperty::LastPrinted: return Slot{Core, kCoreNs, "lastPrinted", "cp"};
    case BuiltinProperty::ContentStatus: return Slot{Core, kCoreNs, "contentStatus", "cp"};
    case BuiltinProperty::ContentType: return Slot{Core, kCoreNs, "contentType", "cp"};
    case BuiltinProperty::Identifier: return Slot{Core, kDcNs, "identifier", "dc"};
    case BuiltinProperty::Language: return Slot{Core, kDcNs, "language", "dc"};
    case BuiltinProperty::Version: return Slot{Core, kCoreNs, "version", "cp"};
    case BuiltinProperty::Manager: return Slot{Extended, {}, "Manager", ""};
    case BuiltinProperty::Company: return Slot{Extended, {}, "Company", ""};
    case BuiltinProperty::TotalEditingTime: return Slot{Extended, {}, "TotalTime", ""};
    case BuiltinProperty::Template: return Slot{Extended, {}, "Template", ""};
    case BuiltinProperty::HyperlinkBase: return Slot{Extended, {}, "HyperlinkBase", ""};
    case BuiltinProperty::Application: return Slot{Extended, {}, "Application", ""};
    case BuiltinProperty::PrintedBy: break; // no element in either part
    }
    return std::nullopt;
}

// False for a property without a slot, so PrintedBy is in neither the core nor the extended part.
bool isIn(BuiltinProperty property, PartKind kind)
{
    std::optional<Slot> slot = slotOf(property);
    return slot && slot->part == kind;
}

namespace {

// TotalTime is counted in minutes, so durations are converted through this many ticks.
constexpr Ticks kTicksPerMinute = 60 * kTicksPerSecond;
// TotalTime is a 32-bit integer of minutes.
constexpr Ticks kMostMinutes = 2147483647;

} // namespace

// Turns the text a caller sets into the text written to the part, or nullopt with the reason in
// why. An instant is normalised through instantOfText and textOfInstant, and is left as typed when
// it does not parse. A duration becomes whole minutes: exactly two hours, 120 * kTicksPerMinute
// ticks, is stored as "120", while two hours and thirty seconds leaves a remainder and is refused.
// Text that is not a duration is stored unchanged.
std::optional<std::string> storedText(BuiltinProperty property, const std::string& value, std::string* why)
{
    // Empty text clears a value and needs no conversion for any kind.
    if (value.empty())
        return value;
    if (kindOf(property) == ValueKind::Instant) {
        std::optional<Ticks> instant = instantOfText(value);
        return instant ? textOfInstant(*instant) : value;
    }
    if (kindOf(property) != ValueKind::Duration)
        return value;
    std::optional<Ticks> duration = durationOfText(value);
    if (!duration)
        return value;
    // The remainder test comes first, so a duration that is both fractional and too long is
    // reported as not being in whole minutes.
    std::string reason = *duration % kTicksPerMinute ? "the format counts the editing time in whole minutes"
                         : *duration / kTicksPerMinute > kMostMinutes
                             ? "the format counts the editing time in minutes, at most " + std::to_string(kMostMinutes)
                             : "";
    // why is written even when the reason is empty, so a caller that reuses the string sees
    // success as an empty reason.
    if (why)
        *why = reason;
    if (!reason.empty())
        return std::nullopt;
    return std::to_string(*duration / kTicksPerMinute);
}

// Reverses storedText for reading: a stored instant is shown in the engine's instant form, and
// TotalTime minutes become a duration. Stored text that is not a non-negative integer of at most
// kMostMinutes is shown unchanged.
std::string shownText(BuiltinProperty property, const std::string& stored)
{
    if (kindOf(property) == ValueKind::Instant) {
        std::optional<Ticks> instant = instantOfText(stored);
        return instant ? textOfInstant(*instant) : stored;
    }
    if (kindOf(property) != ValueKind::Duration)
        return stored;
    std::optional<std::string> minutes = integerOfText(stored);
    // The length test keeps stoll in range: more than ten digits can never be at most
    // kMostMinutes, and ten digits fit a long long.
    if (!minutes || minutes->starts_with('-') || minutes->size() > 10 || std::stoll(*minutes) > kMostMinutes)
        return stored;
    return textOfDuration(std::stoll(*minutes) * kTicksPerMinute);
}

// Used in error messages; any kind other than Core or Extended is called the custom part.
const char* partTitle(PartKind kind)
{
    return kind == Core       ? "core properties part"
           : kind == Extended ? "extended properties part"
                              : "custom properties part";
}

namespace {

// The position of type in types, or -1.
template <std::size_t N>
int indexIn(std::string_view type, const std::string_view (&types)[N])
{
    // The comparison ignores ASCII case, and the first match gives the index.
    for (std::size_t i = 0; i < N; ++i) {
        if (equalIgnoringAsciiCase(type, types[i]))
            return int(i);
    }
    return -1;
}

template <std::size_t N>
bool isOneOf(std::string_view type, const std::string_view (&types)[N])
{
    return indexIn(type, types) >= 0;
}

// Value of a hexadecimal digit in either case, 0 to 15, or -1 for any other character.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lowerAscii(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace

// Key under which part names are compared: ASCII-lowered, with backslashes made slashes and
// leading slashes dropped. For example "/DocProps\Core.xml" and "docprops/core.xml" both give
// "docprops/core.xml". Percent escapes and dot segments are left as they are; resolveTarget
// handles those for relationship targets.
std::string partKey(std::string_view name)
{
    std::string key = asciiLowered(name);
    for (char& c : key) {
        if (c == '\\')
            c = '/';
    }
    // Every leading slash goes, so "//a.xml" gives the same key as "a.xml".
    while (!key.empty() && key.front() == '/')
        key.erase(0, 1);
    return key;
}

// Turns a relationship target into a part name relative to the package root. Percent escapes are
// decoded, backslashes become slashes, empty and "." segments are dropped, and ".." removes the
// segment before it. For example "/xl/../docProps/my%20core.xml" becomes "docProps/my core.xml". A
// ".." with nothing to remove, or a target that leaves no segment, gives nullopt.
std::optional<std::string> resolveTarget(std::string_view target)
{
    std::string decoded;
    for (std::size_t i = 0; i < target.size(); ++i) {
        // A '%' not followed by two hex digits is kept as a literal character.
        if (target[i] == '%' && i + 2 < target.size() && hexDigit(target[i + 1]) >= 0 && hexDigit(target[i + 2]) >= 0) {
            decoded.push_back(char(hexDigit(target[i + 1]) * 16 + hexDigit(target[i + 2])));
            i += 2;
        } else {
            decoded.push_back(target[i] == '\\' ? '/' : target[i]);
        }
    }
    std::vector<std::string> segments;
    std::size_t start = 0;
    // Running to start == size visits the segment after the last slash, even an empty one; the
    // loop ends after the first segment with no slash after it.
    while (start <= decoded.size()) {
        std::size_t slash = decoded.find('/', start);
        std::string segment = decoded.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // A ".." at the top cannot climb out of the package, so the whole target is rejected
        // rather than clamped.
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
    // A target such as "/" or "." names no part.
    if (segments.empty())
        return std::nullopt;
    std::string path;
    for (const std::string& segment : segments)
        path += (path.empty() ? "" : "/") + segment;
    return path;
}

// Always throws, which is why readPart and parsed need no return statement after their catch
// blocks.
void PackageParts::refuse(ErrorKind kind, const std::string& reason, int systemError) const
{
    throw EngineError(kind, "Cannot open \"" + path_ + "\": " + reason, systemError);
}

// Returns the index of every entry whose key equals the key of name, in entry order. byKey_ is
// sorted by hash and then index, so lower_bound with INT_MIN lands on the first pair of that hash.
// Each candidate is checked against the full key, since different keys can share a hash.
std::vector<int> PackageParts::entriesNamed(std::string_view name) const
{
    std::string key = partKey(name);
    std::size_t hash = std::hash<std::string>{}(key);
    std::vector<int> found;
    auto first = std::lower_bound(byKey_.begin(), byKey_.end(), std::pair(hash, INT_MIN));
    // The loop stops at the first pair with another hash, because equal hashes are contiguous
    // after the sort.
    for (auto it = first; it != byKey_.end() && it->first == hash; ++it) {
        if (partKey(reader_->entries()[std::size_t(it->second)].name) == key)
            found.push_back(it->second);
    }
    return found;
}

// -1 when no entry has the key. Two entries whose names differ only in case or slashes share a
// key, and that refuses the open as damage.
int PackageParts::entryNamed(std::string_view name) const
{
    std::vector<int> found = entriesNamed(name);
    if (found.empty())
        return -1;
    if (found.size() > 1)
        refuse(ErrorKind::Damaged,
               "the file is damaged: the package holds two entries named \"" + std::string(name) + "\"");
    return found.front();
}

// Reads at most limit bytes of the entry. A zip error becomes a Damaged refusal that names what
// was being read.
std::string PackageParts::readPart(int entry, std::uint64_t limit, const std::string& what) const
{
    const zip::Entry& e = reader_->entries()[std::size_t(entry)];
    try {
        return reader_->read(e, limit);
    } catch (const zip::ZipError& error) {
        refuse(ErrorKind::Damaged, "the file is damaged: the " + what + " cannot be read (" + error.what() + ")");
    }
}

// maxMarkup bounds how many nodes and attributes the parse accepts; a parse error becomes a
// Damaged refusal that names the part.
XmlPart PackageParts::parsed(const std::string& name, const std::string& bytes, std::size_t maxMarkup,
                             const std::string& what) const
{
    try {
        return XmlPart(name, bytes, maxMarkup);
    } catch (const PartError& error) {
        refuse(ErrorKind::Damaged, "the file is damaged: the " + what + " " + error.what());
    }
}

// openArchive runs before this object exists, turning archive errors into EngineError with the
// path in the message.
PackageParts::PackageParts(std::string path, int fd)
    : PackageParts(path, openArchive(path, fd))
{
}

PackageParts::PackageParts(std::string path, std::unique_ptr<zip::Reader> reader)
    : path_(std::move(path))
    , reader_(std::move(reader))
{
    readParts();
}

// The order of the steps matters. readRelationships fills mainPart_ and parts_, which
// checkMainPart and readPropertyParts then use. Custom parts come last, so a fresh custom name is
// chosen only after the core and extended names, including fresh or adopted ones, are in parts_.
void PackageParts::readParts()
{
    indexEntries();
    readPackageParts();
    // One parsed tree at a time: the relationships are read out and dropped before the content types.
    readRelationships();
    // One tree of the content types serves the main part check and both orphan lookups, and is
    // dropped when readParts returns.
    XmlPart contentTypes = parsed("[Content_Types].xml", contentTypesBytes_, kMaxPackageMarkup, "content types part");
    if (!contentTypes.rootIs(kContentTypesNs, "Types"))
        refuse(ErrorKind::Damaged, "the file is damaged: the content types part has an unexpected root element");
    checkMainPart(contentTypes);
    // Only core and extended parts can refuse the open here; custom parts go through
    // readCustomParts, which only notes failures.
    for (PartKind kind : {Core, Extended})
        readPropertyParts(kind, contentTypes);
    readCustomParts();
}

// A descriptor of 0 or more is handed to the reader, otherwise the path is opened. Messages are
// built from its own path argument, since it runs from the delegating constructor before path_ is
// set. A zip error becomes Encrypted when the reader marks the archive encrypted and Damaged
// otherwise. An EngineError from the reader keeps its kind and system error, with the path added
// to the message.
std::unique_ptr<zip::Reader> PackageParts::openArchive(const std::string& path, int fd)
{
    auto refuseArchive = [&](ErrorKind kind, const std::string& reason, int systemError = 0) {
        return EngineError(kind, "Cannot open \"" + path + "\": " + reason, systemError);
    };
    try {
        return fd >= 0 ? std::make_unique<zip::Reader>(fd) : std::make_unique<zip::Reader>(path);
    } catch (const zip::ZipError& error) {
        if (error.encrypted())
            throw refuseArchive(ErrorKind::Encrypted,
                                std::string("the document is password-protected (") + error.what() + ")");
        throw refuseArchive(ErrorKind::Damaged, std::string("the file is damaged or truncated: ") + error.what());
    } catch (const EngineError& error) {
        throw refuseArchive(error.kind(), error.description(), error.systemError());
    }
}

// Builds byKey_ as pairs of the hash of each entry's key and the entry's index, sorted so that
// entriesNamed can search it by hash.
void PackageParts::indexEntries()
{
    const auto& entries = reader_->entries();
    byKey_.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        byKey_.emplace_back(std::hash<std::string>{}(partKey(entries[i].name)), int(i));
    std::sort(byKey_.begin(), byKey_.end());
}

// The content types and package relationships, as bytes: each is parsed only while it is needed.
void PackageParts::readPackageParts()
{
    // A zip archive without content types is not an Office package at all, hence NotADocument
    // rather than Damaged.
    contentTypesEntry_ = entryNamed("[Content_Types].xml");
    if (contentTypesEntry_ < 0)
        refuse(ErrorKind::NotADocument,
               "it is not an office document (a zip archive without Office Open XML content types)");
    contentTypesBytes_ = readPart(contentTypesEntry_, kMaxPackagePart, "content types part");
    // Only the package relationships say which part is the main one, so their absence refuses the
    // open.
    relationshipsEntry_ = entryNamed("_rels/.rels");
    if (relationshipsEntry_ < 0)
        refuse(ErrorKind::Damaged,
               "the file is damaged: the package relationships part (_rels/.rels) is missing, so the main "
               "part cannot be found");
    relationshipsBytes_ = readPart(relationshipsEntry_, kMaxPackagePart, "package relationships part");
}

namespace {

// The kind a main part's content type makes a package, from the families of spreadsheet, word-processing
// and presentation types (each with its templates, macro-enabled and binary variants).
std::optional<PackageKind> kindOfMainType(const std::string& type)
{
    // type arrives lowered. Any type mentioning spreadsheetml or ms-excel is a workbook whatever
    // its ending, which also takes in the binary workbook types.
    auto has = [&](std::string_view word) { return type.find(word) != std::string::npos; };
    if (has("spreadsheetml") || has("ms-excel"))
        return PackageKind::Workbook;
    // Documents and presentations must end in ".main+xml":
    // "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml" gives
    // Document, while an ordinary wordprocessingml part type without that ending gives nullopt.
    if (!type.ends_with(".main+xml"))
        return std::nullopt;
    if (has("wordprocessingml") || has("ms-word"))
        return PackageKind::Document;
    if (has("presentationml") || has("ms-powerpoint"))
        return PackageKind::Presentation;
    return std::nullopt;
}

} // namespace

// Needs mainPart_ from readRelationships. The main part must exist as an entry, and its content
// type must name one of the three families; an empty or other type refuses the open as
// Unsupported. On success it sets kind_.
void PackageParts::checkMainPart(const XmlPart& contentTypes)
{
    if (!mainPart_)
        refuse(ErrorKind::Damaged, "the file is damaged: the package names no main part");
    if (entryNamed(*mainPart_) < 0)
        refuse(ErrorKind::Damaged, "the file is damaged: the main part \"" + *mainPart_ + "\" is missing");
    std::string mainType = asciiLowered(contentTypeOf(contentTypes, *mainPart_));
    std::optional<PackageKind> kind = kindOfMainType(mainType);
    if (!kind)
        refuse(ErrorKind::Unsupported, "it is an Office Open XML package that is not a workbook, document or "
                                       "presentation (its main part is of type \"" +
                                           mainType + "\")");
    kind_ = *kind;
}

// When no part of this kind is named, a part at the usual name may be adopted instead. Otherwise
// each named part that exists is read and parsed, and a part without an entry keeps entry -1 and
// is skipped. Every part keeps its bytes, values and presence flags for the save, but only the
// first part found supplies current_ and keeps its parsed tree; since nameParts sorted by rank,
// that is the part named with the first type in its list when there is one.
void PackageParts::readPropertyParts(PartKind kind, const XmlPart& contentTypes)
{
    if (parts_[kind].empty()) {
        adoptOrphan(kind, contentTypes);
        return;
    }
    bool read = false;
    for (PropertyPart& part : parts_[kind]) {
        part.entry = entryNamed(part.name);
        if (part.entry < 0)
            continue;
        // The entry's own spelling replaces the relationship's, since the lookup ignored case,
        // backslashes and leading slashes.
        part.name = reader_->entries()[std::size_t(part.entry)].name;
        std::string what = std::string(partTitle(kind)) + " \"" + part.name + "\"";
        part.bytes = readPart(part.entry, kMaxPropertyPart, what);
        try {
            auto tree = std::make_unique<XmlPart>(part.name, part.bytes, kMaxPropertyMarkup);
            // A false return means the root is wrong. The EngineError that refuse throws inside
            // the try is not caught by the PartError handler below.
            if (!readValues(kind, *tree, part.values, &part.present))
                refuse(ErrorKind::Damaged, "the file is damaged: the " + what + " has an unexpected root element");
            if (!read)
                part.tree = std::move(tree);
        } catch (const PartError& error) {
            refuse(ErrorKind::Damaged, "the " + what + " " + error.what());
        }
        // Readers take the part of the usual relationship type; failing that, the next one there is.
        if (!read) {
            for (BuiltinProperty property : kEveryProperty) {
                if (isIn(property, kind))
                    current_[std::size_t(property)] = part.values[std::size_t(property)];
            }
            read = true;
        }
    }
}

namespace {

// The kind of property part a relationship type names, with the type's place in its list (Office's
// spelling first); nullopt for any other type.
std::optional<std::pair<PartKind, int>> propertyKindOf(std::string_view type)
{
    // rank is the type's place in its list, which nameParts uses to sort parts of one kind.
    if (int rank = indexIn(type, kCoreTypes); rank >= 0)
        return std::pair(Core, rank);
    if (int rank = indexIn(type, kExtendedTypes); rank >= 0)
        return std::pair(Extended, rank);
    if (int rank = indexIn(type, kCustomTypes); rank >= 0)
        return std::pair(Custom, rank);
    return std::nullopt;
}

} // namespace

// Only the first officeDocument relationship sets mainPart_; any later one falls through to
// propertyKindOf, which gives nullopt and skips it. A core or extended relationship that is
// external or whose target does not resolve refuses the open, while such a custom relationship
// only sets customError_. Relationship types outside the known lists are ignored.
void PackageParts::readRelationships()
{
    XmlPart relationships = parsed("_rels/.rels", relationshipsBytes_, kMaxPackageMarkup, "package relationships part");
    if (!relationships.rootIs(kRelationshipsNs, "Relationships"))
        refuse(ErrorKind::Damaged,
               "the file is damaged: the package relationships part has an unexpected root element");
    NamedParts named;
    for (pugi::xml_node relation : relationships.root().children()) {
        if (!relationships.is(relation, kRelationshipsNs, "Relationship"))
            continue;
        // With pugixml a missing attribute reads as an empty string, so a relationship without
        // Target resolves to nullopt.
        std::string_view type = relation.attribute("Type").value();
        bool external = equalIgnoringAsciiCase(relation.attribute("TargetMode").value(), "External");
        std::optional<std::string> target = resolveTarget(relation.attribute("Target").value());
        if (isOneOf(type, kOfficeDocumentTypes) && !mainPart_) {
            if (external || !target)
                refuse(ErrorKind::Damaged, "the file is damaged: the main part has no usable name");
            mainPart_ = target;
            // strict_ decides which relationship types a save writes for parts it adds.
            strict_ = equalIgnoringAsciiCase(type, kOfficeDocumentTypes[1]);
            continue;
        }
        std::optional<std::pair<PartKind, int>> kind = propertyKindOf(type);
        if (!kind)
            continue;
        if (external || !target) {
            // Custom properties are read on demand: such a part only keeps them from being read.
            if (kind->first != Custom)
                refuse(ErrorKind::Damaged,
                       std::string("the file is damaged: the ") + partTitle(kind->first) + " has no usable name");
            customError_ = "the package names its custom properties part without a usable name";
            continue;
        }
        // Named parts are gathered per kind with their rank, and only become parts_ in nameParts.
        named[kind->first].push_back({kind->second, *target});
    }
    nameParts(named);
}

// For each kind, sorts the named parts by rank, stably, so that relationships of one rank keep
// their document order. A name repeated within a kind is kept once. A name already taken by an
// earlier kind refuses the open, unless the current kind is Custom, where the custom claim is
// dropped and customError_ is set.
void PackageParts::nameParts(NamedParts& named)
{
    std::map<std::string, PartKind> seen;
    for (PartKind kind : kPartKinds) {
        std::stable_sort(named[kind].begin(), named[kind].end(),
                         [](const NamedPart& a, const NamedPart& b) { return a.rank < b.rank; });
        std::set<std::string> ofKind;
        for (const NamedPart& part : named[kind]) {
            std::string key = partKey(part.name);
            // The set is per kind, so a duplicate within a kind is silently merged, while the same
            // name across kinds goes to the check below.
            if (!ofKind.insert(key).second)
                continue; // named twice: one part
            if (auto [other, fresh] = seen.emplace(key, kind); !fresh) {
                constexpr const char* kWord[] = {"core", "extended", "custom"};
                std::string both = "the package names \"" + part.name + "\" as both its " + kWord[other->second] +
                                   " and its " + kWord[kind] + " properties part";
                if (kind != Custom)
                    refuse(ErrorKind::Damaged, "the file is damaged: " + both);
                customError_ = both;
                continue;
            }
            // related marks a part the package relationships already name, so a save need not add
            // a relationship for it.
            parts_[kind].push_back({.related = true, .name = part.name});
        }
        // Counted after the loop over the kind, so merged duplicates and dropped custom claims do
        // not count towards the limit.
        if (parts_[kind].size() > kMaxPartsOfAKind)
            refuse(ErrorKind::Damaged, "the file is damaged: the package names " + std::to_string(parts_[kind].size()) +
                                           " " + partTitle(kind) + "s (at most " + std::to_string(kMaxPartsOfAKind) +
                                           " are accepted)");
    }
}

// Custom properties are not needed to set the built-in ones, so a custom part that cannot be read is
// noted (reading or changing custom properties then fails) rather than refused at open.
void PackageParts::readCustomParts()
{
    // With no custom part, only a fresh name is recorded, docProps/custom.xml or
    // docProps/custom1.xml and so on when that is taken, so a save that adds custom properties has
    // a name that clashes with no entry or other part.
    if (parts_[Custom].empty()) {
        parts_[Custom].push_back({.name = freshName("docProps/custom.xml")});
        return;
    }
    bool read = false;
    for (PropertyPart& part : parts_[Custom]) {
        part.entry = entryNamed(part.name);
        if (part.entry < 0)
            continue;
        const zip::Entry& entry = reader_->entries()[std::size_t(part.entry)];
        part.name = entry.name;
        std::string what = std::string(partTitle(Custom)) + " \"" + part.name + "\"";
        // Errors set customError_ instead of refusing, and a later failing part replaces the
        // message of an earlier one.
        try {
            part.bytes = reader_->read(entry, kMaxPropertyPart);
            if (!readCustom(XmlPart(part.name, part.bytes, kMaxPropertyMarkup), part.custom))
                customError_ = "the " + what + " has an unexpected root element";
        } catch (const zip::ZipError& error) {
            customError_ = "the " + what + " cannot be read (" + error.what() + ")";
        } catch (const PartError& error) {
            customError_ = "the " + what + " " + error.what();
        }
        // A part counts as read even when it failed, so currentCustom_ comes from the first part
        // that exists, with whatever properties it holds at that point.
        if (!read)
            currentCustom_ = part.custom;
        read = true;
    }
}

namespace {

// Maps a vt element's local name to one of the engine's type words; any element not listed is
// "other".
std::string customType(std::string_view local)
{
    static const std::map<std::string_view, std::string_view> kTypes = {
        {"lpwstr", "text"},    {"lpstr", "text"},  {"bstr", "text"},    {"i1", "integer"},    {"i2", "integer"},
        {"i4", "integer"},     {"i8", "integer"},  {"int", "integer"},  {"ui1", "integer"},   {"ui2", "integer"},
        {"ui4", "integer"},    {"ui8", "integer"}, {"uint", "integer"}, {"r4", "number"},     {"r8", "number"},
        {"decimal", "number"}, {"cy", "number"},   {"bool", "boolean"}, {"filetime", "date"}, {"date", "date"}};
    auto found = kTypes.find(local);
    return std::string(found == kTypes.end() ? "other" : found->second);
}

// One property element: its name, and the type and text of its one value element.
CustomProperty customOf(const XmlPart& xml, pugi::xml_node property)
{
    // The name is decoded; type stays "other" and value stays empty when the property has no
    // element child.
    CustomProperty out{decodeElementText(property.attribute("name").value()), "other", ""};
    pugi::xml_node value = property.first_child();
    while (value && value.type() != pugi::node_element)
        value = value.next_sibling();
    if (!value)
        return out;
    // A value element outside both vt namespaces keeps type "other", but its text is still taken.
    std::string_view ns = xml.uriOf(value);
    if (ns == kVtNs || ns == kVtStrictNs)
        out.type = customType(XmlPart::localName(value));
    out.value = decodeElementText(XmlPart::textOf(value));
    // Booleans become "true" or "false" from true, false, 1 or 0 in any case; any other text makes
    // the property "other", so it is not shown as a boolean.
    if (out.type == "boolean") {
        std::string word = asciiLowered(out.value);
        if (word == "true" || word == "1")
            out.value = "true";
        else if (word == "false" || word == "0")
            out.value = "false";
        else
            out.type = "other";
    }
    return out;
}

// The integer elements: their size in bytes and whether they are signed.
bool integerElement(std::string_view local, int& bytes, bool& isSigned)
{
    // Byte width and signedness per integer element; "int" and "uint" count as four bytes.
    static const std::map<std::string_view, std::pair<int, bool>> kIntegers = {
        {"i1", {1, true}},   {"i2", {2, true}},   {"i4", {4, true}},   {"int", {4, true}},   {"i8", {8, true}},
        {"ui1", {1, false}}, {"ui2", {2, false}}, {"ui4", {4, false}}, {"uint", {4, false}}, {"ui8", {8, false}}};
    auto found = kIntegers.find(local);
    if (found == kIntegers.end())
        return false;
    std::tie(bytes, isSigned) = found->second;
    return true;
}

// A number as vt:r4, vt:decimal or vt:cy write it (vt:r8 as it is): r4 rounded to a float, decimal
// without an exponent, cy with four decimals.
std::string numberForm(std::string_view local, std::string& value)
{
    // Text that is not a number counts as 0. The return is an error message, empty on success, and
    // value is rewritten in place: for cy, "2.5" becomes "2.5000".
    const double number = numberOfText(value).value_or(0);
    if (local == "r4") {
        // r4 is checked against the largest float first, since converting a larger double to float
        // would not give a usable value.
        if (std::fabs(number) > double(std::numeric_limits<float>::max()))
            return "\"" + value + "\" is too large for this property's type (a 4-byte number)";
        value = textOfNumber(float(number));
    } else if (local == "decimal") {
        value = textOfDecimal(number);
    } else if (local == "cy") {
        if (std::fabs(number) >= 922337203685477.0)
            return "\"" + value + "\" is too large for this property's type (a currency amount)";
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.4f", number);
        value = buffer;
    }
    return "";
}

} // namespace

// Checks and rewrites value for the vt element local that stores a custom property meant to have
// the engine type type. The element must map to that same type, an integer must fit its byte
// width, and a number is reformatted by numberForm. A filetime before -kFileTimeAt1970 is refused;
// text that does not parse as an instant counts as 0 and passes. Returns an empty string on
// success or the reason.
std::string PackageParts::storedForm(std::string_view local, std::string_view type, std::string& value)
{
    if (customType(local) != type)
        return "its stored type differs from one custom properties part to another";
    int bytes = 0;
    bool isSigned = false;
    if (integerElement(local, bytes, isSigned) && !integerFits(value, bytes, isSigned))
        return "\"" + value + "\" does not fit this property's type (whole numbers " + rangeOfInteger(bytes, isSigned) +
               ")";
    if (type == "number")
        return numberForm(local, value);
    if (local == "filetime" && instantOfText(value).value_or(0) < -kFileTimeAt1970)
        return "\"" + value + "\" is before 1601, which this property's type cannot hold";
    return "";
}

// Root namespace for a new custom part, strict or transitional.
std::string_view PackageParts::customNamespace(bool strict)
{
    return strict ? kCustomStrictNs : kCustomNs;
}

// Values written into a custom part use the vt namespace that matches its root, strict or
// transitional.
std::string_view PackageParts::valueNamespace(const XmlPart& custom)
{
    return custom.uriOf(custom.root()) == kCustomStrictNs ? kVtStrictNs : kVtNs;
}

// Accepts a Properties root in either custom namespace and returns false for any other root.
// properties is cleared only after the root is accepted, so a false return leaves it as it was.
// Property elements are matched in the root's own namespace and need a name attribute.
bool PackageParts::readCustom(const XmlPart& xml, std::vector<CustomProperty>& properties)
{
    if (!xml.rootIs(kCustomNs, "Properties") && !xml.rootIs(kCustomStrictNs, "Properties"))
        return false;
    std::string_view ns = xml.uriOf(xml.root());
    properties.clear();
    for (pugi::xml_node element : xml.root().children()) {
        if (xml.is(element, ns, "property") && element.attribute("name"))
            properties.push_back(customOf(xml, element));
    }
    return true;
}

// Fills values only for properties whose slot is in kind. Properties the part does not hold keep
// whatever values had before, and present is set only for the properties found. The core root must
// be in the transitional core namespace; the extended root may be in either extended namespace.
bool PackageParts::readValues(PartKind kind, const XmlPart& xml, Values& values, Present* present)
{
    bool rootOk = kind == Core ? xml.rootIs(kCoreNs, "coreProperties")
                               : xml.rootIs(kExtendedNs, "Properties") || xml.rootIs(kExtendedStrictNs, "Properties");
    if (!rootOk)
        return false;
    const std::string rootNs = xml.namespaceOf(xml.root());
    for (BuiltinProperty property : kEveryProperty) {
        std::optional<Slot> slot = slotOf(property);
        if (!slot || slot->part != kind)
            continue;
        // An empty slot namespace is an extended element, looked up in whichever extended
        // namespace the root uses.
        std::string ns = slot->namespaceUri.empty() ? rootNs : std::string(slot->namespaceUri);
        if (pugi::xml_node element = xml.child(ns, slot->name)) {
            // shownText turns stored text into what readers see, for example TotalTime minutes
            // into a duration.
            values[std::size_t(property)] = shownText(property, decodeElementText(XmlPart::textOf(element)));
            if (present)
                (*present)[std::size_t(property)] = true;
        }
    }
    return true;
}

// A part at the usual name with the right content type that no relationship names (a misspelt
// relationship type, say) is taken up rather than left beside a second one. Readers do not see its
// values now, so they count as empty; a save writes every value set for it.
void PackageParts::adoptOrphan(PartKind kind, const XmlPart& contentTypes)
{
    PropertyPart part;
    std::string usual = kind == Core ? "docProps/core.xml" : "docProps/app.xml";
    // The fresh name is chosen first, so it is kept when nothing is adopted: if the usual entry
    // exists but cannot be adopted, a new core part becomes docProps/core1.xml.
    part.name = freshName(usual);
    std::vector<int> found = entriesNamed(usual);
    // Exactly one entry at the usual name with exactly the expected content type is required. A
    // read or parse error leaves the part unadopted without refusing the open.
    if (found.size() == 1 &&
        contentTypeOf(contentTypes, usual) == (kind == Core ? kCoreContentType : kExtendedContentType)) {
        const zip::Entry& entry = reader_->entries()[std::size_t(found.front())];
        try {
            std::string bytes = reader_->read(entry, kMaxPropertyPart);
            Values seen;
            // namedPart stops an entry that a relationship of another kind already claims from
            // being taken up a second time; seen only shows that the part parses with the right
            // root.
            if (!namedPart(entry.name) && readValues(kind, XmlPart(entry.name, bytes, kMaxPropertyMarkup), seen)) {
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

// An Override whose PartName has the same key wins as soon as it is met. Otherwise the first
// Default whose Extension matches the part's extension, ignoring case, is used; the extension is
// what follows the last dot of the last segment. For example "docProps/core.xml" looks for an
// override of "/docProps/core.xml" and else the Default for "xml". Empty when neither matches.
std::string PackageParts::contentTypeOf(const XmlPart& contentTypes, std::string_view partName) const
{
    std::string key = partKey(partName);
    std::string byDefault;
    std::size_t slash = key.rfind('/');
    std::size_t dot = key.rfind('.');
    std::string extension =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : key.substr(dot + 1);
    for (pugi::xml_node node : contentTypes.root().children()) {
        // Only elements in the content types namespace count, so foreign elements in the part are
        // skipped.
        if (node.type() != pugi::node_element || contentTypes.uriOf(node) != kContentTypesNs)
            continue;
        if (XmlPart::localName(node) == "Override" && partKey(node.attribute("PartName").value()) == key)
            return node.attribute("ContentType").value();
        if (XmlPart::localName(node) == "Default" && byDefault.empty() &&
            equalIgnoringAsciiCase(node.attribute("Extension").value(), extension))
            byDefault = node.attribute("ContentType").value();
    }
    return byDefault;
}

// Whether an entry or a part this package names (or will make) has this name.
bool PackageParts::nameTaken(std::string_view name) const
{
    // Covers archive entries and names recorded in parts_, including fresh names not yet written.
    return !entriesNamed(name).empty() || namedPart(name);
}

// True when a part of any kind in parts_ has the same key as name.
bool PackageParts::namedPart(std::string_view name) const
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

// Drops the last four characters, the ".xml" callers pass, and appends 1, 2 and so on until the
// name is free: "docProps/custom.xml" then "docProps/custom1.xml", then "docProps/custom2.xml".
std::string PackageParts::freshName(std::string_view wanted) const
{
    std::string name(wanted);
    std::string stem = name.substr(0, name.size() - 4);
    for (int n = 1; nameTaken(name); ++n)
        name = stem + std::to_string(n) + ".xml";
    return name;
}

namespace {

// What a later open would refuse is not written.
std::string serializedPackagePart(const XmlPart& xml, const char* what, const std::string& targetPath)
{
    // Uses the same size and markup limits an open applies, so a save never writes a part that
    // would make its own file refuse to open.
    std::string bytes = xml.serialize();
    std::size_t markup = XmlPart::markupOf(bytes);
    if (bytes.size() > kMaxPackagePart || markup > kMaxPackageMarkup)
        throw EngineError(ErrorKind::Unsupported,
                          "Cannot save \"" + targetPath + "\": the " + what + " would be " +
                              std::to_string(bytes.size()) + " bytes with " + std::to_string(markup) +
                              " nodes and attributes, more than is read back (" + std::to_string(kMaxPackagePart) +
                              " bytes, " + std::to_string(kMaxPackageMarkup) + " nodes and attributes)");
    return bytes;
}

// What was added is read back as a later open reads it, so that no copy names a part in a way the
// engine would not find.
[[noreturn]] void notReadBack(const char* what, const std::string& targetPath)
{
    // Always throws, so a save stops before any changed part is used.
    throw EngineError(ErrorKind::Unsupported,
                      "Cannot save \"" + targetPath + "\": the new " + what + " would not be read back as meant");
}

// Any kind other than Core or Extended gets the custom content type.
std::string_view contentTypeFor(PartKind kind)
{
    return kind == Core ? kCoreContentType : kind == Extended ? kExtendedContentType : kCustomContentType;
}

// Core always gets the first core type, even in strict packages; extended and custom get their
// strict type when strict is true.
std::string_view relationshipTypeFor(PartKind kind, bool strict)
{
    switch (kind) {
    case Core: return kCoreTypes[0];
    case Extended: return kExtendedTypes[strict ? 1 : 0];
    case Custom: return kCustomTypes[strict ? 1 : 0];
    }
    // Reached only for a value outside the three kinds.
    return kCoreTypes[0];
}

} // namespace

// Relationships and content types are parsed only when a part is added to them, which most saves never
// need, and one at a time.
void PackageParts::registerParts(const PartList& unrelated, const PartList& missing, const std::string& targetPath,
                                 std::map<int, std::string>& replaced) const
{
    // unrelated lists new parts the package relationships do not name, and missing lists parts
    // whose content type must be given. replaced maps an entry index to the bytes that replace
    // that entry. The content types check runs whenever replaced holds that entry, including when
    // the caller put it there before this call.
    if (!unrelated.empty()) {
        replaced[relationshipsEntry_] = withRelationships(unrelated, targetPath);
        checkRelationships(replaced[relationshipsEntry_], unrelated, targetPath);
    }
    if (!missing.empty()) {
        if (std::optional<std::string> contentTypes = withContentTypes(missing, targetPath))
            replaced[contentTypesEntry_] = std::move(*contentTypes);
    }
    if (replaced.contains(contentTypesEntry_))
        checkContentTypes(replaced[contentTypesEntry_], missing, targetPath);
}

// Parses the original relationship bytes and appends one Relationship per new part, with the first
// free id of the form rIdN. With rId1 and rId3 taken, two new parts get rId2 and rId4. The Id of
// every child counts as taken, whatever the element.
std::string PackageParts::withRelationships(const PartList& unrelated, const std::string& targetPath) const
{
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
        relation.append_attribute("Type").set_value(std::string(relationshipTypeFor(kind, strict_)).c_str());
        // The target is written as the part name without a leading slash, which resolveTarget
        // reads relative to the package root.
        relation.append_attribute("Target").set_value(part->name.c_str());
    }
    return serializedPackagePart(relationships, "package relationships part", targetPath);
}

// Parses the bytes as written again and, for each new part, looks for a Relationship in the right
// namespace whose type maps to the same kind and whose resolved target has the same key. Any part
// not found fails the save as Unsupported. This catches a name that resolveTarget would read
// differently: "my%20core.xml" would resolve to "my core.xml".
void PackageParts::checkRelationships(const std::string& bytes, const PartList& unrelated,
                                      const std::string& targetPath) const
{
    XmlPart written("_rels/.rels", bytes, kMaxPackageMarkup);
    for (auto [kind, part] : unrelated) {
        bool found = false;
        for (pugi::xml_node relation : written.root().children()) {
            std::string_view type = relation.attribute("Type").value();
            std::optional<std::string> target = resolveTarget(relation.attribute("Target").value());
            std::optional<std::pair<PartKind, int>> named = propertyKindOf(type);
            // found is accumulated over all children, so any one matching relationship is enough.
            found = found || (written.is(relation, kRelationshipsNs, "Relationship") && named && named->first == kind &&
                              target && partKey(*target) == partKey(part->name));
        }
        if (!found)
            notReadBack("package relationships part", targetPath);
    }
}

// The content types with an override for each part they do not give its type; nullopt when they all
// have it already.
std::optional<std::string> PackageParts::withContentTypes(const PartList& missing, const std::string& targetPath) const
{
    XmlPart contentTypes("[Content_Types].xml", contentTypesBytes_, kMaxPackageMarkup);
    bool changed = false;
    for (auto [kind, part] : missing) {
        std::string_view wantedType = contentTypeFor(kind);
        // A part whose type already comes out right, by an override or a default, is left alone.
        if (contentTypeOf(contentTypes, part->name) == wantedType)
            continue;
        bool overridden = false;
        // Every override with the part's key is updated, and one without a ContentType attribute
        // gets one.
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
            // The override's PartName gets a leading slash; partKey drops it again when names are
            // compared.
            override.append_attribute("PartName").set_value(("/" + part->name).c_str());
            override.append_attribute("ContentType").set_value(std::string(wantedType).c_str());
        }
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return serializedPackagePart(contentTypes, "content types part", targetPath);
}

// Parses the content types as written again and requires each missing part's type to come out
// exactly as contentTypeFor gives it; otherwise the save fails as Unsupported.
void PackageParts::checkContentTypes(const std::string& bytes, const PartList& missing,
                                     const std::string& targetPath) const
{
    XmlPart written("[Content_Types].xml", bytes, kMaxPackageMarkup);
    for (auto [kind, part] : missing) {
        if (contentTypeOf(written, part->name) != contentTypeFor(kind))
            notReadBack("content types part", targetPath);
    }
}

} // namespace quillset::engine::package
