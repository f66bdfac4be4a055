#include "engine/compound/PropertySet.h"

#include "engine/common/LittleEndian.h"

#include "engine/compound/CodePage.h"
#include "engine/compound/TypedValue.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace quillset::engine::compound {

const FormatId kSummaryInformationId{0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                     0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
const FormatId kDocumentSummaryInformationId{0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                             0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
const FormatId kUserDefinedPropertiesId{0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                        0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};

namespace {

constexpr std::uint16_t kVtI2 = 0x0002;
constexpr std::uint16_t kVtBstr = 0x0008;
constexpr std::uint16_t kVtVariant = 0x000C;
constexpr std::uint16_t kVtLpstr = 0x001E;
constexpr std::uint16_t kVtLpwstr = 0x001F;
constexpr std::uint16_t kVtVector = 0x1000;
constexpr std::uint32_t kPidDictionary = 0;
constexpr std::uint32_t kPidCodePage = 1;
constexpr std::uint16_t kDefaultCodePage = 1252; // what readers assume when a section names none
constexpr std::uint32_t kMaxSections = 16;

void padTo4(std::string& out)
{
    while (out.size() % 4)
        out += '\0';
}
// Strips the terminator and any trailing NULs a writer left.
std::string trimNuls(std::string text)
{
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// UTF-16 in either byte order: two bytes a unit, terminator included.
bool twoByteCodePage(std::uint16_t codePage)
{
    return codePage == kCodePageUtf16 || codePage == kCodePageUtf16BigEndian;
}

std::string decodeString(std::string_view bytes, std::uint16_t codePage)
{
    if (twoByteCodePage(codePage) && bytes.size() % 2)
        bytes.remove_suffix(1);
    return trimNuls(decodeText(bytes, codePage));
}

// A kept value is laid out anew when its section changes, so what a reader takes of it must not depend on
// the bytes that used to follow it: a string whose count runs past its own bytes gets the count of what it
// holds, and a value too short to hold its type is padded to a whole field.
std::string standingAlone(std::string value)
{
    if (value.size() < 4) {
        value.resize(4, '\0');
        return value;
    }
    if (value.size() < 8)
        return value;
    std::uint16_t type = get16(value, 0);
    std::size_t unit = type == kVtLpwstr ? 2 : (type == kVtLpstr || type == kVtBstr) ? 1 : 0;
    std::size_t held = (value.size() - 8) / (unit ? unit : 1);
    if (unit && get32(value, 4) > held)
        put32(value, 4, static_cast<std::uint32_t>(held));
    return value;
}

std::uint16_t codePageOf(const std::vector<std::pair<std::uint32_t, std::string>>& properties)
{
    for (const auto& [pid, value] : properties)
        if (pid == kPidCodePage && value.size() >= 6 && get16(value, 0) == kVtI2)
            return get16(value, 4); // unsigned: 65001 is not -535
    return kDefaultCodePage;
}

// A code-page string (count in bytes, terminator included, padded to 4 unless told) in the given code page.
std::string codePageString(std::string_view utf8, std::uint16_t codePage, bool padded = true)
{
    std::optional<std::string> encoded = encodeText(utf8, codePage);
    if (!encoded)
        throw UnencodableText("the text cannot be stored in code page " + std::to_string(codePage));
    encoded->append(twoByteCodePage(codePage) ? 2 : 1, '\0');
    std::string out;
    append32(out, static_cast<std::uint32_t>(encoded->size()));
    out += *encoded;
    if (padded)
        padTo4(out);
    return out;
}

std::string lpstrValue(std::string_view utf8, std::uint16_t codePage)
{
    std::string out;
    append16(out, kVtLpstr);
    append16(out, 0);
    out += codePageString(utf8, codePage);
    return out;
}

class Cursor {
public:
    explicit Cursor(std::string_view bytes)
        : bytes_(bytes)
    {
    }
    std::uint32_t u32()
    {
        need(4);
        std::uint32_t v = get32(bytes_, at_);
        at_ += 4;
        return v;
    }
    std::uint16_t u16()
    {
        need(2);
        std::uint16_t v = get16(bytes_, at_);
        at_ += 2;
        return v;
    }
    std::string_view take(std::size_t count)
    {
        need(count);
        std::string_view v = bytes_.substr(at_, count);
        at_ += count;
        return v;
    }
    void align4() { at_ = std::min(bytes_.size(), (at_ + 3) & ~std::size_t(3)); }
    std::size_t position() const { return at_; }
    std::string_view rest() const { return bytes_.substr(at_); }

private:
    void need(std::size_t count) const
    {
        if (count > bytes_.size() - at_)
            throw DamagedPropertySet("a property value runs past its section");
    }
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Moving a section to Unicode: each value that holds code-page text is rewritten in UTF-16.
std::string reencodeScalar(Cursor& in, std::uint16_t type, std::uint16_t from, bool padded);

std::string reencodeString(Cursor& in, std::uint16_t from, bool padded)
{
    std::uint32_t count = in.u32();
    std::string text = decodeString(in.take(count), from);
    if (padded)
        in.align4();
    return codePageString(text, kCodePageUtf16, padded);
}

std::string reencodeScalar(Cursor& in, std::uint16_t type, std::uint16_t from, bool padded)
{
    std::string out;
    switch (type) {
    case kVtLpstr:
    case kVtBstr: return reencodeString(in, from, padded);
    case kVtLpwstr: {
        std::uint32_t count = in.u32();
        if (count > 0x7FFFFFFF)
            throw DamagedPropertySet("a Unicode string is implausibly long");
        append32(out, count);
        out += in.take(2 * std::size_t(count));
        if (padded) {
            in.align4();
            padTo4(out);
        }
        return out;
    }
    case 0x0002:
    case 0x0012:
    case 0x000B: // two-byte values
        out += in.take(2);
        if (padded) {
            in.take(2);
            out.append(2, '\0');
        }
        return out;
    case 0x0003:
    case 0x0013:
    case 0x0004:
    case 0x000A:
    case 0x0016:
    case 0x0017: return std::string(in.take(4));
    case 0x0005:
    case 0x0006:
    case 0x0007:
    case 0x0014:
    case 0x0015:
    case 0x0040: return std::string(in.take(8));
    case 0x0048: return std::string(in.take(16));
    default: throw UnencodableText("a property of type " + std::to_string(type) + " cannot be moved to Unicode");
    }
}

std::string reencodeValue(std::string_view value, std::uint16_t from)
{
    Cursor in(value);
    std::uint16_t type = in.u16();
    in.u16();
    std::string out;
    append16(out, type);
    append16(out, 0);
    std::uint16_t base = type & ~kVtVector;
    if (!(type & kVtVector)) {
        if (base != kVtLpstr && base != kVtBstr)
            return std::string(value);
        out += reencodeScalar(in, base, from, true);
        return out;
    }
    if (base != kVtLpstr && base != kVtBstr && base != kVtVariant)
        return std::string(value);
    // Office writes the strings of these lists unaligned (TitlesOfParts, HeadingPairs), others pad them to
    // four bytes: read both ways, take the one that fills the value exactly (else the one that reads at
    // all), and write the strings again the same way.
    std::optional<std::string> fitting, readable;
    for (bool padded : {false, true}) {
        try {
            Cursor attempt = in;
            std::uint32_t count = attempt.u32();
            std::string elements;
            append32(elements, count);
            for (std::uint32_t i = 0; i < count; ++i) {
                if (base == kVtVariant) {
                    std::uint16_t inner = attempt.u16();
                    attempt.u16();
                    append16(elements, inner);
                    append16(elements, 0);
                    elements += reencodeScalar(attempt, inner, from, padded);
                } else {
                    elements += reencodeScalar(attempt, base, from, padded);
                }
            }
            if (attempt.rest().size() <= 3 && !fitting)
                fitting = out + elements;
            if (!readable)
                readable = out + elements;
        } catch (const DamagedPropertySet&) {
        } catch (const UnencodableText&) {
        }
    }
    if (fitting)
        return *fitting;
    if (readable)
        return *readable;
    throw UnencodableText("a list property cannot be read, so its section cannot be moved to Unicode");
}

// Dictionary: entries of id, name length and name; lengths count bytes in a code page, characters in
// Unicode, where each name is also padded to four bytes.
std::string reencodeDictionary(std::string_view value, std::uint16_t from)
{
    Cursor in(value);
    std::uint32_t count = in.u32();
    if (count > value.size() / 8)
        throw DamagedPropertySet("the dictionary claims more entries than it can hold");
    std::string out;
    append32(out, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t pid = in.u32();
        std::uint32_t length = in.u32();
        std::string name = decodeString(in.take(length), from);
        std::optional<std::string> encoded = encodeText(name, kCodePageUtf16);
        if (!encoded)
            throw UnencodableText("a dictionary name cannot be converted");
        encoded->append(2, '\0');
        append32(out, pid);
        append32(out, static_cast<std::uint32_t>(encoded->size() / 2));
        out += *encoded;
        padTo4(out);
    }
    return out;
}

} // namespace

PropertySet PropertySet::parse(std::string_view bytes)
{
    if (bytes.size() < 28)
        throw DamagedPropertySet("the stream is shorter than a property-set header");
    if (get16(bytes, 0) != 0xFFFE)
        throw DamagedPropertySet("the byte-order mark is wrong");
    std::uint32_t count = get32(bytes, 24);
    if (count == 0 || count > kMaxSections || 28 + 20 * std::size_t(count) > bytes.size())
        throw DamagedPropertySet("the header gives an impossible number of sections (" + std::to_string(count) + ")");
    PropertySet set;
    set.header_ = std::string(bytes.substr(0, 24));
    for (std::uint32_t s = 0; s < count; ++s) {
        Section section;
        std::memcpy(section.id.data(), bytes.data() + 28 + 20 * s, 16);
        std::uint32_t offset = get32(bytes, 28 + 20 * s + 16);
        if (offset > bytes.size() || bytes.size() - offset < 8)
            throw DamagedPropertySet("section " + std::to_string(s + 1) + " lies outside the stream");
        std::uint32_t size = get32(bytes, offset);
        // Some writers count the section short or long; what the stream holds is what counts.
        std::size_t available = bytes.size() - offset;
        std::uint32_t pairs = get32(bytes, offset + 4);
        if (size < 8 || size > available)
            size = static_cast<std::uint32_t>(available);
        if (pairs > (size - 8) / 8)
            throw DamagedPropertySet("section " + std::to_string(s + 1) + " claims " + std::to_string(pairs) +
                                     " properties in " + std::to_string(size) + " bytes");
        std::string_view body = bytes.substr(offset, size);
        section.raw = std::string(body);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> table;
        std::set<std::uint32_t> starts;
        const std::uint32_t tableEnd = 8 + 8 * pairs;
        for (std::uint32_t i = 0; i < pairs; ++i) {
            std::uint32_t pid = get32(body, 8 + 8 * i);
            std::uint32_t at = get32(body, 12 + 8 * i);
            if (at < tableEnd || at > size || size - at < 4)
                throw DamagedPropertySet("property " + std::to_string(pid) + " of section " + std::to_string(s + 1) +
                                         " points outside its section");
            table.emplace_back(pid, at);
            starts.insert(at);
        }
        for (auto [pid, at] : table) {
            auto next = starts.upper_bound(at);
            std::uint32_t end = next == starts.end() ? size : *next;
            section.properties.push_back({pid, std::string(body.substr(at, end - at))});
        }
        set.sections_.push_back(std::move(section));
    }
    return set;
}

PropertySet::Section PropertySet::emptySection(const FormatId& id, std::uint16_t codePage)
{
    Section section;
    section.id = id;
    std::string value;
    append16(value, kVtI2);
    append16(value, 0);
    append16(value, codePage);
    append16(value, 0);
    section.properties.push_back({kPidCodePage, value});
    return section;
}

PropertySet PropertySet::create(const FormatId& id)
{
    PropertySet set;
    set.header_.assign("\xFE\xFF\x00\x00", 4);
    append32(set.header_, 0x00020006); // Windows, as Office expects of a system identifier
    set.header_.append(16, '\0');
    set.sections_.push_back(emptySection(id));
    return set;
}

const PropertySet::Section* PropertySet::find(const FormatId& id) const
{
    for (const Section& section : sections_)
        if (section.id == id)
            return &section;
    return nullptr;
}

bool PropertySet::hasSection(const FormatId& id) const
{
    return find(id) != nullptr;
}

std::optional<std::uint16_t> PropertySet::codePage(const FormatId& id) const
{
    const Section* section = find(id);
    if (!section)
        return std::nullopt;
    for (const Property& p : section->properties)
        if (p.pid == kPidCodePage && p.value.size() >= 6 && get16(p.value, 0) == kVtI2)
            return get16(p.value, 4);
    return std::nullopt;
}

std::optional<std::string> PropertySet::text(const FormatId& id, std::uint32_t pid) const
{
    const Section* section = find(id);
    if (!section)
        return std::nullopt;
    if (auto pending = section->pending.find(pid); pending != section->pending.end())
        return pending->second;
    if (section->removed.contains(pid) || section->values.contains(pid))
        return std::nullopt;
    std::uint16_t cp = codePage(id).value_or(kDefaultCodePage);
    for (const Property& p : section->properties) {
        if (p.pid != pid || p.value.size() < 8)
            continue;
        std::uint16_t type = get16(p.value, 0);
        std::uint32_t count = get32(p.value, 4);
        std::string_view data = std::string_view(p.value).substr(8);
        if (type == kVtLpstr || type == kVtBstr)
            return decodeString(data.substr(0, std::min<std::size_t>(count, data.size())), cp);
        if (type == kVtLpwstr)
            return decodeString(data.substr(0, std::min<std::size_t>(2 * std::size_t(count), data.size())),
                                kCodePageUtf16);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> PropertySet::storedValue(const FormatId& id, std::uint32_t pid) const
{
    if (const Section* section = find(id))
        for (const Property& p : section->properties)
            if (p.pid == pid)
                return p.value;
    return std::nullopt;
}

PropertySet::Section& PropertySet::edited(const FormatId& id)
{
    for (Section& section : sections_)
        if (section.id == id)
            return section;
    // The built-in properties' section comes first; another writer may have left only the user-defined one.
    sections_.insert(sections_.begin(), emptySection(id));
    return sections_.front();
}

void PropertySet::setText(const FormatId& id, std::uint32_t pid, std::string utf8)
{
    Section& section = edited(id);
    section.values.erase(pid);
    section.removed.erase(pid);
    section.pending[pid] = std::move(utf8);
}

void PropertySet::setValue(const FormatId& id, std::uint32_t pid, std::string value)
{
    Section& section = edited(id);
    section.pending.erase(pid);
    section.removed.erase(pid);
    section.values[pid] = std::move(value);
}

void PropertySet::remove(const FormatId& id, std::uint32_t pid)
{
    Section& section = edited(id);
    section.pending.erase(pid);
    section.values.erase(pid);
    section.removed.insert(pid);
}

namespace {

using Values = std::vector<std::pair<std::uint32_t, std::string>>;

// The user-defined section's dictionary: each entry's id, its name in UTF-8, and its bytes as found
// (empty for a new entry), which are written back while the code page stays.
struct DictionaryEntry {
    std::uint32_t pid;
    std::string name;
    std::string raw;
};

std::vector<DictionaryEntry> readDictionary(std::string_view value, std::uint16_t codePage)
{
    Cursor in(value);
    std::uint32_t count = in.u32();
    if (count > value.size() / 8)
        throw DamagedPropertySet("the dictionary of custom property names claims more entries than it can hold");
    const bool wide = twoByteCodePage(codePage);
    std::vector<DictionaryEntry> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t start = in.position();
        std::uint32_t pid = in.u32();
        std::uint32_t length = in.u32();
        if (length > value.size())
            throw DamagedPropertySet("a name in the dictionary of custom property names runs past it");
        std::string name = decodeString(in.take(wide ? 2 * std::size_t(length) : length), codePage);
        if (wide)
            in.align4();
        entries.push_back({pid, std::move(name), std::string(value.substr(start, in.position() - start))});
    }
    return entries;
}

// Names count bytes in a code page, characters in Unicode, where each is also padded to four bytes.
std::string dictionaryValue(const std::vector<DictionaryEntry>& entries, std::uint16_t codePage)
{
    const bool wide = twoByteCodePage(codePage);
    std::string out;
    append32(out, static_cast<std::uint32_t>(entries.size()));
    for (const DictionaryEntry& entry : entries) {
        if (!entry.raw.empty()) {
            out += entry.raw;
            continue;
        }
        std::optional<std::string> encoded = encodeText(entry.name, codePage);
        if (!encoded)
            throw UnencodableText("a custom property name cannot be stored in code page " + std::to_string(codePage));
        encoded->append(wide ? 2 : 1, '\0');
        append32(out, entry.pid);
        append32(out, static_cast<std::uint32_t>(wide ? encoded->size() / 2 : encoded->size()));
        out += *encoded;
        if (wide)
            padTo4(out);
    }
    padTo4(out);
    return out;
}

// A custom text: VT_LPSTR where the code page holds it (and is not Unicode), else VT_LPWSTR.
std::string customTextValue(const std::string& utf8, std::uint16_t codePage)
{
    if (!twoByteCodePage(codePage) && encodeText(utf8, codePage))
        return lpstrValue(utf8, codePage);
    std::optional<std::string> wide = encodeText(utf8, kCodePageUtf16);
    if (!wide)
        throw UnencodableText("a custom property text is not valid UTF-8");
    std::string out;
    append16(out, kVtLpwstr);
    append16(out, 0);
    append32(out, static_cast<std::uint32_t>(wide->size() / 2 + 1));
    out += *wide;
    out.append(2, '\0');
    padTo4(out);
    return out;
}

std::string codePageValue(std::uint16_t codePage)
{
    std::string value;
    append16(value, kVtI2);
    append16(value, 0);
    append16(value, codePage);
    append16(value, 0);
    return value;
}

// Moving a section to Unicode: the code page says so, and every kept value holding code-page text is
// rewritten in UTF-16 (the values about to be set are written anew anyway).
void moveToUnicode(Values& values, std::uint16_t codePage, const std::map<std::uint32_t, std::string>& pending)
{
    for (auto& [pid, value] : values) {
        if (pid == kPidCodePage) {
            value = codePageValue(kCodePageUtf16);
        } else if (pid == kPidDictionary) {
            // Some writers put a plain typed value under id 0.
            try {
                value = reencodeDictionary(value, codePage);
            } catch (const DamagedPropertySet&) {
                value = reencodeValue(value, codePage);
            }
        } else if (!pending.count(pid)) {
            value = reencodeValue(value, codePage);
        }
    }
}

// The section's bytes: size, count, the table of ids and offsets, then the values.
std::string laidOut(const Values& values)
{
    std::string out;
    append32(out, 0);
    append32(out, static_cast<std::uint32_t>(values.size()));
    out.append(8 * values.size(), '\0');
    // A kept value too short to hold its count must stay so: placed last, it would take the section's
    // closing padding as that count and become readable. Its padding goes between the table and the
    // first value instead, where no value owns it.
    if (values.back().second.size() < 8) {
        std::size_t length = out.size();
        for (const auto& value : values)
            length += value.second.size();
        out.append((4 - length % 4) % 4, '\0');
    }
    // Values follow one another in table order. New values are padded to four bytes; a kept value keeps
    // its own length, padding or none: Excel writes lists unpadded, and sequential readers expect the
    // next value exactly where such a list ends.
    for (std::size_t i = 0; i < values.size(); ++i) {
        put32(out, 8 + 8 * i, values[i].first);
        put32(out, 12 + 8 * i, static_cast<std::uint32_t>(out.size()));
        out += values[i].second;
    }
    padTo4(out);
    put32(out, 0, static_cast<std::uint32_t>(out.size()));
    return out;
}

// The first dictionary entry of each id: the one that names its value.
std::unordered_map<std::uint32_t, std::size_t> firstEntries(const std::vector<DictionaryEntry>& names)
{
    std::unordered_map<std::uint32_t, std::size_t> first;
    for (std::size_t i = 0; i < names.size(); ++i)
        first.try_emplace(names[i].pid, i);
    return first;
}

// The hyperlink base's reserved name in the user-defined section: not a custom property.
constexpr std::string_view kLinkBaseName = "_PID_LINKBASE";
constexpr std::uint16_t kVtBlob = 0x0041;

bool isLinkBase(std::string_view name)
{
    return sameCustomName(name, kLinkBaseName);
}

// A VT_BLOB whose size counts the bytes of a terminated UTF-16 string, padded to four bytes.
std::string linkBaseValue(const std::string& utf8)
{
    std::optional<std::string> wide = encodeText(utf8, kCodePageUtf16);
    if (!wide)
        throw UnencodableText("the hyperlink base is not valid UTF-8");
    wide->append(2, '\0');
    std::string out;
    append16(out, kVtBlob);
    append16(out, 0);
    append32(out, static_cast<std::uint32_t>(wide->size()));
    out += *wide;
    padTo4(out);
    return out;
}

// Read as it is written; a text another writer stored under the name is read as a text.
std::string linkBaseText(std::string_view value, std::uint16_t codePage)
{
    if (value.size() >= 8 && get16(value, 0) == kVtBlob) {
        std::string_view bytes = value.substr(8, std::min<std::size_t>(get32(value, 4), value.size() - 8));
        return decodeString(bytes, kCodePageUtf16);
    }
    TypedText typed = typedText(value, codePage);
    return typed.type == "text" ? typed.text : std::string();
}

} // namespace

Values PropertySet::valuesOf(const Section& section)
{
    Values values;
    for (const Property& p : section.properties)
        values.emplace_back(p.pid, p.value);
    return values;
}

std::vector<std::pair<std::string, std::string>> PropertySet::userValues(std::uint16_t& codePage) const
{
    const Section* section = find(kUserDefinedPropertiesId);
    if (!section)
        return {};
    Values values = valuesOf(*section);
    codePage = codePageOf(values);
    auto dictionary =
        std::find_if(values.begin(), values.end(), [](const auto& v) { return v.first == kPidDictionary; });
    std::vector<DictionaryEntry> names;
    if (dictionary != values.end())
        names = readDictionary(dictionary->second, codePage);
    const std::unordered_map<std::uint32_t, std::size_t> first = firstEntries(names);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [pid, value] : values) {
        if (pid == kPidDictionary || pid == kPidCodePage)
            continue;
        auto named = first.find(pid);
        if (named == first.end() || isLinkBase(names[named->second].name))
            continue;
        out.emplace_back(names[named->second].name, std::move(value));
    }
    return out;
}

std::vector<CustomProperty> PropertySet::userDefined() const
{
    std::uint16_t codePage = 0;
    std::vector<CustomProperty> out;
    for (const auto& [name, value] : userValues(codePage)) {
        TypedText typed = typedText(value, codePage);
        out.push_back({name, typed.type, typed.text});
    }
    return out;
}

std::string PropertySet::userTypedForm(std::string_view name, std::string& value) const
{
    std::uint16_t codePage = 0;
    for (const auto& [stored, bytes] : userValues(codePage)) {
        if (!sameCustomName(stored, name))
            continue;
        std::string reason;
        std::optional<std::string> typed =
            bytes.size() >= 4 ? typedValue(get16(bytes, 0), value, reason) : std::nullopt;
        if (!typed)
            return reason.empty() ? "its stored type cannot be given a value from a text" : reason;
        value = typedText(*typed, codePage).text;
        return "";
    }
    return "the property is not listed";
}

void PropertySet::editUserDefined(std::vector<CustomEdit> edits)
{
    userEdits_ = std::move(edits);
}

std::optional<std::string> PropertySet::linkBase() const
{
    const Section* section = find(kUserDefinedPropertiesId);
    if (!section)
        return std::nullopt;
    Values values = valuesOf(*section);
    const std::uint16_t codePage = codePageOf(values);
    std::vector<DictionaryEntry> names;
    for (const auto& [pid, value] : values) {
        if (pid != kPidDictionary)
            continue;
        try {
            names = readDictionary(value, codePage);
        } catch (const DamagedPropertySet&) {
            return std::nullopt;
        }
    }
    auto entry = std::find_if(names.begin(), names.end(), [](const auto& e) { return isLinkBase(e.name); });
    if (entry == names.end())
        return std::nullopt;
    for (const auto& [pid, value] : values)
        if (pid == entry->pid)
            return linkBaseText(value, codePage);
    return std::nullopt;
}

void PropertySet::setLinkBase(std::optional<std::string> utf8)
{
    linkBase_ = std::move(utf8);
}

std::string PropertySet::buildSection(const Section& section)
{
    Values values;
    for (const Property& p : section.properties)
        if (!section.removed.contains(p.pid))
            values.emplace_back(p.pid, standingAlone(p.value));
    const std::uint16_t codePage = codePageOf(values);
    const bool unicode = std::any_of(section.pending.begin(), section.pending.end(),
                                     [&](const auto& pending) { return !encodeText(pending.second, codePage); });
    const std::uint16_t target = unicode ? kCodePageUtf16 : codePage;
    if (unicode && codePage != kCodePageUtf16)
        moveToUnicode(values, codePage, section.pending);
    // A changed section names its code page, so that no reader falls back on a guess (or on the code page
    // of the last section it read).
    if (std::none_of(values.begin(), values.end(), [](const auto& v) { return v.first == kPidCodePage; }))
        values.insert(values.begin(), {kPidCodePage, codePageValue(target)});
    auto place = [&](std::uint32_t pid, std::string value) {
        auto it = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == pid; });
        if (it == values.end())
            values.emplace_back(pid, std::move(value));
        else
            it->second = std::move(value);
    };
    for (const auto& [pid, text] : section.pending)
        place(pid, lpstrValue(text, target));
    for (const auto& [pid, value] : section.values)
        place(pid, value);
    return laidOut(values);
}

namespace {

// The user-defined section while it is edited: its values in table order (the dictionary taken out),
// its dictionary, and the texts to write once the section's code page is settled.
struct UserSection {
    Values values;
    std::vector<DictionaryEntry> names;
    std::map<std::uint32_t, std::string> texts;
};

// Ids for new properties: above every id in use (ids from 0x80000000 up are reserved); the lowest free
// ones from 2 when there is no room above.
class FreshPids {
public:
    explicit FreshPids(const UserSection& section)
    {
        for (const auto& value : section.values)
            used_.insert(value.first);
        for (const DictionaryEntry& entry : section.names)
            used_.insert(entry.pid);
        std::uint32_t highest = 1;
        for (std::uint32_t pid : used_)
            if (pid < 0x80000000u)
                highest = std::max(highest, pid);
        above_ = std::uint64_t(highest) + 1;
    }

    std::uint32_t next()
    {
        if (above_ <= 0x7FFFFFFFu)
            return std::uint32_t(above_++);
        while (used_.contains(free_))
            ++free_;
        used_.insert(free_);
        return free_;
    }

private:
    std::set<std::uint32_t> used_;
    std::uint64_t above_ = 2;
    std::uint32_t free_ = 2;
};

// A typed set's value in the type of the value it replaces.
std::string storedTyped(const std::string& stored, const std::string& text)
{
    std::string reason;
    std::optional<std::string> typed = stored.size() >= 4 ? typedValue(get16(stored, 0), text, reason) : std::nullopt;
    if (!typed)
        throw UnencodableText("the custom value \"" + text + "\" cannot be written in its stored type");
    return *typed;
}

// The edits as CustomEdit says, over what userDefined() lists: each value (in table order) under the
// first dictionary entry of its id. A set keeps the first listed value of the name (its id and its
// entry); every other listed value of the name goes, and so does every other entry of the name (they
// name nothing listed). New names get fresh ids, entries and values at the end.
void applyEdits(UserSection& section, const std::vector<CustomEdit>& edits)
{
    const std::unordered_map<std::uint32_t, std::size_t> first = firstEntries(section.names);
    std::vector<std::size_t> listedAt;
    std::vector<std::string_view> listedNames;
    for (std::size_t i = 0; i < section.values.size(); ++i) {
        auto named = first.find(section.values[i].first);
        if (section.values[i].first > kPidCodePage && named != first.end() &&
            !isLinkBase(section.names[named->second].name)) {
            listedAt.push_back(i);
            listedNames.push_back(section.names[named->second].name);
        }
    }
    const CustomEditOutcome outcome = planCustomEdits(listedNames, edits);
    std::vector<bool> dropped(section.values.size(), false);
    std::unordered_set<std::uint32_t> kept;
    for (std::size_t k = 0; k < listedAt.size(); ++k) {
        const std::uint32_t pid = section.values[listedAt[k]].first;
        dropped[listedAt[k]] = !outcome.listed[k].kept;
        if (outcome.listed[k].kept)
            kept.insert(pid);
        if (outcome.listed[k].text && outcome.listed[k].type != "text")
            section.values[listedAt[k]].second =
                storedTyped(section.values[listedAt[k]].second, *outcome.listed[k].text);
        else if (outcome.listed[k].text)
            section.texts[pid] = *outcome.listed[k].text;
    }
    Values values;
    for (std::size_t i = 0; i < section.values.size(); ++i)
        if (!dropped[i])
            values.push_back(std::move(section.values[i]));
    section.values = std::move(values);
    std::vector<DictionaryEntry> names;
    for (std::size_t j = 0; j < section.names.size(); ++j) {
        DictionaryEntry& entry = section.names[j];
        if (isLinkBase(entry.name) || !outcome.edits(entry.name) ||
            (first.at(entry.pid) == j && kept.contains(entry.pid)))
            names.push_back(std::move(entry));
    }
    section.names = std::move(names);
    FreshPids pids(section);
    for (const CustomEdit& edit : outcome.added) {
        const std::uint32_t pid = pids.next();
        section.names.push_back({pid, edit.name, ""});
        section.values.emplace_back(pid, "");
        section.texts[pid] = *edit.text;
    }
}

// The hyperlink base set (or removed, with every entry of its name): its value keeps the id of the name's
// first entry; a new one gets a fresh id and entry.
void applyLinkBase(UserSection& section, const std::optional<std::string>& text)
{
    auto entry = std::find_if(section.names.begin(), section.names.end(),
                              [](const DictionaryEntry& e) { return isLinkBase(e.name); });
    std::optional<std::uint32_t> pid;
    if (entry != section.names.end())
        pid = entry->pid;
    auto held = std::find_if(section.values.begin(), section.values.end(),
                             [&](const auto& value) { return pid && value.first == *pid; });
    if (!text) {
        if (held != section.values.end())
            section.values.erase(held);
        std::erase_if(section.names, [](const DictionaryEntry& e) { return isLinkBase(e.name); });
        return;
    }
    if (!pid) {
        pid = FreshPids(section).next();
        section.names.push_back({*pid, std::string(kLinkBaseName), ""});
    }
    section.texts.erase(*pid);
    if (held != section.values.end())
        held->second = linkBaseValue(*text);
    else
        section.values.emplace_back(*pid, linkBaseValue(*text));
}

} // namespace

std::string PropertySet::buildUserSection(const Section& section) const
{
    UserSection user;
    for (const Property& p : section.properties)
        user.values.emplace_back(p.pid, p.pid == kPidDictionary ? p.value : standingAlone(p.value));
    const std::uint16_t codePage = codePageOf(user.values);
    auto isDictionary = [](const auto& value) { return value.first == kPidDictionary; };
    auto dictionary = std::find_if(user.values.begin(), user.values.end(), isDictionary);
    std::optional<std::size_t> dictionaryAt;
    if (dictionary != user.values.end()) {
        dictionaryAt = std::size_t(dictionary - user.values.begin());
        user.names = readDictionary(dictionary->second, codePage);
        user.values.erase(dictionary);
    }
    applyEdits(user, userEdits_);
    if (linkBase_)
        applyLinkBase(user, *linkBase_);
    std::uint16_t target = codePage;
    if (!twoByteCodePage(codePage) && std::any_of(user.names.begin(), user.names.end(), [&](const auto& entry) {
            return entry.raw.empty() && !encodeText(entry.name, codePage);
        })) {
        // A name the code page cannot hold: the dictionary and every text move to Unicode.
        moveToUnicode(user.values, codePage, user.texts);
        for (DictionaryEntry& entry : user.names)
            entry.raw.clear();
        target = kCodePageUtf16;
    }
    auto isCodePage = [](const auto& value) { return value.first == kPidCodePage; };
    if (std::none_of(user.values.begin(), user.values.end(), isCodePage)) {
        user.values.insert(user.values.begin(), {kPidCodePage, codePageValue(target)});
        dictionaryAt = dictionaryAt ? *dictionaryAt + 1 : dictionaryAt;
    }
    for (auto& value : user.values) {
        if (auto text = user.texts.find(value.first); text != user.texts.end())
            value.second = customTextValue(text->second, target);
    }
    std::size_t codePageAt =
        std::size_t(std::find_if(user.values.begin(), user.values.end(), isCodePage) - user.values.begin());
    std::size_t at = std::min(dictionaryAt.value_or(codePageAt + 1), user.values.size());
    user.values.insert(user.values.begin() + std::ptrdiff_t(at), {kPidDictionary, dictionaryValue(user.names, target)});
    return laidOut(user.values);
}

std::string PropertySet::encode() const
{
    std::vector<FormatId> ids;
    std::vector<std::string> bodies;
    for (const Section& section : sections_) {
        ids.push_back(section.id);
        if (section.id == kUserDefinedPropertiesId && editsUserSection())
            bodies.push_back(buildUserSection(section));
        else
            bodies.push_back(!section.changed() && !section.raw.empty() ? section.raw : buildSection(section));
    }
    if ((!userEdits_.empty() || (linkBase_ && *linkBase_)) && !find(kUserDefinedPropertiesId)) {
        // A new user-defined section follows the others, in the code page of the first.
        std::uint16_t codePage = sections_.empty() ? kDefaultCodePage : codePageOf(valuesOf(sections_.front()));
        ids.push_back(kUserDefinedPropertiesId);
        bodies.push_back(buildUserSection(emptySection(kUserDefinedPropertiesId, codePage)));
    }
    std::string out = header_;
    append32(out, static_cast<std::uint32_t>(ids.size()));
    std::size_t offset = out.size() + 20 * ids.size();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        out.append(reinterpret_cast<const char*>(ids[i].data()), 16);
        append32(out, static_cast<std::uint32_t>(offset));
        offset += bodies[i].size();
    }
    for (const std::string& body : bodies)
        out += body;
    return out;
}

} // namespace quillset::engine::compound
