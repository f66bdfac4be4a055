/*
 * Reads and edits the property sets of a compound file whose root holds a workbook, Word or
 * PowerPoint main stream. openCompoundDocument hands a file holding encryption streams to the
 * encryption layer; otherwise it builds a CompoundDocument. Its constructor names the kind by the
 * main stream, verifies the streams, refuses password-protected files and parses the
 * SummaryInformation and DocumentSummaryInformation streams. Reads put the PendingEdits over those
 * parsed sets, and nothing is written until saveAs. There changes() applies the edits to copies of
 * the sets, each changed stream is encoded and proved by reading it back, a held signature refuses
 * the save, and the file is copied with only those streams replaced or added.
 */
#include "engine/compound/CompoundDocument.h"

#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"
#include "engine/ValueText.h"
#include "engine/common/LittleEndian.h"
#include "engine/common/PendingEdits.h"
#include "engine/common/ProvedPart.h"
#include "engine/common/Signatures.h"
#include "engine/compound/CompoundFile.h"
#include "engine/compound/CompoundWriter.h"
#include "engine/compound/PropertySet.h"
#include "engine/compound/TypedValue.h"
#include "engine/crypto/EncryptedPackage.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

namespace quillset::engine {

namespace {

using namespace compound;

// 16 MiB: the most of a property-set stream an open reads, and so the most a save may write, since
// provedStream refuses anything larger.
constexpr std::uint64_t kMaxPropertyStream = 16 << 20;
// 4 MiB: how far into the workbook stream the FilePass search looks.
constexpr std::uint64_t kMaxGlobalsScan = 4 << 20;
constexpr std::uint16_t kRecordEof = 0x000A;
constexpr std::uint16_t kRecordFilePass = 0x002F;

// Where a built-in property lives: an id in the first section of either stream, or (the hyperlink base)
// the user-defined section's reserved name.
struct Location {
    const FormatId* section;
    std::uint32_t pid;
    bool summary; // SummaryInformation, else DocumentSummaryInformation
    bool linkBase = false;
};

// The one table of where each built-in lives. holds(), compoundRules() and every read and write go
// by it, so a property mapped here becomes settable everywhere at once.
std::optional<Location> locate(BuiltinProperty property)
{
    constexpr bool summary = true, document = false;
    const FormatId* si = &kSummaryInformationId;
    const FormatId* dsi = &kDocumentSummaryInformationId;
    switch (property) {
    case BuiltinProperty::Title: return Location{si, 0x02, summary};
    case BuiltinProperty::Subject: return Location{si, 0x03, summary};
    case BuiltinProperty::Author: return Location{si, 0x04, summary};
    case BuiltinProperty::Keywords: return Location{si, 0x05, summary};
    case BuiltinProperty::Comments: return Location{si, 0x06, summary};
    case BuiltinProperty::Template: return Location{si, 0x07, summary};
    case BuiltinProperty::LastModifiedBy: return Location{si, 0x08, summary};
    case BuiltinProperty::Revision: return Location{si, 0x09, summary};
    case BuiltinProperty::TotalEditingTime: return Location{si, 0x0A, summary};
    case BuiltinProperty::LastPrinted: return Location{si, 0x0B, summary};
    case BuiltinProperty::Created: return Location{si, 0x0C, summary};
    case BuiltinProperty::Modified: return Location{si, 0x0D, summary};
    case BuiltinProperty::Application: return Location{si, 0x12, summary};
    case BuiltinProperty::Category: return Location{dsi, 0x02, document};
    case BuiltinProperty::Manager: return Location{dsi, 0x0E, document};
    case BuiltinProperty::Company: return Location{dsi, 0x0F, document};
    case BuiltinProperty::ContentType: return Location{dsi, 0x1A, document};
    case BuiltinProperty::ContentStatus: return Location{dsi, 0x1B, document};
    case BuiltinProperty::Language: return Location{dsi, 0x1C, document};
    case BuiltinProperty::Version: return Location{dsi, 0x1D, document};
    case BuiltinProperty::HyperlinkBase: return Location{dsi, 0, document, true};
    // These two give nullopt, so holds() is false for them and PendingEdits refuses to set them.
    case BuiltinProperty::PrintedBy:
    case BuiltinProperty::Identifier: break; // no place in these sets
    }
    return std::nullopt;
}

constexpr std::uint16_t kVtFileTime = 0x0040;

// A FILETIME value: 100 ns since 1601, an instant or (the editing time) a duration. Zero is "never".
std::string fileTimeValue(std::uint64_t fileTime)
{
    // Twelve bytes: the type, two bytes of padding, then the 64-bit count, which is the layout
    // fileTimeOf reads back.
    std::string value;
    append16(value, kVtFileTime);
    append16(value, 0);
    append64(value, fileTime);
    return value;
}

std::optional<std::uint64_t> fileTimeOf(const std::string& value)
{
    // A value shorter than twelve bytes or of another type is not a FILETIME; storedText then
    // shows the property as "".
    if (value.size() < 12 || get16(value, 0) != kVtFileTime)
        return std::nullopt;
    return get64(reinterpret_cast<const unsigned char*>(value.data()) + 4);
}

// An instant or duration as this format gives it back: zero (and an empty text) is "".
std::string canonical(BuiltinProperty property, const std::string& text)
{
    // The text has passed PendingEdits' ISO 8601 check or is an unset's "", so the dereferences
    // below hold.
    if (text.empty() || kindOf(property) == ValueKind::Text)
        return text;
    if (kindOf(property) == ValueKind::Instant)
        return textOfInstant(*instantOfText(text));
    // A zero duration is stored as FILETIME 0, which storedText reads as absent, so it is shown as
    // "" from the moment it is set: "PT0S" gives "".
    Ticks duration = *durationOfText(text);
    return duration == 0 ? std::string() : textOfDuration(duration);
}

std::uint64_t fileTimeOfText(BuiltinProperty property, const std::string& text)
{
    if (text.empty())
        return 0;
    // Ticks since 1970 are shifted to the 1601 origin. setProperty has refused anything before
    // 1601, so the sum is not negative.
    if (kindOf(property) == ValueKind::Instant)
        return std::uint64_t(*instantOfText(text) + kFileTimeAt1970);
    return std::uint64_t(*durationOfText(text));
}

// What the set holds for the property, as a text ("" when absent).
std::string storedText(const PropertySet& set, BuiltinProperty property)
{
    // Called only for properties that locate maps, so the dereference holds.
    Location where = *locate(property);
    if (where.linkBase)
        return set.linkBase().value_or(std::string());
    std::optional<std::string> value = set.storedValue(*where.section, where.pid);
    if (!value)
        return {};
    if (kindOf(property) != ValueKind::Text) {
        std::optional<std::uint64_t> fileTime = fileTimeOf(*value);
        // Zero means never, and a count above INT64_MAX cannot become signed ticks; both read as
        // "".
        if (!fileTime || *fileTime == 0 || *fileTime > std::uint64_t(INT64_MAX))
            return {};
        return kindOf(property) == ValueKind::Instant ? textOfInstant(instantOfFileTime(*fileTime))
                                                      : textOfDuration(Ticks(*fileTime));
    }
    if (std::optional<std::string> text = set.text(*where.section, where.pid))
        return *text;
    // A revision some writers keep as a number.
    TypedText typed = typedText(*value, set.codePage(*where.section).value_or(1252));
    return typed.type == "integer" ? typed.text : std::string();
}

bool storedAtAll(const PropertySet& set, BuiltinProperty property)
{
    // Unlike storedText, this is true for a value that reads as "", such as a FILETIME of zero, so
    // an unset still removes it.
    Location where = *locate(property);
    return where.linkBase ? set.linkBase().has_value() : set.storedValue(*where.section, where.pid).has_value();
}

std::string printableName(std::u16string_view name)
{
    std::string out;
    for (char16_t c : name) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, c < 0x20 ? "\\x%02X" : "%c", unsigned(c));
        out += buffer;
    }
    return out;
}

