#pragma once

#include "engine/common/CustomEdits.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillset::engine::compound {

using FormatId = std::array<unsigned char, 16>;

extern const FormatId kSummaryInformationId;         // F29F85E0-4FF9-1068-AB91-08002B27B3D9
extern const FormatId kDocumentSummaryInformationId; // D5CDD502-2E9C-101B-9397-08002B2CF9AE
extern const FormatId kUserDefinedPropertiesId;      // D5CDD505-2E9C-101B-9397-08002B2CF9AE

// A property-set stream that cannot be parsed; what() says why.
class DamagedPropertySet : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text the chosen encoding cannot carry (for instance bytes that are not UTF-8).
class UnencodableText : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One property-set stream (SummaryInformation or DocumentSummaryInformation). Sections keep their order,
// and a section whose texts do not change is written back byte for byte; a changed one is rebuilt with
// every other property's value bytes kept, offsets and padding recomputed.
class PropertySet {
public:
    static PropertySet parse(std::string_view bytes); // throws DamagedPropertySet
    // A new stream with one empty section of the given format.
    static PropertySet create(const FormatId& section);

    // The text of a property in the section of that format, UTF-8; nullopt when absent or not text.
    std::optional<std::string> text(const FormatId& section, std::uint32_t pid) const;
    std::optional<std::uint16_t> codePage(const FormatId& section) const;
    bool hasSection(const FormatId& section) const;

    // A property's value as stored (type, padding, data), whatever its type; nullopt when absent. Edits
    // not yet encoded do not show.
    std::optional<std::string> storedValue(const FormatId& section, std::uint32_t pid) const;

    // Sets a text (VT_LPSTR in the section's code page, or the whole section moved to Unicode when the
    // code page cannot hold it); a missing section is added as the first. Applied by encode().
    void setText(const FormatId& section, std::uint32_t pid, std::string utf8);
    // Sets a value given whole (type, padding, data, padded to four bytes), or removes the property.
    void setValue(const FormatId& section, std::uint32_t pid, std::string value);
    void remove(const FormatId& section, std::uint32_t pid);

    // The hyperlink base: the user-defined section's reserved _PID_LINKBASE, a VT_BLOB holding a
    // terminated UTF-16 string. nullopt when absent (or its dictionary cannot be read).
    std::optional<std::string> linkBase() const;
    // Sets it (nullopt: removes it and its name) for encode(); the section is added when missing.
    void setLinkBase(std::optional<std::string> utf8);

    // The user-defined section's properties named in its dictionary, in the section's order (the
    // reserved _PID_LINKBASE left out: it is the hyperlink base); empty when there is no such section. Throws
    // DamagedPropertySet for a dictionary that cannot be read.
    std::vector<CustomProperty> userDefined() const;
    // Custom-property changes for encode(): texts as VT_LPSTR in the section's code page (VT_LPWSTR
    // where it cannot hold them or is Unicode), names added to the dictionary with fresh ids (the section
    // moved to Unicode when a name does not fit its code page); the section is added when missing.
    // A set keeping its type (CustomEdit::type) writes the value in the stored VARIANT type.
    void editUserDefined(std::vector<CustomEdit> edits);
    // For a typed set of the first listed property of the name: value, as the engine reads its type,
    // becomes what the stored type gives back; gives why that type cannot hold it ("" when it can).
    std::string userTypedForm(std::string_view name, std::string& value) const;

    std::string encode() const; // throws UnencodableText, DamagedPropertySet

private:
    struct Property {
        std::uint32_t pid;
        std::string value; // type, padding, data and trailing padding as found
    };
    struct Section {
        FormatId id{};
        std::string raw; // the section as found, written back when nothing in it changes
        std::vector<Property> properties;
        std::map<std::uint32_t, std::string> pending; // texts
        std::map<std::uint32_t, std::string> values;  // whole values
        std::set<std::uint32_t> removed;
        bool changed() const { return !pending.empty() || !values.empty() || !removed.empty(); }
    };

    const Section* find(const FormatId& id) const;
    Section& edited(const FormatId& id);
    static Section emptySection(const FormatId& id, std::uint16_t codePage = 1252);
    static std::string buildSection(const Section& section);
    std::string buildUserSection(const Section& section) const;
    static std::vector<std::pair<std::uint32_t, std::string>> valuesOf(const Section& section);
    // The user-defined section's named values (name, value as found), in order, and its code page.
    std::vector<std::pair<std::string, std::string>> userValues(std::uint16_t& codePage) const;

    std::vector<CustomEdit> userEdits_;
    std::optional<std::optional<std::string>> linkBase_; // set: the text, or nullopt to remove
    bool editsUserSection() const { return !userEdits_.empty() || linkBase_; }

    std::string header_; // byte order, version, system identifier, CLSID
    std::vector<Section> sections_;
};

} // namespace quillset::engine::compound
