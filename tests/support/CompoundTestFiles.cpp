/*
 * Builds small compound files in memory for tests, along with the property-set and workbook-stream
 * payloads placed in them. buildCompound turns stream paths into directory nodes and plans sectors
 * in a fixed order: FAT, directory, mini FAT, mini stream, then large streams, with every chain
 * contiguous. It then writes the header and appends sectors in that same order. The returned
 * BuiltCompound records the sector numbers and entry ids, so a test can find a field through its
 * offset helpers and patch it with get32, set32 or set16. The value helpers make typed property
 * values that buildPropertySet lays out into sections, and biffStream makes a record stream of a
 * chosen size.
 */
#include "support/CompoundTestFiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillset::engine::testing {

const unsigned char kSummaryId[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                      0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
const unsigned char kDocumentSummaryId[16] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                              0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
const unsigned char kUserDefinedId[16] = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                          0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};

namespace {

// kEnd closes a chain, kFree fills unused FAT and mini FAT slots, and kNone fills unused directory
// links; kFree and kNone share one value but serve different fields.
constexpr std::uint32_t kEnd = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// put16 and put32 overwrite bytes that must already exist at `at`, writing low byte first; add16
// and add32 append instead.
void put16(std::string& s, std::size_t at, std::uint16_t v)
{
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}
void put32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = char((v >> (8 * i)) & 0xFF);
}
void add16(std::string& s, std::uint16_t v)
{
    s += char(v & 0xFF);
    s += char(v >> 8);
}
void add32(std::string& s, std::uint32_t v)
{
    add16(s, std::uint16_t(v & 0xFFFF));
    add16(s, std::uint16_t(v >> 16));
}
// Appends zero bytes up to a multiple of four; an aligned string is left unchanged.
void pad4(std::string& s)
{
    while (s.size() % 4)
        s += '\0';
}

// Plain ASCII names only: shorter first, then upper-cased.
bool nameBefore(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return a.size() < b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only single bytes are upper-cased, so equal-length names differing only in case compare
        // equal and neither sorts before the other.
        char x = char(std::toupper(static_cast<unsigned char>(a[i])));
        char y = char(std::toupper(static_cast<unsigned char>(b[i])));
        if (x != y)
            return x < y;
    }
    return false;
}

// children holds indexes into the node vector and is filled only for the root and storages.
struct Node {
    std::string name;
    int type; // 1 storage, 2 stream, 5 root
    std::string bytes;
    std::vector<std::uint32_t> children;
};

} // namespace

// Reads little-endian by starting at the highest byte and shifting each lower one in; bytes 78 56
// 34 12 give 0x12345678.
std::uint32_t BuiltCompound::get32(std::size_t at) const
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}
void BuiltCompound::set32(std::size_t at, std::uint32_t value)
{
    put32(bytes, at, value);
}
void BuiltCompound::set16(std::size_t at, std::uint16_t value)
{
    put16(bytes, at, value);
}

