/*
 * Builds the bytes of a small valid file for each kind minimalDocument accepts, in three families.
 * Office Open XML kinds go through packageBytes, which writes a content-types part, a
 * relationships part and the main part into a ZIP archive. OpenDocument kinds go through
 * openDocumentBytes, which writes a mimetype entry, content, optional meta.xml and a manifest.
 * Legacy kinds go through compoundBytes, which puts a main stream and, optionally, the two
 * property-set streams from propertyStreams into a compound file. With properties, each family
 * writes the same title, author, company, dates and custom values, so one test can compare them
 * across formats.
 */
#include "support/DocumentFixtures.h"

#include "support/CompoundTestFiles.h"
#include "support/TestPackage.h"

#include <cstdint>
#include <stdexcept>

namespace quillset::test {

namespace {

namespace cfb = engine::testing;

// One Office Open XML kind: its extension, the path of its main part inside the archive, and that
// part's content type. The type is given either whole, starting with "application/", or as the
// suffix packageBytes appends to kOpenXml.
struct PackageKind {
    const char* kind;
    const char* mainPart;
    const char* mainType;
};

const std::string kWorkbookXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<workbook "
                                 "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets/>"
                                 "</workbook>";
const std::string kDocumentXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<w:document "
                                 "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                                 "<w:body><w:p/></w:body></w:document>";
const std::string kPresentationXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<p:presentation "
                                     "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"/>";

const std::string kOpenXml = "application/vnd.openxmlformats-officedocument.";
// Kinds of one family share a main part path, so only the content type tells a plain file from a
// macro-enabled or template one; xlsb alone has a binary main part.
const PackageKind kPackages[] = {
    {"xlsx", "xl/workbook.xml", "spreadsheetml.sheet.main+xml"},
    {"xlsm", "xl/workbook.xml", "application/vnd.ms-excel.sheet.macroEnabled.main+xml"},
    {"xltx", "xl/workbook.xml", "spreadsheetml.template.main+xml"},
    {"xlsb", "xl/workbook.bin", "application/vnd.ms-excel.sheet.binary.macroEnabled.main"},
    {"docx", "word/document.xml", "wordprocessingml.document.main+xml"},
    {"docm", "word/document.xml", "application/vnd.ms-word.document.macroEnabled.main+xml"},
    {"dotx", "word/document.xml", "wordprocessingml.template.main+xml"},
    {"pptx", "ppt/presentation.xml", "presentationml.presentation.main+xml"},
    {"ppsx", "ppt/presentation.xml", "presentationml.slideshow.main+xml"},
    {"potx", "ppt/presentation.xml", "presentationml.template.main+xml"},
};

// An optional property part: where it sits in the archive, the relationship type the package
// relationships give it, and its content type override. packageBytes walks these in order, so core
// gets rId2, app rId3 and custom rId4.
struct PropertyPart {
    const char* name;
    const char* relationship;
    const char* contentType;
};
const PropertyPart kPropertyParts[] = {
    {"docProps/core.xml", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
     "application/vnd.openxmlformats-package.core-properties+xml"},
    {"docProps/app.xml", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties",
     "application/vnd.openxmlformats-officedocument.extended-properties+xml"},
    {"docProps/custom.xml", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties",
     "application/vnd.openxmlformats-officedocument.custom-properties+xml"},
};

// The custom properties part uses ids 2 to 5 in the same order as the user-defined section that
// propertyStreams writes, so Note, Count, Done and Due carry the same ids across formats.
std::string customXml()
{
    auto property = [](int pid, const char* name, const char* value) {
        return "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"" + std::to_string(pid) +
               "\" name=\"" + name + "\">" + value + "</property>";
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Properties "
           "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">" +
           property(2, "Note", "<vt:lpwstr>old note</vt:lpwstr>") + property(3, "Count", "<vt:i4>7</vt:i4>") +
           property(4, "Done", "<vt:bool>true</vt:bool>") +
           property(5, "Due", "<vt:filetime>2020-01-02T03:04:05Z</vt:filetime>") + "</Properties>";
}

// Assembles the package in two passes. The content types and relationships texts are started first
// and left open, the property parts then add their Override and Relationship elements, and only at
// the end are the closing tags appended and the texts stored in entries 0 and 1. Storing those two
// entries earlier would leave the property parts out of them.
std::string packageBytes(const PackageKind& kind, bool withProperties)
{
    // For example, "spreadsheetml.sheet.main+xml" becomes
    // "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml", while the
    // macro-enabled and binary types are used as they stand.
    const std::string mainType =
        std::string(kind.mainType).starts_with("application/") ? kind.mainType : kOpenXml + kind.mainType;
    std::string types = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" "
                        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Override PartName=\"/" +
                        std::string(kind.mainPart) + "\" ContentType=\"" + mainType + "\"/>";
    std::string rels = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                       "relationships/officeDocument\" Target=\"" +
                       std::string(kind.mainPart) + "\"/>";
    const std::string main = kind.mainPart;
    // The main part's content follows its path: a ".bin" part gets six fixed binary bytes (the
    // length is passed because they hold NULs), "word/" the document body, "ppt/" the
    // presentation, and anything else the workbook.
    std::vector<TestEntry> entries{{.name = "[Content_Types].xml"},
                                   {.name = "_rels/.rels"},
                                   {.name = main,
                                    .data = main.ends_with(".bin")      ? std::string("\x83\x01\x00\x84\x01\x00", 6)
                                            : main.starts_with("word/") ? kDocumentXml
                                            : main.starts_with("ppt/")  ? kPresentationXml
                                                                        : kWorkbookXml}};
    if (withProperties) {
        const std::string data[] = {coreXml("<dc:title>Old title</dc:title><dc:creator>Old author</dc:creator>"
                                            "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2019-03-04T05:06:07Z"
                                            "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">"
                                            "2020-04-05T06:07:08Z</dcterms:modified><cp:lastPrinted>"
                                            "2021-05-06T07:08:09Z</cp:lastPrinted>"),
                                    appXml("<Application>Quillset tests</Application><Company>Old company</Company>"),
                                    customXml()};
        // Index i pairs data[i] with kPropertyParts[i], so both arrays must keep the order core,
        // app, custom.
        for (int i = 0; i < 3; ++i) {
            const PropertyPart& part = kPropertyParts[i];
            types +=
                "<Override PartName=\"/" + std::string(part.name) + "\" ContentType=\"" + part.contentType + "\"/>";
            rels += "<Relationship Id=\"rId" + std::to_string(i + 2) + "\" Type=\"" + part.relationship +
                    "\" Target=\"" + part.name + "\"/>";
            entries.push_back({.name = part.name, .data = data[i]});
        }
    }
    entries[0].data = types + "</Types>";
    entries[1].data = rels + "</Relationships>";
    return buildArchive({.entries = entries}).bytes;
}

const char* const kOpenDocumentKinds[][2] = {
    {"odt", "text"},          {"ods", "spreadsheet"},          {"odp", "presentation"},
    {"ott", "text-template"}, {"ots", "spreadsheet-template"}, {"otp", "presentation-template"},
};

// type is the suffix of the OpenDocument media type, such as "text" or "spreadsheet-template".
// Entries go mimetype, content.xml, meta.xml when asked for, then the manifest last, so the
// manifest is closed only after the optional meta.xml entry is listed in it.
std::string openDocumentBytes(const std::string& type, bool withProperties)
{
    const std::string mimeType = "application/vnd.oasis.opendocument." + type;
    const std::string office = "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"";
    // The mimetype entry comes first and is stored uncompressed (method 0), as OpenDocument
    // readers expect of it.
    std::vector<TestEntry> entries{{.name = "mimetype", .data = mimeType, .method = 0},
                                   {.name = "content.xml",
                                    .data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content " +
                                            office +
                                            " office:version=\"1.3\"><office:body/></office:document-content>"}};
    std::string manifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest "
                           "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
                           "manifest:version=\"1.3\"><manifest:file-entry manifest:full-path=\"/\" "
                           "manifest:media-type=\"" +
                           mimeType +
                           "\"/><manifest:file-entry manifest:full-path=\"content.xml\" "
                           "manifest:media-type=\"text/xml\"/>";
    if (withProperties) {
        // An empty type leaves out meta:value-type, as the Company field does; the other fields
        // carry string, float, boolean or date.
        auto field = [](const char* name, const char* type, const char* value) {
            return std::string("<meta:user-defined meta:name=\"") + name + "\"" +
                   (*type ? std::string(" meta:value-type=\"") + type + "\"" : "") + ">" + value +
                   "</meta:user-defined>";
        };
        entries.push_back(
            {.name = "meta.xml",
             .data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-meta " + office +
                     " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" "
                     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" office:version=\"1.3\"><office:meta>"
                     "<dc:title>Old title</dc:title><meta:initial-creator>Old author</meta:initial-creator>"
                     "<meta:creation-date>2019-03-04T05:06:07Z</meta:creation-date><dc:date>2020-04-05T06:07:08Z"
                     "</dc:date><meta:print-date>2021-05-06T07:08:09Z</meta:print-date>" +
                     field("Company", "", "Old company") + field("Note", "string", "old note") +
                     field("Count", "float", "7") + field("Done", "boolean", "true") +
                     field("Due", "date", "2020-01-02T03:04:05") + "</office:meta></office:document-meta>"});
        manifest += "<manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>";
    }
    entries.push_back({.name = "META-INF/manifest.xml", .data = manifest + "</manifest:manifest>"});
    return buildArchive({.entries = entries}).bytes;
}

// Writes the low bytes of value, least significant first. For example, le(0x0500, 2) gives the
// bytes 0x00 0x05, and le(1252, 2) gives 0xE4 0x04.
std::string le(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xFF);
    return out;
}

// The user-defined section's dictionary (id 0): the names in code page 1252, each with its terminator.
std::string dictionary(const std::vector<std::pair<std::uint32_t, std::string>>& names)
{
    std::string out = le(names.size(), 4);
    for (const auto& [id, name] : names)
        out += le(id, 4) + le(name.size() + 1, 4) + name + '\0';
    // Pads the whole block with NULs to a multiple of 4. For Note, Count, Done and Due the block
    // is 4 + 13 + 14 + 13 + 12 = 56 bytes, so nothing is added; a 57-byte block would get 3.
    out.append((4 - out.size() % 4) % 4, '\0');
    return out;
}

// Builds the two property-set streams of a legacy file. The summary set holds the code page,
// title, author and the printed, created and saved times. The document summary stream holds two
// sections: the company in the first, and the user-defined dictionary and values in the second.
// Each section states code page 1252 under id 1.
std::vector<cfb::TestStream> propertyStreams()
{
    using cfb::i2Value;
    using cfb::lpstrValue;
    // The boolean is type 0x0B with the value 0xFFFF, padded to four bytes.
    const std::string boolTrue = le(0x0B, 4) + le(0xFFFF, 4);
    // 2020-01-02T03:04:05Z in 100-nanosecond units since 1601.
    const std::string due = le(0x40, 4) + le((1577934245ULL + 11644473600ULL) * 10000000ULL, 8);
    // Each time is type 0x40 followed by eight bytes: the Unix seconds shifted by 11644473600 to
    // count from 1601, then multiplied by 10,000,000.
    auto fileTime = [](std::uint64_t unixSeconds) {
        return le(0x40, 4) + le((unixSeconds + 11644473600ULL) * 10000000ULL, 8);
    };
    // Printed 2021-05-06T07:08:09Z, created 2019-03-04T05:06:07Z, saved 2020-04-05T06:07:08Z.
    std::string summary = cfb::buildPropertySet({{cfb::kSummaryId,
                                                  {{1, i2Value(1252)},
                                                   {2, lpstrValue("Old title")},
                                                   {4, lpstrValue("Old author")},
                                                   {11, fileTime(1620284889)},
                                                   {12, fileTime(1551675967)},
                                                   {13, fileTime(1586066828)}}}});
    std::string document =
        cfb::buildPropertySet({{cfb::kDocumentSummaryId, {{1, i2Value(1252)}, {0x0F, lpstrValue("Old company")}}},
                               {cfb::kUserDefinedId,
                                {{0, dictionary({{2, "Note"}, {3, "Count"}, {4, "Done"}, {5, "Due"}})},
                                 {1, i2Value(1252)},
                                 {2, lpstrValue("old note")},
                                 {3, cfb::i4Value(7)},
                                 {4, boolTrue},
                                 {5, due}}}});
    // The stream names begin with the character 5, as property-set stream names in compound files
    // do.
    return {{"\005SummaryInformation", summary}, {"\005DocumentSummaryInformation", document}};
}

// kind is xls, xls5, doc or ppt; any other value falls to the last branch and gets a PowerPoint
// stream, which minimalDocument prevents by checking the kind first. The main stream always comes
// before the property streams.
std::string compoundBytes(std::string_view kind, bool withProperties)
{
    cfb::TestCompound layout{3, {}};
    if (kind == "xls") {
        layout.streams.push_back({"Workbook", cfb::biffStream()});
    } else if (kind == "xls5") {
        // BIFF5: the BOF record's version 0x0500, and the code page record names 1252.
        std::string stream = cfb::biffStream();
        stream.replace(4, 2, le(0x0500, 2));
        stream.replace(24, 2, le(1252, 2));
        layout.streams.push_back({"Book", stream});
    } else if (kind == "doc") {
        // The file information block: its magic, and a flags word (offset 10) without fEncrypted.
        layout.streams.push_back({"WordDocument", le(0xA5EC, 2) + le(0x00C1, 2) + std::string(60, '\0')});
    } else {
        layout.streams.push_back({"PowerPoint Document", std::string(64, '\0')});
    }
    if (withProperties)
        for (cfb::TestStream& stream : propertyStreams())
            layout.streams.push_back(std::move(stream));
    return cfb::buildCompound(layout).bytes;
}

} // namespace

// Tries the Office Open XML table, then the OpenDocument table, then the four compound kinds. The
// first match wins, and a kind found in none of them throws.
std::string minimalDocument(std::string_view kind, bool withProperties)
{
    for (const PackageKind& package : kPackages)
        if (kind == package.kind)
            return packageBytes(package, withProperties);
    for (const auto& [extension, type] : kOpenDocumentKinds)
        if (kind == extension)
            return openDocumentBytes(type, withProperties);
    if (kind == "xls" || kind == "xls5" || kind == "doc" || kind == "ppt")
        return compoundBytes(kind, withProperties);
    throw std::invalid_argument("no minimal document of kind \"" + std::string(kind) + "\"");
}

// This list is kept apart from kPackages and kOpenDocumentKinds, so a new kind must be added both
// to its table and here, in the order the header gives.
const std::vector<std::string>& minimalDocumentKinds()
{
    static const std::vector<std::string> kinds{"xlsx", "xlsm", "xltx", "xlsb", "docx", "docm", "dotx",
                                                "pptx", "ppsx", "potx", "xls",  "xls5", "doc",  "ppt",
                                                "odt",  "ods",  "odp",  "ott",  "ots",  "otp"};
    return kinds;
}

} // namespace quillset::test
