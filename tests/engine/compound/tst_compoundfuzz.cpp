// Mutated compound files: opening may fail, but never crashes or hangs; what opens also saves, and the
// copy opens again with the values it was given.

#include "engine/EngineError.h"
#include "engine/compound/CompoundDocument.h"
#include "support/CompoundTestFiles.h"

#include <gtest/gtest.h>
#include <random>

namespace quillset::engine::testing {
namespace {

TestCompound fuzzSubject(int version)
{
    std::string summary = buildPropertySet(
        {{kSummaryId,
          {{1, i2Value(1252)}, {2, lpstrValue("Title")}, {4, lpstrValue("Author")}, {6, lpwstrValue(u"Wide")}}}});
    std::string headingPairs("\x0C\x10\x00\x00\x02\x00\x00\x00\x1E\x00\x00\x00\x07\x00\x00\x00Sheets\x00\x00"
                             "\x03\x00\x00\x00\x01\x00\x00\x00",
                             32);
    std::string dictionary("\x01\x00\x00\x00\x02\x00\x00\x00\x04\x00\x00\x00Who\x00", 16);
    std::string document = buildPropertySet(
        {{kDocumentSummaryId, {{1, i2Value(1252)}, {0x0F, lpstrValue("Company")}, {0x0C, headingPairs}}},
         {kUserDefinedId, {{0, dictionary}, {1, i2Value(1252)}, {2, lpstrValue("Me")}}}});
    return {version,
            {{"Workbook", biffStream(4500)},
             {"\x05SummaryInformation", summary},
             {"\005DocumentSummaryInformation", document},
             {"Store/Inner", std::string(100, 'i')}}};
}

class Mutation : public ::testing::TestWithParam<int> {};

TEST_P(Mutation, NeverCrashesOrHangs)
{
    TemporaryFolder folder;
    const std::string original = buildCompound(fuzzSubject(GetParam())).bytes;
    std::mt19937 random(20261213u + unsigned(GetParam()));
    const std::string source = folder.file("mutant.xls");
    const std::string target = folder.file("copy.xls");
    int opened = 0;
    for (int round = 0; round < 1000; ++round) {
        std::string bytes = original;
        // Mostly the structures at the front (header, FAT, directory, mini FAT, mini stream).
        std::size_t front = std::min<std::size_t>(bytes.size(), GetParam() == 4 ? 6 * 4096 : 8 * 512);
        int changes = 1 + int(random() % 4);
        for (int i = 0; i < changes; ++i) {
            std::size_t at = random() % 4 ? random() % front : random() % bytes.size();
            switch (random() % 3) {
            case 0: bytes[at] = char(random()); break;
            case 1: bytes[at] = char(bytes[at] ^ (1 << (random() % 8))); break;
            default: bytes[at] = char(random() % 2 ? 0xFF : 0x00); break;
            }
        }
        if (random() % 16 == 0)
            bytes.resize(random() % bytes.size());
        writeFile(source, bytes);
        std::unique_ptr<Document> workbook;
        try {
            workbook = openCompoundDocument(source);
        } catch (const EngineError&) {
            continue;
        }
        ++opened;
        for (BuiltinProperty property : kBuiltinProperties)
            workbook->property(property);
        for (BuiltinProperty property : kBuiltinProperties)
            workbook->setProperty(property, "Round " + std::to_string(round) + " \xE2\x9C\x93");
        try {
            workbook->saveAs(target);
        } catch (const EngineError& e) {
            // A damaged or unknown list value cannot be moved to Unicode; anything else is a fault.
            EXPECT_NE(std::string(e.what()).find("cannot be moved to Unicode"), std::string::npos) << e.what();
            continue;
        }
        auto copy = openCompoundDocument(target);
        for (BuiltinProperty property : kBuiltinProperties)
            EXPECT_EQ(copy->property(property), "Round " + std::to_string(round) + " \xE2\x9C\x93");
    }
    EXPECT_GT(opened, 0); // the mutations must leave some files readable, or the save path goes untested
}

INSTANTIATE_TEST_SUITE_P(Versions, Mutation, ::testing::Values(3, 4),
                         [](const auto& info) { return "Version" + std::to_string(info.param); });

} // namespace
} // namespace quillset::engine::testing