BuiltCompound buildCompound(const TestCompound& layout)
{
    BuiltCompound built;
    const bool v4 = layout.version == 4;
    const std::uint32_t ss = v4 ? 4096 : 512;
    built.sectorSize = ss;

    // Node 0 is the root. A path is split at its first slash only, so "A/B/C" makes storage "A"
    // holding a stream named "B/C". A storage is created on first use and entered in entryOf under
    // its bare name. A repeated stream path adds a second entry, and entryOf keeps the later id.
    // paths stays parallel to nodes so that startOf can be keyed by the full path.
    std::vector<Node> nodes{{"Root Entry", 5, {}, {}}};
    std::map<std::string, std::uint32_t> storages;
    std::vector<std::string> paths{""};
    for (const TestStream& stream : layout.streams) {
        std::uint32_t parent = 0;
        std::string name = stream.path;
        if (auto slash = name.find('/'); slash != std::string::npos) {
            std::string storage = name.substr(0, slash);
            name = name.substr(slash + 1);
            if (!storages.count(storage)) {
                storages[storage] = std::uint32_t(nodes.size());
                nodes[0].children.push_back(std::uint32_t(nodes.size()));
                nodes.push_back({storage, 1, {}, {}});
                paths.push_back(storage);
                built.entryOf[storage] = std::uint32_t(nodes.size() - 1);
            }
            parent = storages[storage];
        }
        nodes[parent].children.push_back(std::uint32_t(nodes.size()));
        built.entryOf[stream.path] = std::uint32_t(nodes.size());
        nodes.push_back({name, 2, stream.bytes, {}});
        paths.push_back(stream.path);
    }

    // Sector plan: FAT, directory, mini FAT, mini stream, regular streams.
    const std::uint32_t entriesPerSector = ss / 128;
    // Entries are 128 bytes, so 4 fit in a 512-byte sector; root, storage "S" and stream "S/A" at
    // version 3 make 3 entries in one sector.
    const std::uint32_t directorySectors = std::uint32_t((nodes.size() + entriesPerSector - 1) / entriesPerSector);
    std::string miniStream;
    std::vector<std::uint32_t> miniFat;
    std::vector<std::uint32_t> start(nodes.size(), kEnd);
    // Non-empty streams under 4096 bytes go to the mini stream in 64-byte mini sectors. A 100-byte
    // stream takes (100+63)/64 = 2 mini sectors, chained first, first+1, kEnd, and the mini stream
    // is zero-padded so the next stream starts on a 64-byte boundary. Empty streams keep start
    // kEnd.
    for (std::uint32_t id = 1; id < nodes.size(); ++id) {
        const Node& n = nodes[id];
        if (n.type != 2 || n.bytes.empty() || n.bytes.size() >= 4096)
            continue;
        std::uint32_t first = std::uint32_t(miniFat.size());
        std::uint32_t count = std::uint32_t((n.bytes.size() + 63) / 64);
        for (std::uint32_t i = 0; i < count; ++i)
            miniFat.push_back(i + 1 < count ? first + i + 1 : kEnd);
        start[id] = first;
        miniStream += n.bytes;
        miniStream.append((64 - miniStream.size() % 64) % 64, '\0');
    }
    const std::uint32_t miniFatSectors = std::uint32_t((miniFat.size() * 4 + ss - 1) / ss);
    const std::uint32_t miniStreamSectors = std::uint32_t((miniStream.size() + ss - 1) / ss);
    // With one FAT sector, only ss/4 sectors (128 at version 3) can be addressed, and allocate
    // throws beyond that. allocate hands out consecutive numbers from next and chains each to the
    // following one; a count of zero returns kEnd without moving next.
    std::vector<std::uint32_t> fat(ss / 4, kFree);
    std::uint32_t next = 0;
    auto allocate = [&](std::uint32_t count) {
        if (count == 0)
            return kEnd;
        std::uint32_t first = next;
        for (std::uint32_t i = 0; i < count; ++i, ++next) {
            if (next >= fat.size())
                throw std::runtime_error("test file too large for one FAT sector");
            fat[next] = i + 1 < count ? next + 1 : kEnd;
        }
        return first;
    };
    // The FAT takes sector 0, and its own slot holds a marker rather than a link. The order of the
    // allocate calls fixes the sector numbers and must match the order in which sectors are
    // appended below.
    built.fatSector = next;
    fat[next++] = 0xFFFFFFFD;
    built.directorySector = allocate(directorySectors);
    built.miniFatSector = allocate(miniFatSectors);
    built.miniStreamSector = allocate(miniStreamSectors);
    for (std::uint32_t id = 1; id < nodes.size(); ++id)
        if (nodes[id].type == 2 && nodes[id].bytes.size() >= 4096)
            start[id] = allocate(std::uint32_t((nodes[id].bytes.size() + ss - 1) / ss));
    // The root entry's start and size describe the mini stream container, or kEnd when no stream
    // is small.
    start[0] = miniStream.empty() ? kEnd : built.miniStreamSector;
    for (std::uint32_t id = 1; id < nodes.size(); ++id)
        if (nodes[id].type == 2)
            built.startOf[paths[id]] = start[id];

    std::string& out = built.bytes;
    // The header fills one zeroed sector, so sector n begins at (n+1)*ss, as sectorOffset assumes.
    out.assign(ss, '\0');
    const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(out.data(), signature, 8);
    put16(out, 0x18, 0x3E);
    put16(out, 0x1A, std::uint16_t(layout.version));
    put16(out, 0x1C, 0xFFFE);
    // Sizes are written as powers of two: 2^12 = 4096 or 2^9 = 512, and 2^6 = 64, the mini sector
    // size used above. 0x38 holds the same 4096 cutoff that chooses mini streams.
    put16(out, 0x1E, v4 ? 12 : 9);
    put16(out, 0x20, 6);
    put32(out, 0x28, v4 ? directorySectors : 0);
    put32(out, 0x2C, 1);
    put32(out, 0x30, built.directorySector);
    put32(out, 0x38, 4096);
    put32(out, 0x3C, miniFat.empty() ? kEnd : built.miniFatSector);
    put32(out, 0x40, miniFatSectors);
    put32(out, 0x44, kEnd);
    put32(out, 0x48, 0);
    // Only the first of the 109 header FAT slots is used, since there is one FAT sector.
    for (int i = 0; i < 109; ++i)
        put32(out, 0x4C + 4 * i, i == 0 ? built.fatSector : kFree);

    auto appendSectors = [&](const std::string& data) {
        out += data;
        out.append((ss - data.size() % ss) % ss, '\0');
    };
    std::string fatBytes;
    for (std::uint32_t v : fat)
        add32(fatBytes, v);
    appendSectors(fatBytes);

    std::string directory;
    for (std::uint32_t id = 0; id < nodes.size(); ++id) {
        std::string entry(128, '\0');
        const Node& n = nodes[id];
        // Each byte is widened to a UTF-16 unit, and the length counts bytes including a two-byte
        // terminator; "Root Entry" gives 22.
        for (std::size_t i = 0; i < n.name.size(); ++i)
            put16(entry, 2 * i, static_cast<unsigned char>(n.name[i]));
        put16(entry, 64, std::uint16_t(2 * (n.name.size() + 1)));
        entry[66] = char(n.type);
        entry[67] = 1;
        // All three links start as kNone and are set once the children are sorted.
        put32(entry, 68, kNone);
        put32(entry, 72, kNone);
        put32(entry, 76, kNone);
        for (int i = 0; i < 16; ++i) // recognisable CLSID, state bits and times per entry
            entry[80 + i] = n.type == 2 ? 0 : char(0x10 * id + i + 1);
        put32(entry, 96, 0x100 + id);
        put32(entry, 100, 0x01D00000 + id);
        put32(entry, 104, 0x01C00000);
        put32(entry, 108, 0x02D00000 + id);
        put32(entry, 112, 0x01C00000);
        // Only streams and the root carry a start sector, and storages get 0. The root's size is
        // the mini stream's length.
        put32(entry, 116, n.type == 2 || n.type == 5 ? start[id] : 0);
        put32(entry, 120, std::uint32_t(n.type == 5 ? miniStream.size() : n.bytes.size()));
        directory += entry;
    }
    // Each storage's children: sorted, each the right sibling of the one before (an all-black tree).
    for (std::uint32_t id = 0; id < nodes.size(); ++id) {
        std::vector<std::uint32_t> kids = nodes[id].children;
        if (kids.empty())
            continue;
        std::sort(kids.begin(), kids.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return nameBefore(nodes[a].name, nodes[b].name); });
        // The child link points at the smallest name, and each sibling's right link at the next,
        // so every left link stays kNone.
        put32(directory, 128 * id + 76, kids[0]);
        for (std::size_t i = 0; i + 1 < kids.size(); ++i)
            put32(directory, 128 * kids[i] + 72, kids[i + 1]);
    }
    // Unused entries that pad the last directory sector still get kNone links.
    while (directory.size() % ss) {
        std::string unused(128, '\0');
        put32(unused, 68, kNone);
        put32(unused, 72, kNone);
        put32(unused, 76, kNone);
        directory += unused;
    }
    appendSectors(directory);
    std::string miniFatBytes;
    for (std::uint32_t v : miniFat)
        add32(miniFatBytes, v);
    // Padded with kFree to a whole sector; an empty mini FAT adds nothing, matching zero
    // miniFatSectors.
    while (miniFatBytes.size() % ss)
        add32(miniFatBytes, kFree);
    out += miniFatBytes;
    appendSectors(miniStream);
    // Appended in node order, the order they were allocated in, so each stream lands at its
    // planned sector.
    for (std::uint32_t id = 1; id < nodes.size(); ++id)
        if (nodes[id].type == 2 && nodes[id].bytes.size() >= 4096)
            appendSectors(nodes[id].bytes);
    return built;
}

