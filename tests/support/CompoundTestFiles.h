#pragma once

#include "support/Files.h"

// Compound files and property sets built by the tests themselves, with a deliberately plain layout
// (one FAT sector, every chain contiguous) so that a test can name the byte it breaks.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillset::engine::testing {

struct TestStream {
    std::string path; // "Name" in the root, or "Storage/Name"
    std::string bytes;
};

struct TestCompound {
    int version = 3;
    std::vector<TestStream> streams;
};

struct BuiltCompound {
    std::string bytes;
    std::uint32_t sectorSize = 512;
    std::uint32_t fatSector = 0;
    std::uint32_t directorySector = 0; // the directory's sectors follow one another
    std::uint32_t miniFatSector = 0;
    std::uint32_t miniStreamSector = 0;
    std::map<std::string, std::uint32_t> entryOf; // path -> directory entry id
    std::map<std::string, std::uint32_t> startOf; // path -> first (mini) sector

    std::size_t sectorOffset(std::uint32_t sector) const { return (std::size_t(sector) + 1) * sectorSize; }
    std::size_t entryOffset(std::uint32_t id) const { return sectorOffset(directorySector) + 128 * std::size_t(id); }
    std::size_t fatEntryOffset(std::uint32_t sector) const { return sectorOffset(fatSector) + 4 * std::size_t(sector); }
    std::size_t miniFatEntryOffset(std::uint32_t mini) const
    {
        return sectorOffset(miniFatSector) + 4 * std::size_t(mini);
    }
    std::uint32_t get32(std::size_t at) const;
    void set32(std::size_t at, std::uint32_t value);
    void set16(std::size_t at, std::uint16_t value);
};

BuiltCompound buildCompound(const TestCompound& layout);

// Property values: type, padding, data, padded to four bytes.
std::string lpstrValue(std::string_view encoded, bool unicode = false); // encoded text without terminator
std::string lpwstrValue(std::u16string_view text);
std::string i2Value(std::uint16_t value);
std::string i4Value(std::uint32_t value);

struct TestProperty {
    std::uint32_t pid;
    std::string value; // as made by the helpers above, or raw (a dictionary)
};
struct TestSection {
    const unsigned char* formatId; // 16 bytes
    std::vector<TestProperty> properties;
};
std::string buildPropertySet(const std::vector<TestSection>& sections);
extern const unsigned char kSummaryId[16];
extern const unsigned char kDocumentSummaryId[16];
extern const unsigned char kUserDefinedId[16];

// A small workbook stream: BOF, optionally FILEPASS, filler records up to about `size` bytes, EOF.
std::string biffStream(std::size_t size = 64, bool filePass = false);

using test::readFile;
using test::TemporaryFolder;
using test::writeFile;

} // namespace quillset::engine::testing
