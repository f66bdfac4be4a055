#pragma once

#include "engine/BuiltinProperty.h"
#include "engine/Document.h"
#include "engine/common/CustomEdits.h"
#include "engine/common/PendingEdits.h"
#include "engine/package/XmlPart.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The metadata part (meta.xml) of an OpenDocument package: the eight properties where a conversion from
// Office Open XML puts them, and the user-defined fields that are custom properties.
namespace quillset::engine::opendocument {

inline constexpr std::string_view kOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
inline constexpr std::string_view kMetaNs = "urn:oasis:names:tc:opendocument:xmlns:meta:1.0";
inline constexpr std::string_view kDcNs = "http://purl.org/dc/elements/1.1/";

inline constexpr std::string_view kXlinkNs = "http://www.w3.org/1999/xlink";

// The user-defined fields that hold built-in properties, by the names a conversion from Office Open XML
// gives them; "Category" is read when the other category name is absent.
inline constexpr std::string_view kManagerField = "Manager";
inline constexpr std::string_view kCompanyField = "Company";
inline constexpr std::string_view kCategoryField = "OOXMLCorePropertyCategory";
inline constexpr std::string_view kPlainCategoryField = "Category";
inline constexpr std::string_view kHyperlinkBaseField = "HyperlinkBase";
inline constexpr std::string_view kContentStatusField = "OOXMLCorePropertyContentStatus";
inline constexpr std::string_view kContentTypeField = "OOXMLCorePropertyContentType";
inline constexpr std::string_view kIdentifierField = "OOXMLCorePropertyIdentifier";
inline constexpr std::string_view kVersionField = "OOXMLCorePropertyVersion";

// By property (kEveryProperty's order).
using Values = std::array<std::string, kEveryProperty.size()>;
// A value to write, or nullopt to remove the property's element or field.
using BuiltinChanges = std::array<std::optional<std::optional<std::string>>, kEveryProperty.size()>;

// What readers find in a metadata part.
struct MetaValues {
    Values builtin{};
    std::array<bool, kEveryProperty.size()> present{}; // an element or field for the property is there
    std::vector<CustomProperty> custom;
};

// A new, empty metadata part for a package of this version ("" when the package names none).
std::string newMetaPart(const std::string& version);

// Reads the values of a parsed metadata part; false when its root is not office:document-meta.
bool readMeta(const XmlPart& xml, MetaValues& values);

// Applies the changes to a parsed metadata part (whose root readMeta accepted): each property set gets its
// text, one unset loses its element or field. Throws EngineError for text that is not UTF-8.
void editMeta(XmlPart& xml, const BuiltinChanges& builtin, const std::vector<CustomEdit>& custom);

// Whether a user-defined field of this name holds a built-in property rather than a custom one.
bool isReservedField(std::string_view name);

// What the metadata part refuses at set: a custom name of a reserved field, a text holding a literal
// escape of a character XML cannot hold (it would read back as that character), and a Revision that is
// not a whole number (editing cycles are counted).
FormatRules editRules();

} // namespace quillset::engine::opendocument