// What the main stream makes a compound file, which names what it is: Excel 5 and 95 name theirs "Book".
enum class MainStream { Workbook, Book, Word, PowerPoint };

// PowerPoint's CurrentUserAtom: its record type, and the header token of an encrypted file.
constexpr std::uint16_t kCurrentUserAtom = 0x0FF6;
constexpr std::uint32_t kEncryptedToken = 0xF3D1C4DF;
// The FIB's flags word (offset 0x0A of the WordDocument stream): fEncrypted.
constexpr std::uint16_t kWordEncrypted = 0x0100;

const std::u16string kSummaryName = u"\u0005SummaryInformation";
const std::u16string kDocumentSummaryName = u"\u0005DocumentSummaryInformation";
// Where a document signature is kept, stream or storage: each covers every stream of the file.
const std::u16string kSignatureNames[] = {u"\u0005DigitalSignature", u"\u0005DigitalSignatureEx", u"_signatures",
                                          u"_xmlsignatures"};

// The Document of a compound file. It keeps the sets parsed at open, the edits held in edits_, and
// the file that a save copies from.
class CompoundDocument : public Document {
public:
    CompoundDocument(const std::string& path, std::unique_ptr<CompoundFile> file);

    bool holds(BuiltinProperty property) const override { return locate(property).has_value(); }
    std::string property(BuiltinProperty property) const override;
    void setProperty(BuiltinProperty property, const std::string& utf8Text) override;
    // The unset is only recorded here; applyBuiltin removes the stored value at save.
    void unsetProperty(BuiltinProperty property) override { edits_.unsetBuiltin(property); }
    void saveAs(const std::string& targetPath, const SaveOptions& options) const override;
    bool changesSignedContent() const override;
    std::string formatName() const override;
    std::vector<CustomProperty> customProperties() const override;
    // Both go through edit(), which reads the stored custom properties first.
    void setCustomProperty(const std::string& name, const std::string& utf8Text) override { edit({name, utf8Text}); }
    void removeCustomProperty(const std::string& name) override { edit({name, std::nullopt}); }
    void setCustomValue(const std::string& name, const std::string& utf8Text) override;

private:
    void edit(CustomEdit change);
    // The user-defined section's properties as the file holds them; throws EngineError "<failure>: why".
    std::vector<CustomProperty> storedCustom(const std::string& failure) const;
    std::string provedStream(const PropertySet& set, bool holdsCustom, const std::string& targetPath) const;
    // Every open failure carries the same "Cannot open" prefix; noreturn lets callers such as
    // findMainStream end on it.
    [[noreturn]] void fail(ErrorKind kind, const std::string& reason, int systemError = 0) const
    {
        throw EngineError(kind, "Cannot open \"" + path_ + "\": " + reason, systemError);
    }
    std::optional<std::uint32_t> rootStream(const std::u16string& name) const;
    std::uint32_t findMainStream();
    void checkMainStream(std::uint32_t id) const;
    void checkWorkbookStream(std::uint32_t id) const;
    void checkWordStream(std::uint32_t id) const;
    void checkPowerPointStreams() const;
    std::optional<PropertySet> loadPropertySet(std::optional<std::uint32_t> id) const;
    // Copies of the parsed sets with the edits applied, and which of the two streams the save must
    // write.
    struct Changes {
        std::optional<PropertySet> summary, document;
        bool summaryChanged = false, documentChanged = false;
    };
    Changes changes() const;
    bool applyBuiltin(std::optional<PropertySet>& set, BuiltinProperty property) const;
    std::string readBack(const PropertySet& set, bool documentStream) const;
    bool holdsSignature() const;

