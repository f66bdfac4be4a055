#pragma once

#include "engine/EngineError.h"
#include "support/Files.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillset::test {

// One entry of a zip archive made by the tests; the options let a test plant exactly one defect.
struct TestEntry {
    std::string name{};
    std::string data{};
    std::uint16_t method = 8; // 8 deflate, 0 stored, anything else written as stored bytes
    bool descriptor = false;  // sizes in a data descriptor after the data
    bool zip64 = false;       // ZIP64 extra fields with the sizes in both headers
    std::uint16_t flags = 0;
    std::string localExtra{};
    std::string centralExtra{};
    std::optional<std::uint32_t> crc{};              // override the CRC in the headers
    std::optional<std::uint64_t> declaredSize{};     // override the uncompressed size in the headers
    std::optional<std::string> compressedOverride{}; // stored in place of the real compressed bytes
    std::uint16_t time = 0x6000;
    std::uint16_t date = 0x5a21;
};

struct TestArchive {
    std::vector<TestEntry> entries{};
    std::string comment{};
    bool zip64End = false; // write ZIP64 end records
    std::optional<std::uint64_t> declaredCentralSize{};
    std::optional<std::uint64_t> declaredCount{};
};

struct BuiltArchive {
    std::string bytes{};
    std::vector<std::string> records; // each entry's local record as written
};

BuiltArchive buildArchive(const TestArchive& archive);

// Bytes that do not repeat for a long way, so a copy that moved or lost a range differs.
std::string patternBytes(std::size_t size);

// The engine error that the action raises as "kind: description" (see engineFailure), or "(no error)":
// one comparison checks both.
std::string engineErrorOf(const std::function<void()>& action);
std::string engineFailure(engine::ErrorKind kind, const std::string& description);

// The parts of a small, valid workbook package; tests edit the list and build it.
std::vector<TestEntry> workbookEntries(bool withCore = true, bool withApp = true);
// The same with a custom properties part of the given bytes, its relationship and its content type.
std::vector<TestEntry> workbookEntriesWithCustomPart(const std::string& custom);
std::string coreXml(const std::string& children);
std::string appXml(const std::string& children);
std::string relsXml(bool withCore, bool withApp);
std::string contentTypesXml(bool withCore, bool withApp);

// Every entry's content of a zip file, read with zlib through the central directory (no engine code).
struct ReadEntry {
    std::string name{};
    std::string data{};
};
std::vector<ReadEntry> readArchive(const std::string& bytes);
std::string entryData(const std::string& bytes, const std::string& name);

} // namespace quillset::test
