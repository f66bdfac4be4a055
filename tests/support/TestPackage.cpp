/*
 * Builds ZIP archives byte by byte, so every header field a test might corrupt comes from
 * TestEntry or TestArchive, and reads them back with libzip, apart from the engine. buildArchive
 * writes each entry's local record and collects its central directory record in step. It then
 * appends the central directory, the optional ZIP64 end records and the end record.
 * workbookEntries and the XML helpers give a minimal workbook package whose content types and
 * relationships agree for the same withCore and withApp flags.
 */
#include "support/TestPackage.h"

#include "engine/EngineError.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

namespace quillset::test {

namespace {

// Appends bytes little-endian, low byte first: put16(s, 0x1234) adds 0x34 then 0x12. put32 and
// put64 split into halves the same way, low half first.
void put16(std::string& s, std::uint64_t v)
{
    s.push_back(char(v & 0xff));
    s.push_back(char((v >> 8) & 0xff));
}
void put32(std::string& s, std::uint64_t v)
{
    put16(s, v & 0xffff);
    put16(s, (v >> 16) & 0xffff);
}
void put64(std::string& s, std::uint64_t v)
{
    put32(s, v & 0xffffffffu);
    put32(s, v >> 32);
}

std::string deflateRaw(const std::string& data)
{
    z_stream z{};
    // Negative window bits give raw deflate data without the zlib header and checksum, the form
    // that ZIP method 8 stores.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is large enough for the whole input, so the single Z_FINISH call completes the
    // stream. The buffer is then cut to the bytes written.
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace

BuiltArchive buildArchive(const TestArchive& archive)
{
    BuiltArchive built;
    std::string central;
    for (const TestEntry& entry : archive.entries) {
        // An override wins. Otherwise method 8 deflates, and any other method stores the data
        // unchanged, whatever the method field claims.
        std::string compressed = entry.compressedOverride ? *entry.compressedOverride
                                 : entry.method == 8      ? deflateRaw(entry.data)
                                                          : entry.data;
        // Unless overridden, the CRC is of the uncompressed data, so a compressedOverride still
        // carries the CRC of the original data.
        auto crc =
            entry.crc
                ? *entry.crc
                : std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), uInt(entry.data.size())));
        // declaredSize changes only the size written in the headers, not the bytes written.
        std::uint64_t size = entry.declaredSize ? *entry.declaredSize : entry.data.size();
        // This record's offset, which is written later into its central record.
        std::uint64_t offset = built.bytes.size();
        // Bit 3 tells readers that the CRC and sizes follow the data in a descriptor.
        std::uint16_t flags = std::uint16_t(entry.flags | (entry.descriptor ? 0x0008 : 0));
        std::string zip64Local;
        // The ZIP64 extra field has header id 1 and 16 bytes of data, then the uncompressed and
        // compressed sizes as 64-bit values. It precedes any localExtra given.
        if (entry.zip64) {
            put16(zip64Local, 1);
            put16(zip64Local, 16);
            put64(zip64Local, size);
            put64(zip64Local, compressed.size());
        }
        std::string localExtra = zip64Local + entry.localExtra;

        std::string record;
        put32(record, 0x04034b50);
        put16(record, entry.zip64 ? 45 : 20);
        put16(record, flags);
        put16(record, entry.method);
        put16(record, entry.time);
        put16(record, entry.date);
        // With a descriptor, the local CRC and sizes are zero. With ZIP64, the sizes are all ones,
        // so readers take them from the extra field.
        put32(record, entry.descriptor ? 0 : crc);
        put32(record, entry.descriptor ? 0 : entry.zip64 ? 0xffffffffu : compressed.size());
        put32(record, entry.descriptor ? 0 : entry.zip64 ? 0xffffffffu : size);
        put16(record, entry.name.size());
        put16(record, localExtra.size());
        record += entry.name;
        record += localExtra;
        record += compressed;
        // The descriptor holds its signature, the CRC, then the compressed and uncompressed sizes:
        // 8 bytes each under ZIP64, 4 otherwise.
        if (entry.descriptor) {
            put32(record, 0x08074b50);
            put32(record, crc);
            if (entry.zip64) {
                put64(record, compressed.size());
                put64(record, size);
            } else {
                put32(record, compressed.size());
                put32(record, size);
            }
        }
        built.bytes += record;
        // The whole local record, descriptor included, is kept so that a test can locate it in the
        // bytes or compare it.
        built.records.push_back(record);

