#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace quillset::test {

// What the corpus manifest (MANIFEST.tsv beside the files) expects the engine to do with a file.
enum class CorpusExpectation {
    Saved,            // a readable workbook or document without encryption: it must open and save
    RefusedEncrypted, // encrypted: refused at open as password-protected
    Refused,          // not a workbook or document of the supported formats: refused at open
    EitherWay         // damaged, fuzzed or with unparseable property parts: only no crash and no file left
};

struct CorpusRow {
    std::map<std::string, std::string> fields; // by the manifest's column names

    std::string field(const std::string& column) const;
    bool encrypted() const { return field("encrypted").starts_with("yes"); }
    bool hasOddity(const std::string& label) const; // a label of the comma-separated "odd" column
    CorpusExpectation expectation() const;
};

// The manifest's rows by file name; empty when it cannot be read.
std::map<std::string, CorpusRow> readCorpusManifest(const std::filesystem::path& corpus);

const char* describe(CorpusExpectation expectation);

} // namespace quillset::test
