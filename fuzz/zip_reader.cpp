// The zip layer: an archive from memory is read entry by entry, then copied record by record with one
// new entry added. A copy that the writer finished must read back with the same entries and data.
#include "FuzzSupport.h"

#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"
#include "engine/package/ZipReader.h"
#include "engine/package/ZipWriter.h"

#include <optional>

namespace {

using namespace quillset::engine;
using quillset::fuzz::fail;

// 4u << 20 is 4,194,304 bytes; a larger entry fails to read and is left out of the content
// comparison.
constexpr std::uint64_t kReadLimit = 4u << 20;

// Any zip error while reading gives nullopt, so a damaged entry is compared only by its metadata.
std::optional<std::string> readEntry(const zip::Reader& reader, const zip::Entry& entry)
{
    try {
        return reader.read(entry, kReadLimit);
    } catch (const zip::ZipError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<zip::Reader> reader;
    try {
        // The archive is read from memory. A zip error or an engine error both mean the input is
        // not usable.
        reader = std::make_unique<zip::Reader>(quillset::fuzz::memoryFile(bytes));
    } catch (const zip::ZipError&) {
        return 0;
    } catch (const EngineError&) {
        return 0;
    }
    // A reference into the reader, so the reader must stay alive while the entries are used.
    const std::vector<zip::Entry>& entries = reader->entries();
    // Indexed like entries.
    std::vector<std::optional<std::string>> contents;
    for (const zip::Entry& entry : entries)
        contents.push_back(readEntry(*reader, entry));

    auto& folder = quillset::fuzz::ScratchFolder::instance();
    folder.clear();
    const std::string copyPath = folder.file("copy.zip");
    zip::Entry added;
    added.name = "quillset-fuzz/added.xml";
    // Seven, 100 and eight characters: 115 bytes in all.
    const std::string addedData = "<added>" + std::string(100, 'x') + "</added>";
    for (const zip::Entry& entry : entries) {
        if (entry.name == added.name)
            return 0;
    }
    try {
        AtomicOutput out(copyPath);
        zip::Writer writer(out);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i == entries.size() / 2)
                writer.add(added, addedData);
            writer.copy(*reader, entries[i]);
        }
        if (entries.empty())
            writer.add(added, addedData);
        // The original comment is written into the copy; commit publishes the file only after
        // finish succeeds.
        writer.finish(reader->comment());
        out.commit();
    } catch (const zip::ZipError&) {
    } catch (const EngineError&) {
    }
    // An empty folder means the writer gave up, which is allowed. Anything other than exactly
    // copy.zip means a failed write left a file behind.
    std::vector<std::string> names = folder.names();
    if (names.empty())
        return 0;
    if (names != std::vector<std::string>{"copy.zip"})
        fail("writing the copy left more than the copy in the folder");

    std::unique_ptr<zip::Reader> copy;
    try {
        copy = std::make_unique<zip::Reader>(copyPath);
    } catch (const std::exception& error) {
        fail(std::string("the written copy cannot be read again: ") + error.what());
    }
    const std::vector<zip::Entry>& copied = copy->entries();
    if (copied.size() != entries.size() + 1)
        fail("the copy holds " + std::to_string(copied.size()) + " entries instead of " +
             std::to_string(entries.size() + 1));
    // at walks the original entries in order, skipping the added one, so the copy must keep their
    // order.
    std::size_t at = 0;
    for (const zip::Entry& entry : copied) {
        if (entry.name == added.name) {
            if (readEntry(*copy, entry) != addedData)
                fail("the added entry does not read back");
            continue;
        }
        // More entries other than the added one than the original had means the added name was not
        // found.
        if (at >= entries.size())
            fail("the copy lost the added entry");
        const zip::Entry& original = entries[at];
        if (entry.name != original.name || entry.crc != original.crc || entry.method != original.method ||
            entry.uncompressedSize != original.uncompressedSize || entry.compressedSize != original.compressedSize)
            fail("entry " + std::to_string(at) + " (\"" + original.name + "\") changed in the copy");
        // Content is compared only where the original read succeeded.
        if (contents[at] && readEntry(*copy, entry) != contents[at])
            fail("entry \"" + original.name + "\" reads differently from the copy");
        ++at;
    }
    if (copy->comment() != reader->comment())
        fail("the copy lost the archive comment");
    return 0;
}
