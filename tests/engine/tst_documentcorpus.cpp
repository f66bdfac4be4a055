// Runs every file of the documents' corpus (Word, PowerPoint and OpenDocument files from many producers)
// through the engine: a readable document is saved once unchanged (a byte-identical copy) and once with
// all eight properties and a custom property changed, and read back; any other file must be refused at
// open and leave nothing. Each file is judged against the corpus manifest, as the workbooks are.
#include "engine/Document.h"
#include "engine/EngineError.h"
#include "support/CorpusManifest.h"
#include "support/CorpusValues.h"
#include "support/Files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace quillset::engine;
using quillset::test::CorpusExpectation;
using quillset::test::jsonString;

namespace {

// Readable documents by the manifest that the engine refuses, each with the reason.
const std::map<std::string, std::string> kAcceptedRefusals = {
    {"pp40only.ppt", "PowerPoint 4.0 (a PP40 stream only), a format the engine does not read"},
    // Its main part is a theme (a .thmx in a .docx's name): not a document, so refused as unsupported.
    {"stress025.docx", "a theme package"},
    // Word 2004 for Mac wrote a user-defined section whose header claims 50,331,648 properties.
    {"TestBug52372.doc", "damaged user-defined property section"},
    // Its mimetype entry holds a picture: no OpenDocument type, so refused as unsupported.
    {"testInvalidPkg1.odt", "a mimetype entry that names no OpenDocument type"},
};

const char* const kCustomName = "Quillset check";
const char* const kCustomValue = "custom ✓ & <value> \x01";

fs::path folderFromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? fs::path(value) : fs::path();
}

// The kind of reader the independent checks use for a copy.
std::string readerKind(const std::string& formatName)
{
    if (formatName.starts_with("OpenDocument"))
        return "odf";
    if (formatName.starts_with("Office Open XML"))
        return "ooxml";
    return "compound";
}

struct CorpusRun {
    fs::path out;
    std::ofstream outcomes;
    std::ofstream expected;
    bool firstCopy = true;
    std::set<std::string> saved;
    std::ostringstream refusals;
};

// The property the corpus's table of new values names.
BuiltinProperty propertyNamed(const std::string& name)
{
    for (BuiltinProperty property : kBuiltinProperties) {
        if (nameOf(property) == name)
            return property;
    }
    ADD_FAILURE() << "no property " << name;
    return BuiltinProperty::Title;
}

// Saves the document twice and reads the changed copy back; returns whether the custom property was set.
bool saveAndCheck(Document& file, const fs::path& source, CorpusRun& run)
{
    std::string name = source.filename().string();
    fs::path unchanged = run.out / "unchanged" / name;
    file.saveAs(unchanged.string());
    EXPECT_EQ(quillset::test::readFile(unchanged.string()), quillset::test::readFile(source.string()))
        << "a save without changes is not byte-identical";
    fs::remove(unchanged);

    for (const auto& [property, value] : quillset::test::corpusNewValues())
        file.setProperty(propertyNamed(property), value);
    bool custom = true;
    try {
        file.setCustomProperty(kCustomName, kCustomValue);
    } catch (const EngineError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::Unsupported) << error.description();
        EXPECT_NE(readerKind(file.formatName()), "odf") << error.description();
        custom = false;
    }
    fs::path copy = run.out / "copies" / name;
    // What this run checks is the copy's content; tst_signatures checks the refusal of signed files.
    file.allowBreakingSignatures(true);
    file.saveAs(copy.string());
    auto reread = openDocument(copy.string());
    EXPECT_EQ(reread->formatName(), file.formatName());
    for (const auto& [property, value] : quillset::test::corpusNewValues())
        EXPECT_EQ(reread->property(propertyNamed(property)), value) << property;
    if (custom) {
        std::vector<CustomProperty> properties = reread->customProperties();
        EXPECT_FALSE(properties.empty());
        if (!properties.empty()) {
            EXPECT_EQ(properties.back(), (CustomProperty{kCustomName, "text", kCustomValue}));
        }
    }
    return custom;
}

void judge(const std::string& name, CorpusExpectation expectation, bool refused, std::optional<ErrorKind> kind,
           const std::string& description, CorpusRun& run)
{
    const auto accepted = kAcceptedRefusals.find(name);
    if (refused)
        run.refusals << "  " << name << ": " << description << " (manifest: " << quillset::test::describe(expectation)
                     << (accepted != kAcceptedRefusals.end() ? "; accepted: " + accepted->second : "") << ")\n";
    switch (expectation) {
    case CorpusExpectation::Saved:
        if (refused && accepted == kAcceptedRefusals.end())
            ADD_FAILURE() << name << " is a readable document by the manifest, but: " << description;
        if (!refused && accepted != kAcceptedRefusals.end())
            ADD_FAILURE() << name << " saves now: take it off the accepted refusals";
        break;
    case CorpusExpectation::RefusedEncrypted:
        EXPECT_TRUE(refused) << name << " is encrypted";
        EXPECT_EQ(kind, ErrorKind::Encrypted) << name << ": " << description;
        break;
    case CorpusExpectation::Refused: EXPECT_TRUE(refused) << name << " is not a supported document"; break;
    case CorpusExpectation::EitherWay: break;
    }
}

