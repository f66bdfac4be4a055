#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillset::test {

// A small valid file of each kind the engine writes, made here byte by byte, so that one suite can run
// the same cases over every format. With properties, each holds the same values where its format keeps
// them: Title "Old title", Author "Old author", Company "Old company" (the other five absent), Created
// 2019-03-04T05:06:07Z, Modified 2020-04-05T06:07:08Z, LastPrinted 2021-05-06T07:08:09Z, and the
// custom properties Note (text "old note"), Count (integer 7), Done (boolean true) and Due (the date
// 2020-01-02T03:04:05Z). Without, it holds no property storage at all (no property parts, streams or
// meta.xml). Legacy files keep their texts in code page 1252.
//
// Kinds by extension: xlsx xlsm xltx xlsb docx docm dotx pptx ppsx potx (Office Open XML), xls (BIFF8),
// xls5 (a BIFF5 workbook: a "Book" stream), doc, ppt (compound files), odt ods odp ott ots otp
// (OpenDocument). Throws std::invalid_argument for any other.
std::string minimalDocument(std::string_view kind, bool withProperties = true);

// The kinds above, in that order.
const std::vector<std::string>& minimalDocumentKinds();

} // namespace quillset::test
