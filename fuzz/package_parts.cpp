// The five XML parts a package's properties depend on, packed into a valid package with a small
// workbook part, then through the whole cycle: mutations reach the XML code instead of the zip layer.
// The input holds the parts in the order content types, package relationships, core, extended, custom,
// separated by kSeparator; a part missing from the input is the usual one.
#include "FuzzSupport.h"

#include <array>

namespace {

// Parts are cut at the first occurrence, so none of them can contain the marker.
constexpr std::string_view kSeparator = "\x1d\x1d\x1d";

// The input gives the parts in this order, paired by index with kUsual.
constexpr std::array<std::string_view, 5> kNames{"[Content_Types].xml", "_rels/.rels", "docProps/core.xml",
                                                 "docProps/app.xml", "docProps/custom.xml"};

// These defaults declare the workbook and the three docProps parts, with relationships listed out
// of id order. There is a core part with title, creator and category, an extended part with
// application, manager and company, and two custom properties: one text and one four-byte integer.
constexpr std::array<std::string_view, 5> kUsual{
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" "
    "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
    "<Override PartName=\"/docProps/app.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
    "<Override PartName=\"/docProps/custom.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.custom-properties+xml\"/></Types>",
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId3\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
    "Target=\"docProps/app.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
    "Target=\"docProps/core.xml\"/>"
    "<Relationship Id=\"rId4\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties\" "
    "Target=\"docProps/custom.xml\"/>"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>",
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
    "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    "<dc:title>Old title</dc:title><dc:creator>Old author</dc:creator><cp:category>Old category</cp:category>"
    "</cp:coreProperties>",
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
    "<Application>Microsoft Excel</Application><Manager>Old manager</Manager><Company>Old company</Company>"
    "</Properties>",
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
    "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"2\" name=\"Client\">"
    "<vt:lpwstr>Acme</vt:lpwstr></property>"
    "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"3\" name=\"Count\"><vt:i4>42</vt:i4>"
    "</property></Properties>",
};

// An empty workbook, the target of the officeDocument relationship in the usual _rels/.rels.
constexpr std::string_view kWorkbook =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets/></workbook>";

} // namespace

// The input is split into up to five parts, each replaced by the usual one once the input runs
// out.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        std::size_t end = input.find(kSeparator);
        // "C" marker marker "X" gives content types "C", an empty relationships part, core "X",
        // and the usual extended and custom parts. Text after a fifth marker is ignored.
        bool present = !input.empty() || end != std::string_view::npos;
        std::string_view part = present ? input.substr(0, end) : kUsual[i];
        entries.emplace_back(std::string(kNames[i]), std::string(part));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + kSeparator.size());
    }
    // Added after the parts and never taken from the input, so the workbook entry is present in
    // every package.
    entries.emplace_back("xl/workbook.xml", std::string(kWorkbook));
    quillset::fuzz::checkWholeCycle(quillset::fuzz::storedZip(entries));
    return 0;
}
