// Damaged copies of a valid package, made by cutting and flipping bytes: opening and saving either
// works or fails with an EngineError; nothing else may happen (the sanitizer build watches memory).
#include "support/TestPackage.h"

#include "engine/Document.h"
#include "engine/EngineError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <random>

using namespace quillset::test;
using namespace quillset::engine;

namespace {

struct Tally {
    int opened = 0;
    int refused = 0;
};

void tryWorkbook(const TemporaryFolder& folder, const std::string& bytes, Tally& tally)
{
    std::string path = folder.file("mutant.xlsx");
    std::string target = folder.file("saved.xlsx");
    // New files each round: truncating a file in place makes ext4 flush it, which is slow.
    std::filesystem::remove(path);
    std::filesystem::remove(target);
    writeFile(path, bytes);
    std::unique_ptr<Document> workbook;
    try {
        workbook = openDocument(path);
    } catch (const EngineError& error) {
        EXPECT_EQ(error.description().rfind("Cannot open \"" + path + "\": ", 0), 0u) << error.description();
        ++tally.refused;
        return;
    }
    ++tally.opened;
    for (BuiltinProperty property : kBuiltinProperties)
        workbook->property(property);
    workbook->setProperty(BuiltinProperty::Title, "mutant");
    workbook->setProperty(BuiltinProperty::Company, "mutant");
    try {
        workbook->saveAs(target);
    } catch (const EngineError& error) {
        EXPECT_EQ(error.description().rfind("Cannot save \"" + target + "\": ", 0), 0u) << error.description();
        EXPECT_EQ(folder.names(), std::vector<std::string>{"mutant.xlsx"});
        return;
    }
    // What was saved opens again with the new values.
    auto copy = openDocument(target);
    EXPECT_EQ(copy->property(BuiltinProperty::Title), "mutant");
    EXPECT_EQ(copy->property(BuiltinProperty::Company), "mutant");
}

TEST(MutatedPackage, EveryTruncationIsRefusedOrWorks)
{
    TemporaryFolder folder;
    std::string valid = buildArchive({.entries = workbookEntries()}).bytes;
    Tally tally;
    for (std::size_t length = 0; length < valid.size(); length += 7)
        tryWorkbook(folder, valid.substr(0, length), tally);
    EXPECT_GT(tally.refused, 0);
    std::cout << tally.opened << " opened, " << tally.refused << " refused\n";
}

TEST(MutatedPackage, FlippedBytesAreRefusedOrWork)
{
    TemporaryFolder folder;
    std::vector<TestEntry> entries = workbookEntries();
    for (TestEntry& entry : entries)
        entry.method = 0; // stored parts, so that flips reach the XML as well as the zip structures
    std::string valid = buildArchive({.entries = entries}).bytes;
    std::mt19937 random(20240613);
    Tally tally;
    for (int round = 0; round < 4000; ++round) {
        std::string mutant = valid;
        int flips = 1 + int(random() % 4);
        for (int i = 0; i < flips; ++i)
            mutant[random() % mutant.size()] = char(random() % 256);
        tryWorkbook(folder, mutant, tally);
    }
    EXPECT_GT(tally.opened, 0);
    EXPECT_GT(tally.refused, 0);
    std::cout << tally.opened << " opened, " << tally.refused << " refused\n";
}

} // namespace
