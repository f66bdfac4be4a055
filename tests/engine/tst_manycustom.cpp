// Many custom-property edits in one save, in every format that stores custom properties: stored names
// repeated in other cases, removals of every property of a name, sets that reach stored, added and
// removed names. What the file lists before the save and what the copy lists after it must be what the
// edits give one after another, each over the whole list. And every format refuses the same edits as
// they are made, with the same failure.
#include "engine/Document.h"
#include "engine/EngineError.h"
#include "support/CompoundTestFiles.h"
#include "support/TestPackage.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillset::engine::testing {
namespace {

using quillset::test::buildArchive;
using quillset::test::TemporaryFolder;
using quillset::test::TestEntry;
using quillset::test::writeFile;

// An edit as these tests make it: a text sets the named custom property to that text, and no text
// (std::nullopt) removes every property of that name.
struct Edit {
    std::string name;
    std::optional<std::string> text;
};

// Folds only ASCII capitals, so names compare case-insensitively in ASCII alone; any other byte,
// including each byte of a multi-byte UTF-8 letter, must match exactly.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool sameName(const std::string& a, const std::string& b)
{
    // The length check comes first because std::equal with three iterators reads as many bytes of
    // b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The rules one edit at a time, over the whole list: the model the engine's single walk must match.
void applyOne(std::vector<CustomProperty>& list, const Edit& edit)
{
    // Set once the first property whose name matches has taken the new text; every later match is
    // then erased, so a set leaves exactly one property of that name and a removal leaves none.
    bool found = false;
    // The iterator advances by hand because erase returns the next element; incrementing after an
    // erase would skip one.
    for (auto it = list.begin(); it != list.end();) {
        // For example, over [Dup, p0, DUP] the edit {"dup", "one"} rewrites the first entry to
        // {Dup, text, one}, keeping the stored spelling and place, passes p0 and erases DUP,
        // leaving [Dup, p0].
        if (!sameName(it->name, edit.name)) {
            ++it;
        } else if (edit.text && !found) {
            *it = {it->name, "text", *edit.text};
            found = true;
            ++it;
        } else {
            // Reached for every match of a removal and for each match after the first in a set.
            it = list.erase(it);
        }
    }
    // A set that matched nothing appends at the end, spelled as the edit spells it.
    if (edit.text && !found)
        list.push_back({edit.name, "text", *edit.text});
}

// The number of plain stored names, p0 to p1199; with three "Dup" and two "Gone" entries the file
// holds kStored + 5 = 1205 properties.
constexpr int kStored = 1200;

// p0..p1199 with "Dup" in three spellings every 400 and "Gone" in two every 500.
std::vector<std::pair<std::string, std::string>> storedNamesAndValues()
{
    std::vector<std::pair<std::string, std::string>> stored;
    const char* dup[] = {"Dup", "DUP", "dUp"};
    const char* gone[] = {"Gone", "GONE"};
    for (int i = 0; i < kStored; ++i) {
        stored.emplace_back("p" + std::to_string(i), "v" + std::to_string(i));
        // i / 400 is 0, 1 or 2 here, so "Dup", "DUP" and "dUp" follow p0, p400 and p800.
        if (i % 400 == 0)
            stored.emplace_back(dup[i / 400], "d" + std::to_string(i));
        // Only i = 250 and i = 750 qualify below 1200, giving "Gone" after p250 and "GONE" after
        // p750.
        if (i % 500 == 250)
            stored.emplace_back(gone[i / 500], "g" + std::to_string(i));
    }
    return stored;
}

// Most edits name stored properties in another case, so sets keep the stored spelling and place
// while removals take out every spelling.
std::vector<Edit> manyEdits()
{
    // The first edit leaves one "Dup" holding "one" and the second removes both "Gone" spellings.
    std::vector<Edit> edits{{"dup", "one"}, {"gone", std::nullopt}};
    // Removes p0, p3 ... p1197, 400 names, spelled with a capital so they reach stored names only
    // through case folding.
    for (int i = 0; i < kStored; i += 3)
        edits.push_back({"P" + std::to_string(i), std::nullopt});
    // Sets p1, p4 ... p1198 to new texts; each matches one stored name, so it keeps the lower-case
    // "p" spelling and its place.
    for (int i = 1; i < kStored; i += 3)
        edits.push_back({"P" + std::to_string(i), "w" + std::to_string(i)});
    // Adds n0 to n599 at the end, none of which is stored.
    for (int i = 0; i < 600; ++i)
        edits.push_back({"n" + std::to_string(i), "a" + std::to_string(i)});
    // Sets the even ones again as N0, N2 ...; they hit names added by the previous loop, so the
    // model rewrites them in place rather than appending.
    for (int i = 0; i < 600; i += 2)
        edits.push_back({"N" + std::to_string(i), "b" + std::to_string(i)});
    // The tail: n7 removed then set again as N7, so it returns at the end in the new spelling; dUP
    // rewrites the one Dup left by the first edit; p1 removed then P1 appended last; GONE and the
    // second P5 remove names already gone, which changes nothing.
    edits.insert(edits.end(), {{"n7", std::nullopt},
                               {"N7", "again"},
                               {"dUP", "two"},
                               {"p1", std::nullopt},
                               {"P1", "back"},
                               {"GONE", std::nullopt},
                               {"p5", std::nullopt},
                               {"P5", std::nullopt}});
    return edits;
}

// Office Open XML: a workbook whose custom part holds the stored properties as text.
std::string packageSource(const std::string& path)
{
    // Each stored pair becomes one property element with a pid counting up from 2 in stored order,
    // holding its value as vt:lpwstr text.
    std::string children;
    int pid = 2;
    for (const auto& [name, value] : storedNamesAndValues())
        children += "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"" + std::to_string(pid++) +
                    "\" name=\"" + name + "\"><vt:lpwstr>" + value + "</vt:lpwstr></property>";
    writeFile(path,
              buildArchive({.entries = quillset::test::workbookEntriesWithCustomPart(
                                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Properties "
                                "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
                                "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">" +
                                children + "</Properties>")})
                  .bytes);
    return path;
}

// Little-endian four bytes: 0x01020304 gives the bytes 04 03 02 01.
std::string le32(std::uint32_t v)
{
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

// A compound workbook whose user-defined section (code page 1252) holds the stored properties.
std::string compoundSource(const std::string& path)
{
    // The user-defined section gets the names as a dictionary under pid 0 and the values as lpstr
    // properties from pid 2, with pid 1 giving code page 1252.
    const auto stored = storedNamesAndValues();
    // The dictionary as written here: the entry count, then for each name its pid, its length
    // counting the terminating NUL, the name and the NUL.
    std::string names = le32(std::uint32_t(stored.size()));
    std::vector<TestProperty> user{{1, i2Value(1252)}};
    std::uint32_t pid = 2;
    for (const auto& [name, value] : stored) {
        // For example "p0" gives its pid, the length 3, the two characters and a NUL.
        names += le32(pid) + le32(std::uint32_t(name.size() + 1)) + name + '\0';
        user.push_back({pid++, lpstrValue(value)});
    }
    // Pads the dictionary to a multiple of four bytes: a size of 10 gets two NULs, and a size of
    // 12 gets none thanks to the outer % 4.
    names.append((4 - names.size() % 4) % 4, '\0');
    // The dictionary goes in front as pid 0, ahead of the pid 1 code page placed at construction.
    user.insert(user.begin(), {0, names});
    std::string summary = buildPropertySet({{kDocumentSummaryId, {{1, i2Value(1252)}}}, {kUserDefinedId, user}});
    writeFile(path,
              buildCompound({3, {{"Workbook", biffStream(9000)}, {"\005DocumentSummaryInformation", summary}}}).bytes);
    return path;
}

// OpenDocument: a text document whose meta.xml holds the stored properties as user-defined fields.
std::string openDocumentSource(const std::string& path)
{
    // Each stored pair becomes a meta:user-defined field with no value type.
    std::string fields;
    for (const auto& [name, value] : storedNamesAndValues())
        fields += "<meta:user-defined meta:name=\"" + name + "\">" + value + "</meta:user-defined>";
    const std::string type = "application/vnd.oasis.opendocument.text";
    // mimetype first and stored uncompressed (method 0), a minimal content.xml, meta.xml, and a
    // manifest that lists both parts.
    std::vector<TestEntry> entries{
        {.name = "mimetype", .data = type, .method = 0},
        {.name = "content.xml",
         .data = "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\">"
                 "<office:body/></office:document-content>"},
        {.name = "meta.xml",
         .data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-meta "
                 "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                 "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" office:version=\"1.3\">"
                 "<office:meta>" +
                 fields + "</office:meta></office:document-meta>"},
        {.name = "META-INF/manifest.xml",
         .data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest "
                 "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\">"
                 "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"" +
                 type +
                 "\"/><manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
                 "<manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>"
                 "</manifest:manifest>"},
    };
    writeFile(path, buildArchive({.entries = entries}).bytes);
    return path;
}

// name labels the instantiated test, extension ends the file names, and source writes the stored
// properties in that format at the given path and returns the path.
struct FormatCase {
    const char* name;
    const char* extension;
    std::function<std::string(const std::string&)> source;
};

class ManyCustomEdits : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ManyCustomEdits, ListAndSaveWhatTheEditsGiveOneAfterAnother)
{
    TemporaryFolder folder;
    const std::string source = GetParam().source(folder.file(std::string("source.") + GetParam().extension));
    auto file = openDocument(source);
    // The model starts from what the engine lists for the unedited file, so it carries the
    // engine's reading of stored order and spelling.
    std::vector<CustomProperty> expected = file->customProperties();
    // 1205 is the 1200 plain names plus three "Dup" and two "Gone".
    ASSERT_EQ(expected.size(), std::size_t(kStored + 5));
    // Each edit goes to the model and to the document in the same order, so the document must give
    // what the edits give one after another even though it is only compared at the end.
    for (const Edit& edit : manyEdits()) {
        applyOne(expected, edit);
        if (edit.text)
            file->setCustomProperty(edit.name, *edit.text);
        else
            file->removeCustomProperty(edit.name);
    }
    // The model itself: one "Dup" left, named as first stored, no "Gone", "N7" and "P1" last.
    ASSERT_EQ(std::count_if(expected.begin(), expected.end(), [](auto& p) { return sameName(p.name, "dup"); }), 1);
    EXPECT_EQ(std::find_if(expected.begin(), expected.end(), [](auto& p) { return sameName(p.name, "dup"); })->name,
              "Dup");
    EXPECT_EQ(expected.back().name, "P1");
    EXPECT_EQ(expected[expected.size() - 2].name, "N7");

    // Checked before the save as well as after, so a mismatch shows whether listing or writing
    // differs.
    EXPECT_EQ(file->customProperties(), expected);
    const std::string copy = folder.file(std::string("copy.") + GetParam().extension);
    file->saveAs(copy);
    // Reopening the copy reads the list back from the written file.
    EXPECT_EQ(openDocument(copy)->customProperties(), expected);
}

// The lambda makes each format's name the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Formats, ManyCustomEdits,
                         ::testing::Values(FormatCase{"Package", "xlsx", packageSource},
                                           FormatCase{"Compound", "xls", compoundSource},
                                           FormatCase{"OpenDocument", "odt", openDocumentSource}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Every format refuses the same edits as they are made, with the same failure, and keeps none of them.
class EditRules : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EditRules, RefuseTheSameEditsAsTheyAreMade)
{
    TemporaryFolder folder;
    const std::string source = GetParam().source(folder.file(std::string("source.") + GetParam().extension));
    auto file = openDocument(source);
    // Kept to check afterwards that the refused title edit left the stored value.
    const std::string title = file->property(BuiltinProperty::Title);
    // Closes the quoted custom name and names the file, so the messages read Cannot set the custom
    // property "<name>" of "<source>": <reason>; for an empty name the quotes enclose nothing.
    const std::string of = "\" of \"" + source + "\": ";
    // The length is given explicitly; the bytes 0xFF and 0xFE never occur in UTF-8, so any text
    // holding them fails the check.
    const std::string notUtf8("N\xFF\xFE", 3);
    // what labels a failing case, edit makes one refused call on file, and failure is the exact
    // message it must throw.
    const struct {
        const char* what;
        std::function<void()> edit;
        std::string failure;
    } cases[] = {
        {"title not UTF-8", [&] { file->setProperty(BuiltinProperty::Title, notUtf8); },
         "Cannot set Title of \"" + source + "\": the text is not valid UTF-8"},
        {"empty name", [&] { file->setCustomProperty("", "x"); },
         "Cannot set the custom property \"" + of + "a custom property needs a name"},
        {"name not UTF-8", [&] { file->setCustomProperty(notUtf8, "x"); },
         "Cannot set the custom property \"" + notUtf8 + of + "the name is not valid UTF-8"},
        {"text not UTF-8", [&] { file->setCustomProperty("N", notUtf8); },
         "Cannot set the custom property \"N" + of + "the text is not valid UTF-8"},
        {"removing an empty name", [&] { file->removeCustomProperty(""); },
         "Cannot remove the custom property \"" + of + "a custom property needs a name"},
        {"removing a name not UTF-8", [&] { file->removeCustomProperty(notUtf8); },
         "Cannot remove the custom property \"" + notUtf8 + of + "the name is not valid UTF-8"},
    };
    // Every case must throw an Unsupported EngineError with exactly that message; item.what names
    // the case in the output.
    for (const auto& item : cases)
        EXPECT_EQ(quillset::test::engineErrorOf(item.edit),
                  quillset::test::engineFailure(ErrorKind::Unsupported, item.failure))
            << item.what;
    EXPECT_EQ(file->property(BuiltinProperty::Title), title);
    // Still 1205: no refused edit added or removed a property.
    EXPECT_EQ(file->customProperties().size(), std::size_t(kStored + 5));
    const std::string copy = folder.file(std::string("copy.") + GetParam().extension);
    file->saveAs(copy);
    // With every edit refused, the save must reproduce the source byte for byte.
    EXPECT_EQ(quillset::test::readFile(copy), quillset::test::readFile(source));
}

INSTANTIATE_TEST_SUITE_P(Formats, EditRules,
                         ::testing::Values(FormatCase{"Package", "xlsx", packageSource},
                                           FormatCase{"Compound", "xls", compoundSource},
                                           FormatCase{"OpenDocument", "odt", openDocumentSource}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillset::engine::testing
