#pragma once

#include "engine/BuiltinProperty.h"
#include "engine/Document.h"
#include "engine/EngineError.h"
#include "engine/package/XmlPart.h"
#include "engine/package/ZipReader.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Part resolution of an Office Open XML package: the package relationships and content types, the main
// workbook part, and the core, extended and custom properties parts with the values readers find in them.
namespace quillset::engine::package {

// Part names compare without regard to case; some writers use backslashes in entry names.
std::string partKey(std::string_view name);
// A relationship target or reference URI of the package root, percent-decoded, as a part name without
// leading slash; nullopt when it leaves the package.
std::optional<std::string> resolveTarget(std::string_view target);

inline constexpr std::uint64_t kMaxPropertyPart = kMaxPropertyPartBytes;
inline constexpr std::uint64_t kMaxPackagePart = 8u << 20; // content types and relationships
// Nodes and attributes a part may hold, which bounds its parsed tree (some 64 bytes each). A
// property part needs a few dozen; content types and relationships three or four for each entry.
inline constexpr std::size_t kMaxPropertyMarkup = XmlPart::kMaxPropertyMarkup;
inline constexpr std::size_t kMaxPackageMarkup = 500'000;

enum PartKind { Core = 0, Extended = 1, Custom = 2 };
inline constexpr PartKind kPartKinds[] = {Core, Extended, Custom};

// What the package's main part makes it.
enum class PackageKind { Workbook, Document, Presentation };

// Where a property lives in its part.
struct Slot {
    PartKind part;
    std::string_view namespaceUri; // empty: the extended part's own namespace
    std::string_view name;
    std::string_view prefix;
};
// nullopt for a property packages have no place for.
std::optional<Slot> slotOf(BuiltinProperty property);
bool isIn(BuiltinProperty property, PartKind kind);
const char* partTitle(PartKind kind);

// By property (kEveryProperty's order): instants and durations as the engine shows them (ValueText.h)
// where the part holds one it can read, otherwise the text as it is.
using Values = std::array<std::string, kEveryProperty.size()>;
// Whether the part has an element for the property, empty or not.
using Present = std::array<bool, kEveryProperty.size()>;

// The text a part holds for a value set in the engine's form: an instant in UTC, a duration as whole
// minutes (TotalTime). nullopt for a duration the part cannot hold, with the reason in `why`.
std::optional<std::string> storedText(BuiltinProperty property, const std::string& value, std::string* why = nullptr);
// The value set in the engine's form for a text a part holds, or the text itself where it is not one.
std::string shownText(BuiltinProperty property, const std::string& stored);
// The namespaces of a date's type attribute.
inline constexpr std::string_view kDctermsNs = "http://purl.org/dc/terms/";
inline constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

struct PropertyPart {
    bool related = false; // a package relationship names it
    bool adopted = false; // an existing part that no relationship names
    std::string name{};   // entry name, existing or to be created
    int entry = -1;       // index of its zip entry, -1 when missing
    std::string bytes{};
    Values values{}; // what readers find in it now (nothing, for an adopted part)
    Present present{};
    std::vector<CustomProperty> custom{}; // the same for a custom properties part
    // The tree the open parsed bytes into (the first part of a built-in kind only), for the first save
    // to edit instead of parsing the bytes again; that save takes it, later ones parse anew.
    mutable std::unique_ptr<XmlPart> tree{};
};

// Parts a save writes that the package does not yet name (by relationship or content type).
using PartList = std::vector<std::pair<PartKind, const PropertyPart*>>;

class PackageParts {
public:
    // Reads and checks the package; throws EngineError "Cannot open ..." naming the file and the reason.
    PackageParts(std::string path, int fd);
    // The same on an archive already opened by openArchive.
    PackageParts(std::string path, std::unique_ptr<zip::Reader> reader);

    // Opens the archive at path (or on fd, which it takes over, when not negative); throws EngineError
    // "Cannot open ..." for an archive that is encrypted, damaged or unreadable.
    static std::unique_ptr<zip::Reader> openArchive(const std::string& path, int fd);

