/*
 * Shared helpers for the fuzz targets: a scratch folder for this process, plain POSIX file and
 * memory-file I/O, a stored zip written by hand, quoted byte dumps for messages, and fail(), which
 * aborts. checkWholeCycle uses all of them. It writes the input into the folder and opens it with
 * the engine, recording every built-in property. It then sets the kWanted values and the custom
 * changes, saves either in place or as a copy, and reopens the result to compare. The expected
 * custom list is worked out here by customChangesFor and expectedCustom, not by the engine, so the
 * engine's rules are not checked against themselves.
 */
#include "FuzzSupport.h"

#include "engine/BuiltinProperty.h"
#include "engine/Document.h"
#include "engine/EngineError.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace quillset::fuzz {

// Printable ASCII other than the quote and the backslash passes through. Every other byte,
// including each byte of a UTF-8 sequence, becomes \xNN, so "é" shows as "\xc3\xa9". The 8-byte
// buffer holds the four characters plus the terminator.
std::string shown(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += char(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out + "\"";
}

namespace {

using engine::BuiltinProperty;

// Little-endian, as zip fields are: put16(s, 0x1234) appends 0x34 then 0x12, and bits above 16 are
// dropped.
void put16(std::string& s, std::uint32_t v)
{
    s.push_back(char(v & 0xff));
    s.push_back(char((v >> 8) & 0xff));
}

// The low half goes first, so 0x04034b50 becomes the bytes 50 4b 03 04.
void put32(std::string& s, std::uint32_t v)
{
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// Loops because write may store fewer bytes than asked. A write interrupted by a signal is
// retried, and any other failing or zero-length write ends the run through fail.
void writeAll(int fd, std::string_view bytes, const std::string& what)
{
    while (!bytes.empty()) {
        ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            fail("cannot write " + what + ": " + std::strerror(errno));
        bytes.remove_prefix(std::size_t(done));
    }
}

// What the cycle sets: a text that only Unicode holds, one with every character XML escapes and a
// lookalike of the element-text escape, control characters, a plain one and a cleared one.
const std::array<std::pair<BuiltinProperty, std::string>, 5> kWanted{{
    {BuiltinProperty::Title, "Fuzz \xc3\x84\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
    {BuiltinProperty::Author, "A & B <c> \"d\" 'e' _x0041_ tab\there\r\nline"},
    {BuiltinProperty::Company, "Quillset fuzzing"},
    {BuiltinProperty::Comments, "control \x01\x1f end"},
    {BuiltinProperty::Keywords, ""},
}};

// Only A to Z are folded. Bytes of non-ASCII characters compare exactly, which gives the
// ASCII-only case rule the header states for names.
char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The sizes are compared first, so "Fuzz" and "FUZZ" match but "Fuzz" and "Fuzz " do not.
bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// The file's custom properties with the changes made, checked against what they should give; nullopt
// when they cannot be read (then they must not be changed either).
std::optional<std::vector<engine::CustomProperty>> changeCustom(engine::Document& file)
{
    std::vector<engine::CustomProperty> current;
    // When the list cannot be read, a set is tried anyway. It must also throw EngineError, and
    // then nullopt tells the caller to skip the custom checks; a set that succeeds means the
    // engine changed what it could not read.
    try {
        current = file.customProperties();
    } catch (const engine::EngineError&) {
        try {
            file.setCustomProperty("Fuzz", "x");
        } catch (const engine::EngineError&) {
            return std::nullopt;
        }
        fail("custom properties that cannot be read were changed");
    }
    // The engine must agree with the independent model straight after the changes, before any
    // save. A later mismatch therefore points at the save rather than the setter.
    std::vector<CustomChange> changes = customChangesFor(current);
    for (const CustomChange& change : changes) {
        if (change.text)
            file.setCustomProperty(change.name, *change.text);
        else
            file.removeCustomProperty(change.name);
    }
    std::vector<engine::CustomProperty> expected = expectedCustom(current, changes);
    if (file.customProperties() != expected)
        fail("right after the changes the custom properties read " + shown(file.customProperties()) + " instead of " +
             shown(expected));
    return expected;
}

// Compares the sorted listing with expected, which callers must therefore pass sorted ("copy"
// before "source"). The message lists what was found, or "nothing".
void expectNames(const std::vector<std::string>& expected, const std::string& after)
{
    std::vector<std::string> found = ScratchFolder::instance().names();
    if (found == expected)
        return;
    std::string list;
    for (const std::string& name : found)
        list += " " + shown(name);
    fail("after " + after + " the folder holds" + (list.empty() ? " nothing" : list));
}

} // namespace

// Always one set of a fixed name whose text holds characters that need escaping. From the file's
// own list it adds the first name upper-cased, to exercise case-insensitive replacement, and, when
// there are at least two, a removal of the last name. Example: names [a, b, c] give a set of "Fuzz
// …", a set of "A" to "replaced", and a removal of "c".
std::vector<CustomChange> customChangesFor(const std::vector<engine::CustomProperty>& current)
{
    std::vector<CustomChange> changes{{"Fuzz \xe6\x97\xa5", "Custom \xe2\x9c\x93 & <x> \x01 _x0041_ \r\n"}};
    // A name read from a file may be empty, which a change refuses.
    if (!current.empty() && !current.front().name.empty()) {
        std::string upper = current.front().name;
        for (char& c : upper)
            c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        changes.push_back({upper, "replaced"});
    }
    if (current.size() > 1 && !current.back().name.empty())
        changes.push_back({current.back().name, std::nullopt});
    return changes;
}

// Applies each change to a rebuilt list, in which entries of other names keep their place. A set
// replaces the first match in place with a "text" entry that keeps that entry's spelling of the
// name, drops later matches, or appends when nothing matched. A removal drops every match.
// Example: [a, A] with a set of "A" gives [a as text "replaced"].
std::vector<engine::CustomProperty> expectedCustom(std::vector<engine::CustomProperty> current,
                                                   const std::vector<CustomChange>& changes)
{
    for (const CustomChange& change : changes) {
        std::vector<engine::CustomProperty> next;
        bool kept = false;
        for (engine::CustomProperty& property : current) {
            if (!sameName(property.name, change.name)) {
                next.push_back(std::move(property));
            } else if (change.text && !kept) {
                next.push_back({property.name, "text", *change.text});
                kept = true;
            }
        }
        if (change.text && !kept)
            next.push_back({change.name, "text", *change.text});
        current = std::move(next);
    }
    return current;
}

// Each entry is shown as quoted name, type and quoted value, comma-separated inside brackets.
// out.size() > 1 tells whether an entry already follows the "[".
std::string shown(const std::vector<engine::CustomProperty>& properties)
{
    std::string out = "[";
    for (const engine::CustomProperty& p : properties)
        out += (out.size() > 1 ? ", " : "") + shown(p.name) + " " + p.type + " " + shown(p.value);
    return out + "]";
}

// A function-local static, so it is made on the first call and destroyed at normal exit, which
// removes the folder. A run ended by fail() aborts and skips destructors, so the folder stays
// behind.
ScratchFolder& ScratchFolder::instance()
{
    static ScratchFolder folder;
    return folder;
}

ScratchFolder::ScratchFolder()
{
    struct stat info {};
    // /dev/shm is used when it exists as a directory, else /tmp; the environment variable
    // overrides both.
    std::string base = ::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
    if (const char* chosen = std::getenv("QUILLSET_FUZZ_SCRATCH"))
        base = chosen;
    // Named by process id so that scripts/fuzz can remove what a crashed run left.
    path_ = base + "/quillset-fuzz-" + std::to_string(::getpid());
    std::error_code error;
    // A leftover folder of the same name is removed first, so the create below starts from
    // nothing; error_code overloads keep this from throwing.
    std::filesystem::remove_all(path_, error);
    if (!std::filesystem::create_directory(path_, error))
        fail("cannot make the scratch folder " + path_ + ": " + error.message());
}

ScratchFolder::~ScratchFolder()
{
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

// directory_iterator skips "." and ".." but lists hidden names. Sorting makes the comparisons
// independent of directory order.
std::vector<std::string> ScratchFolder::names() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Removes each entry recursively and keeps the folder itself.
void ScratchFolder::clear()
{
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        std::filesystem::remove_all(entry.path());
}

// Creates the file or truncates it, with mode 0644; any write failure ends the run inside
// writeAll.
void writeFile(const std::string& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("cannot create " + path + ": " + std::strerror(errno));
    writeAll(fd, bytes, path);
    ::close(fd);
}

// Reads 64 KiB at a time until read returns 0 at end of file, retrying after EINTR.
std::string readFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open " + path + ": " + std::strerror(errno));
    std::string bytes;
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail("cannot read " + path + ": " + std::strerror(errno));
        bytes.append(buffer, std::size_t(got));
    }
    ::close(fd);
    return bytes;
}

// The caller owns the returned descriptor. Its file offset sits after the last written byte, as
// write leaves it.
int memoryFile(std::string_view bytes)
{
    int fd = ::memfd_create("quillset-fuzz-input", MFD_CLOEXEC);
    if (fd < 0)
        fail(std::string("memfd_create: ") + std::strerror(errno));
    writeAll(fd, bytes, "the input");
    return fd;
}

// Each entry is written as a local header followed by its raw data (method 0, no compression). Its
// central-directory record, which points back at that local header's offset, is gathered apart.
// The central directory follows all the data, and the end record gives the entry count twice, its
// size and its offset. Sizes and offsets are cast to 32 bits.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string out;
    std::string central;
    for (const auto& entry : entries) {
        const std::string& name = entry.first;
        const std::string& data = entry.second;
        // zlib's CRC-32 over the data, which for a stored entry is both the compressed and the
        // uncompressed bytes.
        auto crc = std::uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        // Taken before the local header is appended, so it is where that header starts.
        auto offset = std::uint32_t(out.size());
        auto header = [&](std::string& s, bool local) {
            put32(s, local ? 0x04034b50 : 0x02014b50);
            if (!local)
                put16(s, 20); // made by
            put16(s, 20);     // needed
            put16(s, 0);      // flags
            put16(s, 0);      // stored
            put16(s, 0x6000); // time
            put16(s, 0x5a21); // date
            put32(s, crc);
            put32(s, std::uint32_t(data.size()));
            put32(s, std::uint32_t(data.size()));
            put16(s, std::uint32_t(name.size()));
            put16(s, 0); // extra
            if (!local) {
                put16(s, 0); // comment
                put16(s, 0); // disk
                put16(s, 0); // internal attributes
                put32(s, 0); // external attributes
                put32(s, offset);
            }
            s += name;
        };
        header(out, true);
        out += data;
        header(central, false);
    }
    auto centralOffset = std::uint32_t(out.size());
    out += central;
    // End-of-central-directory record: the signature, two zero disk numbers, the entry count for
    // this disk and in total, the directory's size and offset, and a zero comment length.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, std::uint32_t(entries.size()));
    put16(out, std::uint32_t(entries.size()));
    put32(out, std::uint32_t(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

// Flushes before abort, which ends the process without unwinding. The leading newline sets the
// message apart from output already on the line.
void fail(const std::string& what)
{
    std::fprintf(stderr, "\n== quillset fuzz: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void checkWholeCycle(std::string_view bytes, const engine::OpenOptions& options)
{
    ScratchFolder& folder = ScratchFolder::instance();
    folder.clear();
    const std::string source = folder.file("source");
    // Odd sizes save onto the source itself, even ones beside it: both paths of a save get inputs.
    const bool inPlace = bytes.size() % 2 == 1;
    const std::string target = inPlace ? source : folder.file("copy");
    writeFile(source, bytes);

    std::unique_ptr<engine::Document> file;
    try {
        file = engine::openDocument(source, options);
    } catch (const engine::EngineError&) {
        // A refused open must leave nothing in the folder but the source.
        expectNames({"source"}, "a refused open");
        return;
    }
    // Indexed by each property's numeric value, as the checks after the save are.
    std::array<std::string, engine::kBuiltinProperties.size()> before;
    for (BuiltinProperty property : engine::kBuiltinProperties)
        before[std::size_t(property)] = file->property(property);
    for (const auto& [property, value] : kWanted) {
        file->setProperty(property, value);
        // Each set must read back at once, before the next one.
        if (file->property(property) != value)
            fail(std::string(engine::nameOf(property)) + " reads " + shown(file->property(property)) +
                 " right after it was set");
    }
    std::optional<std::vector<engine::CustomProperty>> custom = changeCustom(*file);

    std::optional<std::string> failure;
    try {
        file->saveAs(target);
    } catch (const engine::EngineError& error) {
        failure = error.what();
    }
    // The document is destroyed before the folder is inspected, so whatever it holds open is
    // released first.
    file.reset();
    if (failure) {
        // A failed save, in place or not, must leave only the source, byte for byte as written.
        expectNames({"source"}, "a failed save (" + *failure + ")");
        if (readFile(source) != bytes)
            fail("a failed save (" + *failure + ") changed the source");
        return;
    }
    // After a successful save the folder holds only "source" in place, or "copy" and "source" for
    // a copy.
    expectNames(inPlace ? std::vector<std::string>{"source"} : std::vector<std::string>{"copy", "source"},
                std::string("a save ") + (inPlace ? "in place" : "as a copy"));
    if (!inPlace && readFile(source) != bytes)
        fail("saving a copy changed the source");

    std::unique_ptr<engine::Document> copy;
    try {
        copy = engine::openDocument(target, options);
    } catch (const engine::EngineError& error) {
        fail(std::string("the saved copy cannot be opened again: ") + error.what());
    }
    // Values that were set must match exactly. Others that were non-empty before must be
    // unchanged, while an empty one may gain a value.
    for (BuiltinProperty property : engine::kBuiltinProperties) {
        std::string found = copy->property(property);
        auto wanted = std::find_if(kWanted.begin(), kWanted.end(),
                                   [property](const auto& item) { return item.first == property; });
        if (wanted != kWanted.end() && found != wanted->second)
            fail(std::string(engine::nameOf(property)) + " was set to " + shown(wanted->second) +
                 " but the saved copy holds " + shown(found));
        // A value the save did not touch may appear (a part taken up by the save), never go or change.
        const std::string& old = before[std::size_t(property)];
        if (wanted == kWanted.end() && !old.empty() && found != old)
            fail(std::string(engine::nameOf(property)) + " was " + shown(old) + " but the saved copy holds " +
                 shown(found));
    }
    // nullopt means the original's custom properties were unreadable and refused changes, so there
    // is nothing to compare.
    if (!custom)
        return;
    std::vector<engine::CustomProperty> found;
    try {
        found = copy->customProperties();
    } catch (const engine::EngineError& error) {
        fail(std::string("the saved copy's custom properties cannot be read: ") + error.what());
    }
    if (found != *custom)
        fail("the saved copy's custom properties are " + shown(found) + " instead of " + shown(*custom));
}

} // namespace quillset::fuzz