    std::string path_;
    std::unique_ptr<CompoundFile> file_;
    // Set by findMainStream in the constructor; formatName and checkMainStream go by it.
    MainStream kind_ = MainStream::Workbook;
    // nullopt when the root has no stream of that name, including when a storage holds the name.
    std::optional<std::uint32_t> summaryId_, documentId_;
    // The parsed sets, nullopt where the stream is absent; only the constructor sets them.
    std::optional<PropertySet> summary_, document_;
    PendingEdits edits_;
};

// The format's own refusals: what no place holds, and the hyperlink base's reserved name as a custom name.
FormatRules compoundRules()
{
    // Only holds and customName are given here.
    FormatRules rules;
    rules.holds = [](BuiltinProperty property) { return locate(property).has_value(); };
    rules.customName = [](std::string_view name) {
        // The hyperlink base is stored under this reserved name in the user-defined section, so a
        // custom property of that name would clash with it.
        return sameCustomName(name, "_PID_LINKBASE") ? std::string("the name holds the hyperlink base") : std::string();
    };
    return rules;
}

CompoundDocument::CompoundDocument(const std::string& path, std::unique_ptr<CompoundFile> file)
    : path_(path)
    , file_(std::move(file))
    , edits_(path, compoundRules())
{
    // The main stream is found before anything is verified, so a compound file that is no document
    // fails as NotADocument even when it is damaged. Encryption is checked before the property
    // sets are parsed.
    std::uint32_t main = findMainStream();
    try {
        file_->verifyStreams();
    } catch (const DamagedCompoundFile& e) {
        fail(ErrorKind::Damaged, std::string("the file is damaged (") + e.what() + ")");
    }
    checkMainStream(main);
    summaryId_ = rootStream(kSummaryName);
    documentId_ = rootStream(kDocumentSummaryName);
    summary_ = loadPropertySet(summaryId_);
    document_ = loadPropertySet(documentId_);
}