        std::string zip64Central;
        if (entry.zip64) {
            put16(zip64Central, 1);
            put16(zip64Central, 16);
            put64(zip64Central, size);
            put64(zip64Central, compressed.size());
        }
        std::string centralExtra = zip64Central + entry.centralExtra;
        // The central record writes the CRC and sizes even when the local header defers them to a
        // descriptor.
        put32(central, 0x02014b50);
        put16(central, 0x031e);
        put16(central, entry.zip64 ? 45 : 20);
        put16(central, flags);
        put16(central, entry.method);
        put16(central, entry.time);
        put16(central, entry.date);
        put32(central, crc);
        put32(central, entry.zip64 ? 0xffffffffu : compressed.size());
        put32(central, entry.zip64 ? 0xffffffffu : size);
        put16(central, entry.name.size());
        put16(central, centralExtra.size());
        // The comment length, disk number and internal attributes are all zero.
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // Unix file mode 0100644 goes in the upper 16 bits of the external attributes.
        put32(central, 0100644u << 16);
        put32(central, offset);
        central += entry.name;
        central += centralExtra;
    }
    std::uint64_t centralOffset = built.bytes.size();
    built.bytes += central;
    // declaredCount and declaredCentralSize change only what the end records state, so a test can
    // make them disagree with the real directory.
    std::uint64_t count = archive.declaredCount ? *archive.declaredCount : archive.entries.size();
    std::uint64_t centralSize = archive.declaredCentralSize ? *archive.declaredCentralSize : central.size();
    // Writes the ZIP64 end record, whose size field of 44 counts the bytes after that field. Then
    // comes the locator, which gives that record's offset and names disk 0 of 1.
    if (archive.zip64End) {
        std::uint64_t at = built.bytes.size();
        put32(built.bytes, 0x06064b50);
        put64(built.bytes, 44);
        put16(built.bytes, 45);
        put16(built.bytes, 45);
        put32(built.bytes, 0);
        put32(built.bytes, 0);
        put64(built.bytes, count);
        put64(built.bytes, count);
        put64(built.bytes, centralSize);
        put64(built.bytes, centralOffset);
        put32(built.bytes, 0x07064b50);
        put32(built.bytes, 0);
        put64(built.bytes, at);
        put32(built.bytes, 1);
    }
    put32(built.bytes, 0x06054b50);
    put16(built.bytes, 0);
    put16(built.bytes, 0);
    // With ZIP64 end records, the classic fields are all ones, so readers turn to those records.
    // Otherwise the count and size are capped, e.g. 70000 entries is written as 0xffff.
    put16(built.bytes, archive.zip64End ? 0xffff : std::min<std::uint64_t>(count, 0xffff));
    put16(built.bytes, archive.zip64End ? 0xffff : std::min<std::uint64_t>(count, 0xffff));
    put32(built.bytes, archive.zip64End ? 0xffffffffu : std::min<std::uint64_t>(centralSize, 0xffffffffu));
    put32(built.bytes, archive.zip64End ? 0xffffffffu : centralOffset);
    put16(built.bytes, archive.comment.size());
    built.bytes += archive.comment;
    return built;
}

std::vector<TestEntry> workbookEntriesWithCustomPart(const std::string& custom)
{
    // Relies on workbookEntries putting [Content_Types].xml first and _rels/.rels second.
    std::vector<TestEntry> entries = workbookEntries();
    std::string& rels = entries[1].data;
    // The relationship is inserted before the closing tag. rId4 does not clash with rId1 to rId3,
    // which relsXml uses.
    rels.insert(rels.find("</Relationships>"),
                "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "custom-properties\" Target=\"docProps/custom.xml\"/>");
    std::string& types = entries[0].data;
    types.insert(types.find("</Types>"),
                 "<Override PartName=\"/docProps/custom.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.custom-properties+xml\"/>");
    entries.push_back({.name = "docProps/custom.xml", .data = custom});
    return entries;
}

std::string coreXml(const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<cp:coreProperties "
           "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
           "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
           children + "</cp:coreProperties>";
}

std::string appXml(const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">" +
           children + "</Properties>";
}

std::string relsXml(bool withCore, bool withApp)
{
    // The Ids are fixed per part, so leaving a part out leaves a gap rather than renumbering the
    // rest.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    if (withApp)
        xml += "<Relationship Id=\"rId3\" "
               "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
               "extended-properties\" Target=\"docProps/app.xml\"/>";
    if (withCore)
        xml += "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/"
               "metadata/core-properties\" Target=\"docProps/core.xml\"/>";
    xml += "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
           "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    return xml;
}