    const std::string& path() const { return path_; }
    const zip::Reader& reader() const { return *reader_; }
    // The content types part as read at open.
    const std::string& contentTypesBytes() const { return contentTypesBytes_; }
    bool strict() const { return strict_; }
    PackageKind kind() const { return kind_; }
    // Every part of a kind the package names, the usual relationship type first; or the one part that
    // is taken up or made when it names none.
    const std::vector<PropertyPart>& parts(PartKind kind) const { return parts_[kind]; }
    // The values readers find: those of the first part of each kind that could be read.
    const Values& current() const { return current_; }
    // The custom properties readers find (those of the first custom part), and why they cannot be read
    // ("" when they can): a custom part that cannot be read does not keep the workbook from opening.
    const std::vector<CustomProperty>& currentCustom() const { return currentCustom_; }
    const std::string& customError() const { return customError_; }

    // The values of a property part; false when its root element is not one of its kind.
    static bool readValues(PartKind kind, const XmlPart& xml, Values& values, Present* present = nullptr);
    // The properties of a custom properties part, in its order; false when its root is not one.
    static bool readCustom(const XmlPart& xml, std::vector<CustomProperty>& properties);
    // The namespace of a custom properties part, and that of the values in one.
    static std::string_view customNamespace(bool strict);
    static std::string_view valueNamespace(const XmlPart& custom);
    // A typed value for a value element of that local name (vt:i4, vt:bool...): value, as the engine reads
    // its type, becomes the element's lexical form; gives why the element cannot hold it ("" when it can).
    static std::string storedForm(std::string_view local, std::string_view type, std::string& value);

    // Adds to `replaced` (entry index to new data) the package relationships naming `unrelated` and
    // the content types covering `missing`, each checked by reading it back as an open would. Throws
    // EngineError "Cannot save "<targetPath>" ..." when either would not be read back as meant.
    void registerParts(const PartList& unrelated, const PartList& missing, const std::string& targetPath,
                       std::map<int, std::string>& replaced) const;

private:
    [[noreturn]] void refuse(ErrorKind kind, const std::string& reason, int systemError = 0) const;

    void readParts();
    void indexEntries();
    void readPackageParts();
    void checkMainPart(const XmlPart& contentTypes);
    void readPropertyParts(PartKind kind, const XmlPart& contentTypes);
    void readCustomParts();
    std::vector<int> entriesNamed(std::string_view name) const;
    int entryNamed(std::string_view name) const;
    std::string readPart(int entry, std::uint64_t limit, const std::string& what) const;
    XmlPart parsed(const std::string& name, const std::string& bytes, std::size_t maxMarkup,
                   const std::string& what) const;
    struct NamedPart {
        int rank; // the relationship type's place in its list: Office's spelling first
        std::string name;
    };
    using NamedParts = std::array<std::vector<NamedPart>, 3>;
    void readRelationships();
    void nameParts(NamedParts& named);
    std::string contentTypeOf(const XmlPart& contentTypes, std::string_view partName) const;
    bool nameTaken(std::string_view name) const;
    bool namedPart(std::string_view name) const;
    std::string freshName(std::string_view wanted) const;
    void adoptOrphan(PartKind kind, const XmlPart& contentTypes);

    std::string withRelationships(const PartList& unrelated, const std::string& targetPath) const;
    void checkRelationships(const std::string& bytes, const PartList& unrelated, const std::string& targetPath) const;
    std::optional<std::string> withContentTypes(const PartList& missing, const std::string& targetPath) const;
    void checkContentTypes(const std::string& bytes, const PartList& missing, const std::string& targetPath) const;

    std::string path_;
    std::unique_ptr<zip::Reader> reader_;
    // Each entry's index by the hash of its part name's key, sorted: a sixteenth of the memory of a
    // map of the names, which counts with 200,000 entries.
    std::vector<std::pair<std::size_t, int>> byKey_;
    int contentTypesEntry_ = -1;
    int relationshipsEntry_ = -1;
    std::string contentTypesBytes_;
    std::string relationshipsBytes_;
    std::optional<std::string> mainPart_;
    std::array<std::vector<PropertyPart>, 3> parts_;
    bool strict_ = false;
    PackageKind kind_ = PackageKind::Workbook;
    Values current_;
    std::vector<CustomProperty> currentCustom_;
    std::string customError_;
};

} // namespace quillset::engine::package
