// Broken or foreign files, one defect each: every one fails at open with its own description.
#include "engine/Document.h"
#include "engine/EngineError.h"
#include "support/TestPackage.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quillset::test;
using quillset::engine::EngineError;
using quillset::engine::ErrorKind;
using quillset::engine::openDocument;

namespace {

// Opens broken or foreign files, one defect per table row, and checks that each one fails at open
// with an EngineError whose description and kind match the row. It also checks that the file's
// bytes are unchanged and that nothing is added beside the file. Most rows start from
// workbookEntries and change, drop or duplicate one entry. Other rows patch archive fields
// directly, hand-build OpenDocument packages, or supply bytes that are not an archive at all. The
// last test covers a missing path and a folder.
struct BrokenCase {
    const char* name;     // row name
    const char* fileName; // the file's name (its extension matters for compound files)
    std::function<std::string()> make;
    const char* reason; // the description after "Cannot open "<path>": "
    ErrorKind kind;
};

// Applies change to every entry with that name and returns the whole list, with the other entries
// left as they were.
std::vector<TestEntry> withEntry(const std::string& name, const std::function<void(TestEntry&)>& change)
{
    std::vector<TestEntry> entries = workbookEntries();
    for (TestEntry& entry : entries) {
        if (entry.name == name)
            change(entry);
    }
    return entries;
}

// Reserves the space once, since the rows below repeat markup up to 500000 times.
std::string repeated(const std::string& text, int times)
{
    std::string out;
    out.reserve(text.size() * std::size_t(times));
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

std::string build(std::vector<TestEntry> entries)
{
    return buildArchive({.entries = std::move(entries)}).bytes;
}

std::string replacing(const std::string& name, const std::string& data)
{
    return build(withEntry(name, [&](TestEntry& entry) { entry.data = data; }));
}

std::string without(const std::string& name)
{
    std::vector<TestEntry> entries = workbookEntries();
    // Removes every entry with that name.
    std::erase_if(entries, [&](const TestEntry& entry) { return entry.name == name; });
    return build(entries);
}

// An OpenDocument manifest whose entry for the whole package has this media type, with more entries.
std::string odfManifest(const std::string& type, const std::string& more)
{
    // The manifest gives the media type on its "/" entry, and more is inserted after that entry,
    // inside the root element.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest xmlns:manifest=\""
           "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\"><manifest:file-entry "
           "manifest:full-path=\"/\" manifest:media-type=\"" +
           type + "\"/>" + more + "</manifest:manifest>";
}

const BrokenCase kCases[] = {
    {"truncated", "book.xlsx",
     [] {
         // Keeping only the first half drops the archive's end, which is where the
         // end-of-central-directory record is looked for.
         std::string bytes = build(workbookEntries());
         return bytes.substr(0, bytes.size() / 2);
     },
     "the file is damaged or truncated: the archive is truncated or damaged (no end of central directory)",
     ErrorKind::Damaged},
    {"central directory cut short", "book.xlsx",
     [] {
         std::string bytes = build(workbookEntries());
         // Keeps the last 22 bytes and removes the 18 before them. The end record still exists,
         // but the central directory it declares no longer lies where the record says.
         return bytes.substr(0, bytes.size() - 40) + bytes.substr(bytes.size() - 22);
     },
     "the file is damaged or truncated: the central directory lies outside the file (truncated or damaged "
     "archive)",
     ErrorKind::Damaged},
    {"encrypted entry", "book.xlsx",
     [] { return build(withEntry("xl/workbook.xml", [](TestEntry& entry) { entry.flags = 1; })); },
     "the document is password-protected (entry \"xl/workbook.xml\" is encrypted)", ErrorKind::Encrypted},
    {"absurd central directory", "book.xlsx",
     [] {
         TestArchive archive{.entries = workbookEntries()};
         // 1 << 40 is the 1099511627776 in the message. The zip64 end record is needed to declare
         // a size that does not fit in 32 bits.
         archive.declaredCentralSize = 1ull << 40;
         archive.zip64End = true;
         return buildArchive(archive).bytes;
     },
     "the file is damaged or truncated: the central directory is of absurd size (1099511627776 bytes)",
     ErrorKind::Damaged},
    {"absurd entry count", "book.xlsx",
     [] {
         TestArchive archive{.entries = workbookEntries()};
         // 5000000000 is above 2^32, so it can only be declared in a zip64 end record as well.
         archive.declaredCount = 5000000000ull;
         archive.zip64End = true;
         return buildArchive(archive).bytes;
     },
     "the file is damaged or truncated: the central directory lists an absurd number of entries "
     "(5000000000)",
     ErrorKind::Damaged},
    {"absurd property part", "book.xlsx",
     [] {
         // The entry declares 3000000000 bytes while its data stays small, and the message reports
         // that declared size.
         return build(withEntry("docProps/core.xml", [](TestEntry& entry) { entry.declaredSize = 3'000'000'000ull; }));
     },
     "the file is damaged: the core properties part \"docProps/core.xml\" cannot be read (part "
     "\"docProps/core.xml\" is of absurd size (3000000000 bytes))",
     ErrorKind::Damaged},
    {"checksum mismatch", "book.xlsx",
     [] { return build(withEntry("docProps/core.xml", [](TestEntry& entry) { entry.crc = 0x12345678; })); },
     "the file is damaged: the core properties part \"docProps/core.xml\" cannot be read (part "
     "\"docProps/core.xml\" fails its checksum (damaged archive))",
     ErrorKind::Damaged},
    {"damaged compressed data", "book.xlsx",
     [] {
         // Forty 0xFF bytes replace the part's compressed data.
         return build(withEntry("docProps/app.xml",
                                [](TestEntry& entry) { entry.compressedOverride = std::string(40, '\xff'); }));
     },
     "the file is damaged: the extended properties part \"docProps/app.xml\" cannot be read (the compressed "
     "data "
     "of part \"docProps/app.xml\" is damaged)",
     ErrorKind::Damaged},
    {"unsupported compression method", "book.xlsx",
     [] { return build(withEntry("docProps/core.xml", [](TestEntry& entry) { entry.method = 12; })); },
     "the file is damaged: the core properties part \"docProps/core.xml\" cannot be read (part "
     "\"docProps/core.xml\" uses compression method 12, which is not supported)",
     ErrorKind::Damaged},
    {"damaged local header", "book.xlsx",
     [] {
         BuiltArchive built = buildArchive({.entries = workbookEntries()});
         // Overwrites the byte right after the first built record, and the expected message names
         // the local header of "_rels/.rels".
         built.bytes[built.records[0].size()] = 'Q';
         return built.bytes;
     },
     "the file is damaged or truncated: the local header of entry \"_rels/.rels\" is damaged", ErrorKind::Damaged},
    {"overlapping entries", "book.xlsx",
     [] {
         std::vector<TestEntry> entries = workbookEntries();
         // Copies the third entry under a new name, so each local header is valid on its own.
         entries.push_back(entries[2]);
         entries.back().name = "xl/other.xml";
         BuiltArchive built = buildArchive({.entries = entries});
         // Point the last central record at the first local header.
         std::size_t at = built.bytes.rfind(std::string("PK\x01\x02", 4));
         // Offset 42 of a central directory record holds its local header offset. Setting it to
         // zero points this record at the first local header, which carries a different name.
         built.bytes.replace(at + 42, 4, std::string(4, '\0'));
         return built.bytes;
     },
     "the file is damaged or truncated: the local header of entry \"xl/other.xml\" names another entry "
     "(damaged "
     "archive)",
     ErrorKind::Damaged},
    {"document type declaration in core", "book.xlsx",
     [] {
         // The DOCTYPE is placed in front of coreXml's output, with that output's own declaration
         // cut off. The row expects the declaration to be refused before any entity is used.
         return replacing("docProps/core.xml",
                          "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol1 "
                          "\"&lol;&lol;&lol;\">]>\n" +
                              coreXml("<dc:title>&lol1;</dc:title>").substr(57));
     },
     "the core properties part \"docProps/core.xml\" holds a document type declaration, which is refused (a "
     "known "
     "entity expansion attack)",
     ErrorKind::Damaged},
    {"undefined entity in app", "book.xlsx",
     [] { return replacing("docProps/app.xml", appXml("<Company>&evil;</Company>")); },
     "the extended properties part \"docProps/app.xml\" refers to an entity (\"&evil;\"), which is refused",
     ErrorKind::Damaged},
    {"core not well-formed", "book.xlsx", [] { return replacing("docProps/core.xml", coreXml("<dc:title>open")); },
     "the core properties part \"docProps/core.xml\" is not well-formed XML (Start-end tags mismatch at "
     "offset "
     "361)",
     ErrorKind::Damaged},
    {"namespace declared twice in core", "book.xlsx",
     [] {
         std::string core = coreXml("<dc:title>T</dc:title>");
         // The extra declaration goes in front of the existing one, so the element ends up with
         // two xmlns:dc attributes.
         core.insert(core.find(" xmlns:dc="), " xmlns:dc=\"urn:other\"");
         return replacing("docProps/core.xml", core);
     },
     "the core properties part \"docProps/core.xml\" is not well-formed XML (attribute \"xmlns:dc\" appears twice "
     "in element \"cp:coreProperties\")",
     ErrorKind::Damaged},
    {"XML declaration ended by a later question mark in core", "book.xlsx",
     [] {
         std::string core = coreXml("<dc:title>?></dc:title>");
         // The new declaration ends with "/>", so the first "?>" in the text is the one inside the
         // title, after other markup.
         core.replace(0, core.find("?>") + 2, "<?xml version=\"1.0\"/>");
         return replacing("docProps/core.xml", core);
     },
     "the core properties part \"docProps/core.xml\" is not well-formed XML (its XML declaration is not closed "
     "before other markup)",
     ErrorKind::Damaged},
    {"relationship with two targets", "book.xlsx",
     [] {
         std::string rels = relsXml(true, true);
         // Adds a second Target attribute to the core relationship.
         rels.insert(rels.find(" Target=\"docProps/core.xml\""), " Target=\"docProps/other.xml\"");
         return replacing("_rels/.rels", rels);
     },
     "the file is damaged: the package relationships part is not well-formed XML (attribute \"Target\" appears "
     "twice in element \"Relationship\")",
     ErrorKind::Damaged},
    {"core with a foreign root", "book.xlsx",
     [] { return replacing("docProps/core.xml", "<?xml version=\"1.0\"?><properties/>"); },
     "the file is damaged: the core properties part \"docProps/core.xml\" has an unexpected root element",
     ErrorKind::Damaged},
    {"no package relationships", "book.xlsx", [] { return without("_rels/.rels"); },
     "the file is damaged: the package relationships part (_rels/.rels) is missing, so the main part "
     "cannot be found",
     ErrorKind::Damaged},
    {"no content types", "book.xlsx", [] { return without("[Content_Types].xml"); },
     "it is not an office document (a zip archive without Office Open XML content types)", ErrorKind::NotADocument},
    {"missing main part", "book.xlsx", [] { return without("xl/workbook.xml"); },
     "the file is damaged: the main part \"xl/workbook.xml\" is missing", ErrorKind::Damaged},
    {"no main part relationship", "book.xlsx",
     [] {
         std::string rels = relsXml(true, true);
         // 14 is the length of "officeDocument", so the main part's relationship gets a different
         // type.
         rels.replace(rels.find("officeDocument\" Target"), 14, "somethingElse");
         return replacing("_rels/.rels", rels);
     },
     "the file is damaged: the package names no main part", ErrorKind::Damaged},
    {"nine core properties parts", "book.xlsx",
     [] {
         std::string rels = relsXml(true, true);
         // Eight more core relationships, rId11 to rId18, join the one relsXml already gives,
         // which makes the nine named in the message.
         for (int i = 1; i <= 8; ++i)
             rels.insert(rels.find("</Relationships>"),
                         "<Relationship Id=\"rId1" + std::to_string(i) +
                             "\" Type=\"http://schemas.openxmlformats.org/officedocument/2006/"
                             "relationships/metadata/core-properties\" Target=\"docProps/core" +
                             std::to_string(i) + ".xml\"/>");
         return replacing("_rels/.rels", rels);
     },
     "the file is damaged: the package names 9 core properties parts (at most 8 are accepted)", ErrorKind::Damaged},
    {"one part named as core and extended part", "book.xlsx",
     [] {
         std::string rels = relsXml(true, true);
         // 17 is the length of "docProps/core.xml", so both relationships end up targeting
         // app.xml.
         rels.replace(rels.find("docProps/core.xml"), 17, "docProps/app.xml");
         return replacing("_rels/.rels", rels);
     },
     "the file is damaged: the package names \"docProps/app.xml\" as both its core and its extended properties "
     "part",
     ErrorKind::Damaged},
    {"deep nesting in core", "book.xlsx",
     [] {
         // Writes 60000 opening and 60000 closing tags. The message counts 120014 nodes and
         // attributes against this part's limit of 100000.
         return replacing("docProps/core.xml",
                          coreXml("<dc:title>" + repeated("<a>", 60000) + repeated("</a>", 60000) + "</dc:title>"));
     },
     "the core properties part \"docProps/core.xml\" holds an absurd amount of markup (120014 nodes and "
     "attributes; at most 100000 are accepted)",
     ErrorKind::Damaged},
    {"content types of absurd markup", "book.xlsx",
     [] {
         std::string types = contentTypesXml(true, true);
         // Adds enough elements to pass the content types part's limit of 500000, which is higher
         // than the core part's limit.
         types.insert(types.find("</Types>"), repeated("<a/>", 500000));
         return replacing("[Content_Types].xml", types);
     },
     "the file is damaged: the content types part holds an absurd amount of markup (500026 nodes and attributes; "
     "at most 500000 are accepted)",
     ErrorKind::Damaged},
    {"relationships of absurd markup", "book.xlsx",
     [] {
         std::string rels = relsXml(true, true);
         // Each repeat counts four: the leading space's text node, the element and its two
         // attributes. So 140000 × 4 = 560000, plus the 20 already there.
         rels.insert(rels.find("</Relationships>"), repeated(" <x a=\"\" b=\"\"/>", 140000));
         return replacing("_rels/.rels", rels);
     },
     "the file is damaged: the package relationships part holds an absurd amount of markup (560020 nodes and "
     "attributes; at most 500000 are accepted)",
     ErrorKind::Damaged},
    {"content types of absurd size", "book.xlsx",
     [] { return build(withEntry("[Content_Types].xml", [](TestEntry& entry) { entry.declaredSize = 9u << 20; })); },
     "the file is damaged: the content types part cannot be read (part \"[Content_Types].xml\" is of absurd size "
     "(9437184 bytes))",
     ErrorKind::Damaged},
    {"undefined entity in a UTF-16 part", "book.xlsx",
     [] {
         std::string text = appXml("<Company>&evil;</Company>");
         text.replace(text.find("UTF-8"), 5, "UTF-16");
         // Starts with the byte order mark for little-endian UTF-16 and gives each ASCII character
         // a zero high byte. Because the declaration names UTF-16, the entity is only found after
         // decoding.
         std::string utf16 = "\xFF\xFE";
         for (char c : text)
             utf16 += std::string{c, '\0'};
         return replacing("docProps/app.xml", utf16);
     },
     "the extended properties part \"docProps/app.xml\" refers to an entity (\"&evil;\"), which is refused",
     ErrorKind::Damaged},
    {"duplicate property part", "book.xlsx",
     [] {
         std::vector<TestEntry> entries = workbookEntries();
         // The copy's name differs only in case, yet the message reports two entries named
         // docProps/core.xml, so names are compared without regard to case.
         entries.push_back(entries[5]);
         entries.back().name = "docProps/Core.xml";
         return build(entries);
     },
     "the file is damaged: the package holds two entries named \"docProps/core.xml\"", ErrorKind::Damaged},
    {"a theme package", "theme.xlsx",
     [] {
         std::string types = contentTypesXml(true, true);
         // 28 is the length of "spreadsheetml.sheet.main+xml". The message shows the main part's
         // type in lower case.
         types.replace(types.find("spreadsheetml.sheet.main+xml"), 28, "themeManager+xml");
         return replacing("[Content_Types].xml", types);
     },
     "it is an Office Open XML package that is not a workbook, document or presentation (its main part is of "
     "type \"application/vnd.openxmlformats-officedocument.thememanager+xml\")",
     ErrorKind::Unsupported},
    {"opendocument without manifest", "sheet.ods",
     [] {
         // The mimetype entry is stored uncompressed (method 0), as OpenDocument packages hold it.
         return build({{.name = "mimetype", .data = "application/vnd.oasis.opendocument.spreadsheet", .method = 0},
                       {.name = "content.xml", .data = "<office:document-content/>"}});
     },
     "the file is damaged: the OpenDocument package has no manifest (META-INF/manifest.xml)", ErrorKind::Damaged},
    {"opendocument drawing", "drawing.odt",
     [] {
         return build({{.name = "mimetype", .data = "application/vnd.oasis.opendocument.graphics", .method = 0},
                       {.name = "META-INF/manifest.xml",
                        .data = odfManifest("application/vnd.oasis.opendocument.graphics", "")}});
     },
     "it is an OpenDocument file of type \"application/vnd.oasis.opendocument.graphics\", which is not supported",
     ErrorKind::Unsupported},
    {"opendocument encrypted", "secret.odt",
     [] {
         // The encryption-data element on content.xml in the manifest is what leads to the row's
         // message.
         return build({{.name = "mimetype", .data = "application/vnd.oasis.opendocument.text", .method = 0},
                       {.name = "META-INF/manifest.xml",
                        .data = odfManifest("application/vnd.oasis.opendocument.text",
                                            "<manifest:file-entry manifest:full-path=\"content.xml\" "
                                            "manifest:media-type=\"text/xml\" manifest:size=\"10\">"
                                            "<manifest:encryption-data manifest:checksum-type="
                                            "\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0#sha256-1k\" "
                                            "manifest:checksum=\"AAAA\"><manifest:algorithm "
                                            "manifest:algorithm-name=\"http://www.w3.org/2001/04/xmlenc#aes256-cbc\" "
                                            "manifest:initialisation-vector=\"AAAAAAAAAAAAAAAAAAAAAA==\"/>"
                                            "<manifest:start-key-generation manifest:start-key-generation-name="
                                            "\"http://www.w3.org/2000/09/xmldsig#sha256\" manifest:key-size=\"32\"/>"
                                            "<manifest:key-derivation manifest:key-derivation-name=\"PBKDF2\" "
                                            "manifest:key-size=\"32\" manifest:iteration-count=\"100000\" "
                                            "manifest:salt=\"AAAAAAAAAAAAAAAAAAAAAA==\"/></manifest:encryption-data>"
                                            "</manifest:file-entry>")},
                       {.name = "content.xml", .data = std::string(16, 'x'), .method = 0}});
     },
     "the document is password-protected (its manifest lists encrypted entries)", ErrorKind::Encrypted},
    {"opendocument manifest of another kind", "odd.odt",
     [] { return build({{.name = "META-INF/manifest.xml", .data = "<manifest xmlns=\"urn:example\"/>"}}); },
     "the file is damaged: the manifest has an unexpected root element", ErrorKind::Damaged},
    {"zip with a manifest but no opendocument type", "plain.odt",
     [] { return build({{.name = "META-INF/manifest.xml", .data = odfManifest("text/plain", "")}}); },
     "it is not an office document (a zip archive with a manifest but no OpenDocument type)", ErrorKind::NotADocument},
    {"flat opendocument", "flat.fodt",
     [] {
         // A single XML file with office:document as its root, rather than a zip.
         return std::string("<?xml version=\"1.0\"?>\n<office:document xmlns:office=\""
                            "urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>");
     },
     "it is a flat OpenDocument XML file (.fods, .fodt, .fodp), a format that is not supported: save it as a "
     "packaged OpenDocument file",
     ErrorKind::Unsupported},
    {"early workbook stream", "old.xls", [] { return std::string("\x09\x04\x06\x00\x00\x00\x10\x00", 8); },
     "it is an early spreadsheet file (BIFF2 to BIFF4), a format that is not supported", ErrorKind::Unsupported},
    {"html page", "page.xlsx", [] { return std::string("<html><body>Not found</body></html>"); },
     "it is not an office document", ErrorKind::NotADocument},
    {"empty file", "empty.xlsx", [] { return std::string(); }, "the file is empty, not an office document",
     ErrorKind::NotADocument},
};

// Prints a failing row by its name instead of a dump of its std::function.
void PrintTo(const BrokenCase& broken, std::ostream* out)
{
    *out << broken.name;
}

class BrokenPackage : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenPackage, FailsAtOpenWithItsOwnDescription)
{
    const BrokenCase& broken = GetParam();
    TemporaryFolder folder;
    std::string path = folder.file(broken.fileName);
    // make is called only once, so the bytes written are the same bytes compared afterwards.
    std::string bytes = broken.make();
    writeFile(path, bytes);
    try {
        // Opening must throw, and reaching the next line fails the test.
        openDocument(path);
        FAIL() << "opened";
    } catch (const EngineError& error) {
        // The description quotes the full path and then gives the row's reason.
        EXPECT_EQ(error.description(), "Cannot open \"" + path + "\": " + broken.reason);
        EXPECT_EQ(error.kind(), broken.kind) << nameOf(error.kind());
    }
    // A failed open must not change the source file.
    EXPECT_EQ(readFile(path), bytes) << "the source changed";
    // Nor may it leave any other file in the folder.
    EXPECT_EQ(folder.names(), std::vector<std::string>{broken.fileName});
}

// Google Test accepts only letters, digits and underscores in test names, so "central directory
// cut short" becomes "central_directory_cut_short".
INSTANTIATE_TEST_SUITE_P(Table, BrokenPackage, testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
});

TEST(OpenFailure, MissingFileAndFolderAreNamed)
{
    TemporaryFolder folder;
    std::string missing = folder.file("nothing here.xlsx");
    try {
        openDocument(missing);
        FAIL();
    } catch (const EngineError& error) {
        EXPECT_EQ(error.description(), "Cannot open \"" + missing + "\": the file does not exist");
        EXPECT_EQ(error.kind(), ErrorKind::NotFound);
        // The system error is kept alongside the description.
        EXPECT_EQ(error.systemError(), ENOENT);
    }
    try {
        // The folder's own path exists but is a directory.
        openDocument(folder.path());
        FAIL();
    } catch (const EngineError& error) {
        EXPECT_EQ(error.description(), "Cannot open \"" + folder.path() + "\": it is a folder, not an office document");
        EXPECT_EQ(error.kind(), ErrorKind::NotADocument);
    }
}

} // namespace