// Whether the file holds a document signature: it covers every stream.
bool CompoundDocument::holdsSignature() const
{
    // A stream or a storage counts alike, because findChild is used here rather than rootStream.
    for (const std::u16string& name : kSignatureNames) {
        if (file_->findChild(0, name))
            return true;
    }
    return false;
}

bool CompoundDocument::changesSignedContent() const
{
    // A signature matters only when a property-set stream would actually be written.
    Changes all = changes();
    return (all.summaryChanged || all.documentChanged) && holdsSignature();
}

std::optional<std::uint32_t> CompoundDocument::rootStream(const std::u16string& name) const
{
    std::optional<std::uint32_t> id = file_->findChild(0, name);
    // A storage holding the name counts as absent here; saveAs then refuses to add a stream beside
    // it.
    if (id && file_->entries()[*id].type != EntryType::Stream)
        return std::nullopt;
    return id;
}

std::string CompoundDocument::formatName() const
{
    switch (kind_) {
    case MainStream::Workbook: return "compound workbook (BIFF8)";
    case MainStream::Book: return "compound workbook (BIFF5)";
    case MainStream::Word: return "compound Word document";
    case MainStream::PowerPoint: return "compound PowerPoint presentation";
    }
    return "compound file";
}

// The stream that says what the file is: a workbook's, a Word document's or a presentation's.
std::uint32_t CompoundDocument::findMainStream()
{
    // The names are tried in this order and the first found wins, so a file with both Workbook and
    // Book streams is read as BIFF8.
    const std::pair<const char16_t*, MainStream> mains[] = {{u"Workbook", MainStream::Workbook},
                                                            {u"Book", MainStream::Book},
                                                            {u"WordDocument", MainStream::Word},
                                                            {u"PowerPoint Document", MainStream::PowerPoint}};
    for (auto [name, kind] : mains) {
        if (std::optional<std::uint32_t> id = rootStream(name)) {
            kind_ = kind;
            return *id;
        }
    }
    // An older presentation gets Unsupported rather than NotADocument.
    if (rootStream(u"PP40"))
        fail(ErrorKind::Unsupported, "it is a PowerPoint 4.0 presentation, a format that is not supported");
    fail(ErrorKind::NotADocument, "it is not a workbook, document or presentation (a compound file without a "
                                  "Workbook, Book, WordDocument or PowerPoint Document stream)");
}

// Each kind keeps its password protection where its own program looks for it.
void CompoundDocument::checkMainStream(std::uint32_t id) const
{
    switch (kind_) {
    case MainStream::Workbook:
    case MainStream::Book: checkWorkbookStream(id); break;
    case MainStream::Word: checkWordStream(id); break;
    case MainStream::PowerPoint: checkPowerPointStreams(); break;
    }
}

// The file information block starts the stream; its flags word says whether the rest is encrypted (or
// obfuscated) with a password, in Word 6 to 95 files as in later ones.
void CompoundDocument::checkWordStream(std::uint32_t id) const
{
    // Only the first twelve bytes are read; a shorter stream cannot hold the flags word.
    std::string fib = file_->readPrefix(id, 12);
    if (fib.size() < 12)
        fail(ErrorKind::Damaged, "the file is damaged (the WordDocument stream is too short for its header)");
    // The word is little-endian: bytes 0x00 and 0x01 at offsets 10 and 11 give 0x0100, which is
    // fEncrypted.
    auto flags = std::uint16_t(static_cast<unsigned char>(fib[10]) | (static_cast<unsigned char>(fib[11]) << 8));
    if (flags & kWordEncrypted)
        fail(ErrorKind::Encrypted, "the document is password-protected (encrypted)");
}