std::string lpstrValue(std::string_view encoded, bool unicode)
{
    std::string out;
    // The count includes the terminator of one zero byte, or two when unicode is set; "abc" gives
    // count 4 and 12 bytes after padding.
    add16(out, 0x1E);
    add16(out, 0);
    std::string data(encoded);
    data.append(unicode ? 2 : 1, '\0');
    add32(out, std::uint32_t(data.size()));
    out += data;
    pad4(out);
    return out;
}

std::string lpwstrValue(std::u16string_view text)
{
    std::string out;
    add16(out, 0x1F);
    add16(out, 0);
    // The count is in 16-bit characters including the terminator; "ab" gives count 3 and 4+4+6 =
    // 14 bytes, padded to 16.
    add32(out, std::uint32_t(text.size() + 1));
    for (char16_t c : text)
        add16(out, c);
    add16(out, 0);
    pad4(out);
    return out;
}

std::string i2Value(std::uint16_t value)
{
    std::string out;
    // Two zero bytes after the value keep it at 8 bytes.
    add16(out, 0x02);
    add16(out, 0);
    add16(out, value);
    add16(out, 0);
    return out;
}

std::string i4Value(std::uint32_t value)
{
    std::string out;
    add16(out, 0x03);
    add16(out, 0);
    add32(out, value);
    return out;
}