std::string contentTypesXml(bool withCore, bool withApp)
{
    // Default types cover every .rels and .xml part. The overrides name the workbook, the sheet
    // and, under the same flags as relsXml, the property parts.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"rels\" "
                      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                      "<Override PartName=\"/xl/workbook.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                      "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    if (withCore)
        xml += "<Override PartName=\"/docProps/core.xml\" "
               "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>";
    if (withApp)
        xml += "<Override PartName=\"/docProps/app.xml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>";
    return xml + "</Types>";
}

std::vector<TestEntry> workbookEntries(bool withCore, bool withApp)
{
    std::vector<TestEntry> entries;
    entries.push_back({.name = "[Content_Types].xml", .data = contentTypesXml(withCore, withApp)});
    entries.push_back({.name = "_rels/.rels", .data = relsXml(withCore, withApp)});
    entries.push_back({.name = "xl/workbook.xml",
                       .data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<workbook "
                               "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                               "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                               "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"});
    entries.push_back({.name = "xl/_rels/workbook.xml.rels",
                       .data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
                               "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                               "<Relationship Id=\"rId1\" "
                               "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                               "Target=\"worksheets/sheet1.xml\"/></Relationships>"});
    // The sheet is stored uncompressed, with a data descriptor and an extra field in its local
    // header only, so every default package already has these forms.
    entries.push_back({.name = "xl/worksheets/sheet1.xml",
                       .data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet "
                               "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                               "<row r=\"1\"><c r=\"A1\"><v>42</v></c></row></sheetData></worksheet>",
                       .method = 0,
                       .descriptor = true,
                       .localExtra = std::string("\x55\x54\x05\x00\x03\x10\x20\x30\x40", 9)});
    if (withCore)
        entries.push_back({.name = "docProps/core.xml",
                           .data = coreXml("<dc:title>Old title</dc:title><dc:creator>Old author</dc:creator>"
                                           "<cp:lastModifiedBy>Someone</cp:lastModifiedBy>"
                                           "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2020-01-02T03:04:05Z"
                                           "</dcterms:created>")});
    if (withApp)
        entries.push_back({.name = "docProps/app.xml",
                           .data = appXml("<Application>Writer</Application><Company>Old company</Company>"
                                          "<HeadingPairs><vt:vector size=\"1\" baseType=\"variant\"><vt:variant>"
                                          "<vt:lpstr>Worksheets</vt:lpstr></vt:variant></vt:vector></HeadingPairs>")});
    return entries;
}

std::vector<ReadEntry> readArchive(const std::string& bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // freep is 0, so libzip reads `bytes` in place and never frees it; `bytes` outlives the
    // archive within this call.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    // On a failed open the source is freed here. After a successful open it belongs to the archive
    // and is released by zip_discard.
    if (!archive) {
        if (source)
            zip_source_free(source);
        zip_error_fini(&error);
        throw std::runtime_error("libzip cannot read the archive");
    }
    std::vector<ReadEntry> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        // Names are taken raw, as stored, with no conversion of their encoding.
        ReadEntry entry{zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW), {}};
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!file)
            throw std::runtime_error("libzip cannot read entry " + entry.name);
        char buffer[4096];
        zip_int64_t n = 0;
        // Reads in 4096-byte chunks until zip_fread returns 0. A negative result also ends the
        // loop, and what was read so far is kept.
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
            entry.data.append(buffer, std::size_t(n));
        zip_fclose(file);
        entries.push_back(std::move(entry));
    }
    zip_discard(archive);
    zip_error_fini(&error);
    return entries;
}

std::string entryData(const std::string& bytes, const std::string& name)
{
    // The whole archive is read on each call, and the first entry with that name wins.
    for (const ReadEntry& entry : readArchive(bytes)) {
        if (entry.name == name)
            return entry.data;
    }
    // A missing entry throws rather than returning an empty string, so an empty part and an absent
    // one differ.
    throw std::runtime_error("no entry " + name);
}

std::string patternBytes(std::size_t size)
{
    std::string bytes;
    // Appends the decimal digits of i times the constant until there are at least `size` bytes,
    // then cuts the result to exactly `size`. For size 1 the result is "0", and size 0 gives an
    // empty string.
    for (std::size_t i = 0; bytes.size() < size; ++i)
        bytes += std::to_string(i * 2654435761u);
    bytes.resize(size);
    return bytes;
}

std::string engineErrorOf(const std::function<void()>& action)
{
    // Only EngineError is caught; any other exception passes on to the test.
    try {
        action();
    } catch (const engine::EngineError& error) {
        return engineFailure(error.kind(), error.description());
    }
    return "(no error)";
}

std::string engineFailure(engine::ErrorKind kind, const std::string& description)
{
    return std::string(engine::nameOf(kind)) + ": " + description;
}

} // namespace quillset::test