void runFile(const fs::path& source, const quillset::test::CorpusRow& row, CorpusRun& run)
{
    std::string name = source.filename().string();
    std::string outcome = "saved", description, formatName;
    std::optional<ErrorKind> kind;
    bool custom = false;
    try {
        auto file = openDocument(source.string());
        formatName = file->formatName();
        try {
            custom = saveAndCheck(*file, source, run);
        } catch (const EngineError& error) {
            ADD_FAILURE() << name << ": save failed: " << error.description();
            outcome = "save failed";
            description = error.description();
        }
    } catch (const EngineError& error) {
        outcome = "refused";
        description = error.description();
        kind = error.kind();
        formatName = std::string("(") + nameOf(error.kind()) + ")";
        EXPECT_NE(description.find(source.string()), std::string::npos) << description;
    }
    judge(name, row.expectation(), outcome != "saved", kind, description, run);
    if (outcome == "saved") {
        run.saved.insert(name);
        run.expected << (run.firstCopy ? "" : ",")
                     << "\n  {\"file\": " << jsonString((run.out / "copies" / name).string())
                     << ", \"source\": " << jsonString(source.string())
                     << ", \"kind\": " << jsonString(readerKind(formatName))
                     << ", \"custom\": " << (custom ? "true" : "false")
                     << ", \"producer\": " << jsonString(row.field("producer")) << "}";
        run.firstCopy = false;
    }
    run.outcomes << name << '\t' << row.field("format") << '\t' << source.extension().string() << '\t'
                 << row.field("producer") << '\t' << formatName << '\t' << outcome << '\t'
                 << (custom ? "custom set" : "") << '\t' << description << '\n';
}

TEST(DocumentCorpus, EveryFileIsSavedOrRefusedAtOpen)
{
    fs::path corpus = folderFromEnvironment("QUILLSET_DOCUMENT_CORPUS_DIR");
    if (corpus.empty() || !fs::is_directory(corpus))
        GTEST_SKIP() << "no documents' corpus at " << corpus;
    CorpusRun run;
    run.out = folderFromEnvironment("QUILLSET_DOCUMENT_CORPUS_OUTPUT");
    ASSERT_FALSE(run.out.empty());
    fs::remove_all(run.out);
    fs::create_directories(run.out / "copies");
    fs::create_directories(run.out / "unchanged");
    const auto manifest = quillset::test::readCorpusManifest(corpus);
    ASSERT_FALSE(manifest.empty()) << "no manifest in " << corpus;

    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(corpus)) {
        std::string name = item.path().filename().string();
        if (item.is_regular_file() && name != "MANIFEST.tsv" && !name.ends_with(".md"))
            files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 100u);

    run.outcomes.open(run.out / "outcomes.tsv");
    run.outcomes << "file\tformat\textension\tproducer\tkind\toutcome\tcustom\tdescription\n";
    run.expected.open(run.out / "expected.json");
    run.expected << "{\"values\": {";
    bool first = true;
    for (const auto& [name, value] : quillset::test::corpusNewValues()) {
        run.expected << (first ? "" : ", ") << jsonString(name) << ": " << jsonString(value);
        first = false;
    }
    run.expected << "},\n \"custom\": [" << jsonString(kCustomName) << ", " << jsonString(kCustomValue) << "],\n"
                 << " \"copies\": [";
    for (const fs::path& source : files) {
        SCOPED_TRACE(source.filename().string());
        auto found = manifest.find(source.filename().string());
        if (found == manifest.end()) {
            ADD_FAILURE() << source.filename() << " is not in the corpus manifest";
            continue;
        }
        runFile(source, found->second, run);
    }
    run.expected << "\n]}\n";
    std::cout << "Refused files, with the manifest's expectation:\n" << run.refusals.str();
    // The folders hold the saved copies and nothing else: no file for a refused one, no temporary file.
    for (const auto& item : fs::directory_iterator(run.out / "copies"))
        EXPECT_TRUE(run.saved.contains(item.path().filename().string())) << item.path();
    EXPECT_EQ(std::size_t(std::distance(fs::directory_iterator(run.out / "copies"), fs::directory_iterator())),
              run.saved.size());
    EXPECT_TRUE(fs::is_empty(run.out / "unchanged"));
}

} // namespace
