// The compound-file reader and writer: a file from memory is opened, checked and every stream read
// three ways (whole, prefix, at an offset), which must agree. Then a copy replaces one stream and adds
// another; a copy the writer finished must open again with every stream's bytes as expected.
#include "FuzzSupport.h"

#include "engine/AtomicOutput.h"
#include "engine/compound/CompoundFile.h"
#include "engine/compound/CompoundWriter.h"

#include <optional>
#include <vector>

namespace {

using namespace quillset::engine;
using namespace quillset::engine::compound;
using quillset::fuzz::fail;

// 1 MiB cap: streams declaring more are left out of the walk, and each read is bounded by it.
constexpr std::uint64_t kStreamLimit = 1u << 20;

// A stream found by the walk: its name path from the root, its directory entry id and its bytes
// read whole.
struct Stream {
    std::vector<std::u16string> path; // names from the root
    std::uint32_t id;
    std::string bytes;
};

// Follows the names down from the root, entry 0, with findChild; an empty path gives the root.
// Where siblings share a name this yields whichever one findChild picks, which may not be the
// walked id.
std::optional<std::uint32_t> resolve(const CompoundFile& file, const std::vector<std::u16string>& path)
{
    std::uint32_t at = 0;
    for (const std::u16string& name : path) {
        std::optional<std::uint32_t> next = file.findChild(at, name);
        if (!next)
            return std::nullopt;
        at = *next;
    }
    return at;
}

// Every stream under the root, storages walked without recursion (nesting may be deep).
std::vector<Stream> streamsOf(const CompoundFile& file)
{
    std::vector<Stream> streams;
    // A work stack of (storage id, path) starting at the root with an empty path. Each storage
    // found is pushed and visited later, so depth costs memory, not call stack.
    std::vector<std::pair<std::uint32_t, std::vector<std::u16string>>> storages{{0, {}}};
    while (!storages.empty()) {
        auto [storage, path] = storages.back();
        storages.pop_back();
        for (std::uint32_t id : file.children(storage)) {
            const DirectoryEntry& entry = file.entries()[id];
            std::vector<std::u16string> childPath = path;
            childPath.push_back(entry.name);
            // Entries of other types are ignored, so only storages and streams within the limit
            // contribute.
            if (entry.type == EntryType::Storage)
                storages.emplace_back(id, std::move(childPath));
            else if (entry.type == EntryType::Stream && entry.size <= kStreamLimit)
                streams.push_back({std::move(childPath), id, file.readSmallStream(id, kStreamLimit)});
        }
    }
    return streams;
}

} // namespace

// Only NotCompoundFile and DamagedCompoundFile count as a refusal of the input. Any other
// exception from opening, verifying or walking is not caught here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<CompoundFile> file;
    std::vector<Stream> streams;
    try {
        file = std::make_unique<CompoundFile>(
            quillset::fuzz::memoryFile(std::string_view(reinterpret_cast<const char*>(data), size)));
        file->findChild(0, u"Workbook");
        file->verifyStreams();
        streams = streamsOf(*file);
    } catch (const NotCompoundFile&) {
        return 0;
    } catch (const DamagedCompoundFile&) {
        return 0;
    }
    for (const Stream& stream : streams) {
        if (stream.bytes.size() != file->entries()[stream.id].size)
            fail("a stream reads " + std::to_string(stream.bytes.size()) + " bytes of its " +
                 std::to_string(file->entries()[stream.id].size));
        // substr clamps, so a stream shorter than 9 bytes must read back whole.
        if (file->readPrefix(stream.id, 9) != stream.bytes.substr(0, 9))
            fail("a stream's first bytes differ from the stream read whole");
        // Example: a 30-byte stream reads up to 700 bytes from offset 10, and substr gives bytes
        // 10 to 29, so readAt must likewise stop at the stream's end.
        std::size_t middle = stream.bytes.size() / 3;
        if (file->readAt(stream.id, middle, 700) != stream.bytes.substr(middle, 700))
            fail("a stream read at an offset differs from the stream read whole");
    }

    // The first stream gets new bytes whose size crosses between mini and regular streams as inputs vary.
    std::map<std::uint32_t, std::string> replaced;
    if (!streams.empty()) {
        // Example: an old size of 0 gives 100 bytes, 600 gives 4300; the modulo keeps every length
        // under 9000. The bytes cycle through 'a' to 'w'.
        std::size_t length = (streams.front().bytes.size() * 7 + 100) % 9000;
        std::string bytes(length, '\0');
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = char('a' + i % 23);
        replaced.emplace(streams.front().id, std::move(bytes));
    }
    std::vector<NewStream> added;
    // Added only when the root has no child of that name, so the copy never holds two.
    if (!file->findChild(0, u"QuillsetFuzz"))
        added.push_back({u"QuillsetFuzz", std::string(300, 'q')});

    auto& folder = quillset::fuzz::ScratchFolder::instance();
    folder.clear();
    const std::string copyPath = folder.file("copy.cfb");
    // If writeCopy throws, out is destroyed uncommitted before the catch runs, and the folder must
    // then be empty.
    try {
        AtomicOutput out(copyPath);
        writeCopy(*file, out, replaced, added);
        out.commit();
    } catch (const DamagedCompoundFile&) {
        if (!folder.names().empty())
            fail("a refused copy left a file behind");
        return 0;
    }

    std::unique_ptr<CompoundFile> copy;
    try {
        // Reopened from the path. Any exception here, of any type, is a failure, since the writer
        // finished.
        copy = std::make_unique<CompoundFile>(copyPath);
        copy->verifyStreams();
    } catch (const std::exception& error) {
        fail(std::string("the written copy cannot be opened again: ") + error.what());
    }
    for (const Stream& stream : streams) {
        // A name that two siblings share cannot be told apart in the copy.
        if (resolve(*file, stream.path) != stream.id)
            continue;
        std::optional<std::uint32_t> id = resolve(*copy, stream.path);
        if (!id)
            fail("a stream is missing from the copy");
        auto change = replaced.find(stream.id);
        // The replacement for the changed stream, else the original bytes.
        const std::string& expected = change != replaced.end() ? change->second : stream.bytes;
        if (copy->readSmallStream(*id, kStreamLimit) != expected)
            fail(change != replaced.end() ? "the replaced stream reads differently from the copy"
                                          : "a kept stream reads differently from the copy");
    }
    if (!added.empty()) {
        // The added stream sits directly under the root and must read back byte for byte.
        std::optional<std::uint32_t> id = copy->findChild(0, added.front().name);
        if (!id || copy->readSmallStream(*id, kStreamLimit) != added.front().bytes)
            fail("the added stream does not read back from the copy");
    }
    return 0;
}