// An encrypted presentation moves its properties into an EncryptedSummary stream and marks its
// CurrentUserAtom with a header token of its own.
void CompoundDocument::checkPowerPointStreams() const
{
    // Any root entry of this name refuses the open, whatever the Current User atom says.
    if (file_->findChild(0, u"EncryptedSummary"))
        fail(ErrorKind::Encrypted, "the presentation is password-protected (encrypted)");
    std::optional<std::uint32_t> currentUser = rootStream(u"Current User");
    if (!currentUser)
        return;
    // Bytes 2 and 3 hold the record type and bytes 12 to 15 the token, both little-endian.
    std::string atom = file_->readPrefix(*currentUser, 16);
    auto byte = [&](std::size_t at) { return std::uint32_t(static_cast<unsigned char>(atom[at])); };
    // PowerPoint 95's stream has another layout; it holds no token.
    if (atom.size() < 16 || (byte(2) | byte(3) << 8) != kCurrentUserAtom)
        return;
    if ((byte(12) | byte(13) << 8 | byte(14) << 16 | byte(15) << 24) == kEncryptedToken)
        fail(ErrorKind::Encrypted, "the presentation is password-protected (encrypted)");
}

// The workbook globals start with a BOF record; a FilePass record among them means the rest is encrypted
// (or obfuscated) with a password.
void CompoundDocument::checkWorkbookStream(std::uint32_t id) const
{
    // The first record's type must be one of the four accepted BOF types; its length is not used
    // here.
    std::string block = file_->readPrefix(id, 4);
    if (block.size() < 4)
        fail(ErrorKind::Damaged, "the file is damaged (the workbook stream is empty)");
    auto u16 = [](const std::string& s, std::size_t at) {
        return std::uint16_t(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
    };
    std::uint16_t bof = u16(block, 0);
    if (bof != 0x0809 && bof != 0x0009 && bof != 0x0209 && bof != 0x0409)
        fail(ErrorKind::Damaged, "the file is damaged (the workbook stream does not start with a BOF record)");
    // Only record headers are walked. Each header is four bytes (type, then body length) followed
    // by the body, so the next header is at offset + 4 + length: a BOF of length 16 at offset 0
    // puts the next header at 20.
    const std::uint64_t size = file_->entries()[id].size;
    std::uint64_t offset = 0;
    std::uint64_t blockStart = 0;
    block.clear();
    // The walk stops at the end of the stream, past 4 MiB, at a short read or at the first EOF
    // after the start. offset grows by at least 4 each turn, so the loop always ends.
    while (offset + 4 <= size && offset < kMaxGlobalsScan) {
        // A header that would run past the buffered 8 KiB block causes a fresh block to be read,
        // starting at that header.
        if (offset + 4 > blockStart + block.size()) {
            blockStart = offset;
            block = file_->readAt(id, offset, 8 * 1024);
            if (block.size() < 4)
                break;
        }
        std::uint16_t type = u16(block, offset - blockStart);
        std::uint16_t length = u16(block, offset - blockStart + 2);
        if (type == kRecordFilePass)
            fail(ErrorKind::Encrypted, "the workbook is password-protected (encrypted)");
        // offset > 0, so a record at the very start is never taken as the end.
        if (type == kRecordEof && offset > 0)
            break;
        offset += 4 + length;
    }
}

std::optional<PropertySet> CompoundDocument::loadPropertySet(std::optional<std::uint32_t> id) const
{
    // An absent stream gives no set, and reads then treat every property in it as empty.
    if (!id)
        return std::nullopt;
    try {
        // At most 16 MiB is read; a damaged set or stream fails the open as Damaged.
        return PropertySet::parse(file_->readSmallStream(*id, kMaxPropertyStream));
    } catch (const DamagedPropertySet& e) {
        fail(ErrorKind::Damaged, std::string("the document properties are damaged (") + e.what() + ")");
    } catch (const DamagedCompoundFile& e) {
        fail(ErrorKind::Damaged, std::string("the file is damaged (") + e.what() + ")");
    }
}

std::string CompoundDocument::property(BuiltinProperty property) const
{
    // Unheld properties always read "".
    if (!holds(property))
        return {};
    // An edit wins over the stored value, in the form the stream would give back. An unset shows
    // as "" because it is recorded as "".
    if (const std::optional<std::string>& set = edits_.builtin(property))
        return canonical(property, *set);
    // Otherwise the value is read from the stream its Location names; a missing stream reads as
    // "".
    const std::optional<PropertySet>& stored = locate(property)->summary ? summary_ : document_;
    return stored ? storedText(*stored, property) : std::string();
}

void CompoundDocument::setProperty(BuiltinProperty property, const std::string& utf8Text)
{
    // A FILETIME counts from 1601.
    std::optional<Ticks> instant = kindOf(property) == ValueKind::Instant ? instantOfText(utf8Text) : std::nullopt;
    // This check runs only for held properties, so an unheld one gets PendingEdits' refusal, and a
    // text that is no instant is also left to PendingEdits. A date of 1600-12-31 gives ticks below
    // -kFileTimeAt1970 and is refused.
    if (instant && *instant < -kFileTimeAt1970 && holds(property))
        throw EngineError(ErrorKind::Unsupported, "Cannot set " + std::string(nameOf(property)) + " of \"" + path_ +
                                                      "\": this format holds no date before 1601");
    edits_.setBuiltin(property, utf8Text);
}

std::vector<CustomProperty> CompoundDocument::storedCustom(const std::string& failure) const
{
    try {
        // A damaged user-defined section fails only the call that needs it, with failure as the
        // message's prefix.
        return document_ ? document_->userDefined() : std::vector<CustomProperty>();
    } catch (const DamagedPropertySet& e) {
        throw EngineError(ErrorKind::Damaged, failure + ": the custom properties are damaged (" + e.what() + ")");
    }
}

std::vector<CustomProperty> CompoundDocument::customProperties() const
{
    return edits_.customOver(storedCustom("Cannot read the custom properties of \"" + path_ + "\""));
}

void CompoundDocument::edit(CustomEdit change)
{
    // Read once, at the first edit: what is stored does not change until the save.
    if (edits_.custom().empty())
        storedCustom(edits_.customFailure(change));
    edits_.editCustom(std::move(change));
}

void CompoundDocument::setCustomValue(const std::string& name, const std::string& utf8Text)
{
    // The stored list is read at every call, because the type to keep comes from it.
    const std::vector<CustomProperty> stored = storedCustom(edits_.customFailure({name, utf8Text}));
    edits_.editCustomKeepingType(name, utf8Text, stored, [&](std::string_view, std::string_view, std::string& value) {
        // Without a document stream there is no user-defined section whose stored form could take
        // the value.
        return document_ ? document_->userTypedForm(name, value) : std::string("the property is not listed");
    });
}

// A property-set stream as the save writes it. One that holds changed custom properties is read back as
// an open would read it: it must list the custom properties expected.
std::string CompoundDocument::provedStream(const PropertySet& set, bool holdsCustom,
                                           const std::string& targetPath) const
{
    // Filled by prove and read by the compare step, which provedPart runs only after prove returns
    // nullopt.
    std::optional<PropertySet> parsed;
    // The name used in a refusal follows holdsCustom: the document summary stream is the one that
    // holds custom properties.
    WrittenPart written{targetPath, holdsCustom ? "document summary property set" : "summary property set",
                        kMaxPropertyStream, "a property set stream may have"};
    auto prove = [&](const std::string& bytes) -> std::optional<std::string> {
        try {
            parsed = PropertySet::parse(bytes);
            // This forces the user-defined section to parse, so a custom list that cannot be read
            // back is refused here as unreadable.
            if (holdsCustom && !edits_.custom().empty())
                parsed->userDefined();
        } catch (const DamagedPropertySet& e) {
            return e.what();
        }
        return std::nullopt;
    };
    return provedPart(
        written, [&] { return set.encode(); }, prove, [&] { return readBack(*parsed, holdsCustom); });
}

// What a written stream would not give back of the edits: "" when it gives back all of them.
std::string CompoundDocument::readBack(const PropertySet& set, bool documentStream) const
{
    for (BuiltinProperty property : kEveryProperty) {
        // Only properties that are set and located in this stream are checked. Each must read back
        // as property() shows it; a Title that does not gives "Title set".
        if (edits_.builtin(property) && locate(property)->summary != documentStream &&
            storedText(set, property) != this->property(property))
            return std::string(nameOf(property)) + " set";
    }
    // The whole custom list read back must equal what customProperties() shows after the edits.
    if (documentStream && !edits_.custom().empty() && set.userDefined() != customProperties())
        return "custom properties set";
    return {};
}

// The property sets as the save writes them, and which of them changed.
CompoundDocument::Changes CompoundDocument::changes() const
{
    // Copies of the parsed sets, so the sets read at open stay as they were.
    Changes changes{summary_, document_};
    for (BuiltinProperty property : kEveryProperty) {
        // Properties never set or unset are left as stored.
        if (!edits_.builtin(property))
            continue;
        const bool summary = locate(property)->summary;
        if (applyBuiltin(summary ? changes.summary : changes.document, property))
            (summary ? changes.summaryChanged : changes.documentChanged) = true;
    }
    // Custom properties change the stream only where what readers list changes.
    if (edits_.custom().empty())
        return changes;
    // Custom edits that leave the listed properties as they were write nothing, such as setting a
    // property to the text it already has.
    std::vector<CustomProperty> stored = storedCustom("Cannot save \"" + path_ + "\"");
    if (edits_.changesCustom(stored)) {
        // A file without the stream gets a new set for it.
        if (!changes.document)
            changes.document = PropertySet::create(kDocumentSummaryInformationId);
        // All custom edits are applied, in the order they were made.
        changes.document->editUserDefined(edits_.custom());
        changes.documentChanged = true;
    }
    return changes;
}

// One built-in edit on the set the save writes; whether it changes what the set holds. Unset removes.
bool CompoundDocument::applyBuiltin(std::optional<PropertySet>& set, BuiltinProperty property) const
{
    const Location where = *locate(property);
    if (edits_.unsets(property)) {
        // Unsetting what is not stored changes nothing, so the stream is not rewritten.
        if (!set || !storedAtAll(*set, property))
            return false;
        if (where.linkBase)
            set->setLinkBase(std::nullopt);
        else
            set->remove(*where.section, where.pid);
        return true;
    }
    const std::string& text = *edits_.builtin(property);
    // A value equal to what is stored, compared in canonical form, changes nothing. Setting Title
    // to the title already held leaves the stream untouched, and a held signature then does not
    // refuse the save.
    if (canonical(property, text) == (set ? storedText(*set, property) : std::string()))
        return false;
    // The first value for a missing stream creates its set.
    if (!set)
        set = PropertySet::create(*where.section);
    if (where.linkBase)
        set->setLinkBase(text);
    else if (kindOf(property) == ValueKind::Text)
        set->setText(*where.section, where.pid, text);
    else
        set->setValue(*where.section, where.pid, fileTimeValue(fileTimeOfText(property, text)));
    return true;
}

void CompoundDocument::saveAs(const std::string& targetPath, const SaveOptions& options) const
{
    // Named members rather than a structured binding: the lambda below captures them.
    const Changes all = changes();
    const std::optional<PropertySet>& summary = all.summary;
    const std::optional<PropertySet>& document = all.document;
    const bool summaryChanged = all.summaryChanged;
    const bool documentChanged = all.documentChanged;
    try {
        std::map<std::uint32_t, std::string> replaced;
        std::vector<NewStream> added;
        // Encodes and proves one changed stream, replacing it by id when it exists and adding it
        // under name when it does not.
        auto place = [&](bool changed, const std::optional<PropertySet>& set, std::optional<std::uint32_t> id,
                         const std::u16string& name, bool holdsCustom) {
            if (!changed)
                return;
            // Where another entry holds the stream's name, a second one of that name would be added
            // beside it, and readers would find the first.
            if (!id && file_->findChild(0, name))
                throw EngineError(ErrorKind::Damaged,
                                  "Cannot save \"" + targetPath + "\": the document properties cannot be written, " +
                                      "because the file holds a storage where their stream \"" + printableName(name) +
                                      "\" belongs (the file is damaged or of a kind not supported)");
            std::string bytes = provedStream(*set, holdsCustom, targetPath);
            if (!id)
                added.push_back({name, std::move(bytes)});
            else
                replaced.emplace(*id, std::move(bytes));
        };
        place(summaryChanged, summary, summaryId_, kSummaryName, false);
        place(documentChanged, document, documentId_, kDocumentSummaryName, true);
        // The save is refused only when a stream would be written, breaking signatures is not
        // allowed, and the file holds a signature.
        if ((!replaced.empty() || !added.empty()) && !breakingSignaturesAllowed() && holdsSignature())
            throw signatures::refusal(path_);
        AtomicOutput out(targetPath, path_, options);
        // When nothing changed, the file is copied byte for byte.
        if (replaced.empty() && added.empty())
            file_->copyVerbatim(out);
        else
            writeCopy(*file_, out, replaced, added);
        // Checked after the copy and before the commit, so a source changed since the open fails
        // the save as InputOutput before the target is committed.
        file_->checkUnchanged();
        out.commit();
    } catch (const UnencodableText& e) {
        throw EngineError(ErrorKind::Unsupported, "Cannot save \"" + targetPath + "\": " + e.what());
    } catch (const DamagedPropertySet& e) {
        throw EngineError(ErrorKind::Damaged, "Cannot save \"" + targetPath + "\": " + e.what());
    } catch (const ChangedCompoundFile& e) {
        throw EngineError(ErrorKind::InputOutput, "Cannot save \"" + targetPath + "\": the source \"" + path_ +
                                                      "\" changed after it was opened (" + e.what() + ")");
    } catch (const DamagedCompoundFile& e) {
        throw EngineError(ErrorKind::Damaged, "Cannot save \"" + targetPath + "\": " + e.what());
    } catch (const std::system_error& e) {
        throw EngineError(ErrorKind::InputOutput,
                          "Cannot save \"" + targetPath + "\": reading \"" + path_ + "\" failed (" +
                              e.code().message() + ")",
                          e.code().value());
    }
}

std::unique_ptr<CompoundFile> openCompoundFile(const std::string& path, int fd)
{
    // Builds the error rather than throwing it, so each catch below throws it.
    auto fail = [&](ErrorKind kind, const std::string& reason, int systemError = 0) {
        return EngineError(kind, "Cannot open \"" + path + "\": " + reason, systemError);
    };
    try {
        // A non-negative descriptor is read instead of the path.
        return fd >= 0 ? std::make_unique<CompoundFile>(fd) : std::make_unique<CompoundFile>(path);
    } catch (const NotCompoundFile&) {
        throw fail(ErrorKind::NotADocument, "it is not an office document (no compound-file signature)");
    } catch (const DamagedCompoundFile& e) {
        throw fail(ErrorKind::Damaged, std::string("the file is damaged (") + e.what() + ")");
    } catch (const std::system_error& e) {
        // A missing file, or a path through a non-directory, is NotFound; other system errors are
        // InputOutput.
        if (e.code().value() == ENOENT || e.code().value() == ENOTDIR)
            throw fail(ErrorKind::NotFound, "the file does not exist", e.code().value());
        throw fail(ErrorKind::InputOutput, e.code().message(), e.code().value());
    }
}

} // namespace

std::unique_ptr<Document> openCompoundDocument(const std::string& path)
{
    // -1 means no descriptor, so the path is opened.
    return openCompoundDocument(path, -1, {});
}

std::unique_ptr<Document> openCompoundDocument(const std::string& path, int fd, const OpenOptions& options)
{
    // The encryption streams are looked for before a CompoundDocument is built, so a file holding
    // any of them never reaches its main-stream check.
    std::unique_ptr<CompoundFile> file = openCompoundFile(path, fd);
    // Password-protected packages wrap the real file in these streams: the one place a compound file
    // goes to the encryption layer.
    for (const char* name : {"EncryptionInfo", "EncryptedPackage", "\006DataSpaces"})
        if (file->findChild(0, utf16FromAscii(name)))
            return openEncryptedPackage(path, std::move(file), options);
    return std::make_unique<CompoundDocument>(path, std::move(file));
}

} // namespace quillset::engine