std::string buildPropertySet(const std::vector<TestSection>& sections)
{
    // The fixed header is 28 bytes, then 20 bytes of format id and offset per section, so a lone
    // section's body starts at 48.
    std::string out;
    add16(out, 0xFFFE);
    add16(out, 0);
    add32(out, 0x00020006);
    out.append(16, '\0');
    add32(out, std::uint32_t(sections.size()));
    std::vector<std::string> bodies;
    for (const TestSection& section : sections) {
        std::string body;
        // Each body holds its size (patched once complete), a count, and an 8-byte id/offset slot
        // per property. Offsets count from the body start, so a one-property section's value sits
        // at 16.
        add32(body, 0);
        add32(body, std::uint32_t(section.properties.size()));
        body.append(8 * section.properties.size(), '\0');
        for (std::size_t i = 0; i < section.properties.size(); ++i) {
            put32(body, 8 + 8 * i, section.properties[i].pid);
            put32(body, 12 + 8 * i, std::uint32_t(body.size()));
            body += section.properties[i].value;
            pad4(body);
        }
        put32(body, 0, std::uint32_t(body.size()));
        bodies.push_back(body);
    }
    std::size_t offset = out.size() + 20 * sections.size();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        out.append(reinterpret_cast<const char*>(sections[i].formatId), 16);
        add32(out, std::uint32_t(offset));
        offset += bodies[i].size();
    }
    for (const std::string& body : bodies)
        out += body;
    return out;
}

std::string biffStream(std::size_t size, bool filePass)
{
    std::string out;
    // Each record is a 16-bit type, a 16-bit data length, and the data.
    auto record = [&](std::uint16_t type, std::string data) {
        add16(out, type);
        add16(out, std::uint16_t(data.size()));
        out += data;
    };
    std::string bof;
    add16(bof, 0x0600);
    add16(bof, 0x0005);
    bof.append(12, '\0');
    record(0x0809, bof);
    if (filePass)
        record(0x002F, std::string("\x00\x00\x34\x12\x78\x56", 6));
    std::string codePage;
    add16(codePage, 1200);
    record(0x0042, codePage);
    // One-letter filler records of at most 2000 bytes, cycling a to z, are added until the stream
    // is within four bytes of size, and EOF adds four more. With the default 64 and no FILEPASS,
    // 26 bytes plus one 34-byte filler makes 64, and EOF makes 68.
    std::size_t filler = 0;
    while (out.size() + 4 < size) {
        std::string data(std::min<std::size_t>(size - out.size() - 4, 2000), char('a' + filler++ % 26));
        record(0x003C, data); // CONTINUE records carry anything
    }
    record(0x000A, {});
    return out;
}

} // namespace quillset::engine::testing
