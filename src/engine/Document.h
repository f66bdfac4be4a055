#pragma once

#include "engine/BuiltinProperty.h"
#include "engine/EngineError.h"
#include "engine/Password.h"
#include "engine/PropertyKey.h"
#include "engine/SaveOptions.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillset::engine {

// The most bytes a property part may have (the core, extended and custom parts of a package, an
// OpenDocument's meta.xml), and so more than any one value can take: 4 MiB.
inline constexpr std::size_t kMaxPropertyPartBytes = std::size_t(4) << 20;

// One custom (user-defined) property as a file holds it. type names the stored type in the project's
// own words: "text", "integer", "number", "boolean", "date", or "other" for anything else; value is
// its text (a date as ISO 8601, a boolean as "true"/"false").
struct CustomProperty {
    std::string name;
    std::string type;
    std::string value;

    bool operator==(const CustomProperty&) const = default;
};

// One workbook file opened by a format reader: its current built-in properties, the changes made to
// them, and a save that writes a copy in which only the changed properties differ.
class Document {
public:
    virtual ~Document() = default;

    // Whether the file's format has a place for the property. One without is read as "" and refuses to
    // be set (EngineError, Unsupported, saying so).
    virtual bool holds(BuiltinProperty property) const = 0;
    virtual std::string property(BuiltinProperty property) const = 0; // UTF-8, "" when absent
    // An instant or a duration (kindOf) is given as ISO 8601 text (ValueText.h); "" empties the property.
    virtual void setProperty(BuiltinProperty property, const std::string& utf8Text) = 0;
    // Removes the property from the file where the format allows that, otherwise empties it.
    virtual void unsetProperty(BuiltinProperty property) = 0;

    // What the file is, for people: "Office Open XML workbook", "Office Open XML document", "compound Word
    // document", "OpenDocument text"...
    virtual std::string formatName() const = 0;

    // Custom properties in the file's order, with the changes made so far.
    virtual std::vector<CustomProperty> customProperties() const = 0;
    // Sets a text custom property: replaced where the name exists (matched without regard to ASCII
    // case, the stored name kept), otherwise added last. Throws EngineError for an empty name.
    virtual void setCustomProperty(const std::string& name, const std::string& utf8Text) = 0;
    // Sets a custom property keeping the type it is listed with (the first of the name): the text is read as
    // that type (a boolean from true/TRUE/True/1 or false/FALSE/False/0, an integer or a number by value, a
    // date as ISO 8601) and stored in the file's own form of it, within its range. A text that does not
    // read as the type, or that the stored type cannot hold, is refused (EngineError, Unsupported) with the
    // reason. A name not listed, or listed as text, is set as setCustomProperty sets it.
    virtual void setCustomValue(const std::string& name, const std::string& utf8Text) = 0;
    // Removes the custom property of that name, if any.
    virtual void removeCustomProperty(const std::string& name) = 0;

    // The same by key, in terms of the calls above. value: a built-in property's text ("" when absent,
    // nullopt where the format has no place for it),
    // or the value of the first custom property of the name, nullopt when the file lists none. remove:
    // a built-in property is unset, every custom property of the name dropped.
    std::optional<std::string> value(const PropertyKey& key) const;
    void set(const PropertyKey& key, const std::string& utf8Text);
    void remove(const PropertyKey& key);

    // Writes atomically (AtomicOutput); target may be the source file itself. Throws EngineError.
    virtual void saveAs(const std::string& targetPath, const SaveOptions& options = {}) const = 0;

    // Whether a save of the changes made so far would change what a digital signature of the file covers.
    // Throws as a save would where the changes cannot be worked out.
    virtual bool changesSignedContent() const = 0;
    // A save that would change what a digital signature of the file covers is refused (ErrorKind::Signed),
    // and nothing is written, unless this allows it.
    void allowBreakingSignatures(bool allow) { breakSignatures_ = allow; }
    bool breakingSignaturesAllowed() const { return breakSignatures_; }

private:
    bool breakSignatures_ = false;
};

// Opens any supported workbook, document or presentation by its content (not its extension: see the
// engine's README); throws EngineError whose kind says why (NotFound, NotADocument, Encrypted, Damaged,
// Unsupported, InputOutput) and whose description names the file and the reason.
std::unique_ptr<Document> openDocument(const std::string& path);
// The same, trying options.passwords in turn on a password-protected file: one that none of them opens
// fails (ErrorKind::Encrypted) with "password-protected: none of the given passwords opens it".
std::unique_ptr<Document> openDocument(const std::string& path, const OpenOptions& options);

// The refusal a save of sourcePath gives when it would invalidate a digital signature (ErrorKind::Signed),
// for a caller that stops short of the save (a dry run).
EngineError signatureRefusal(const std::string& sourcePath);

} // namespace quillset::engine
