// One contract for every format the engine writes: the same table of cases run over a small file of each
// kind. Built-in properties set to awkward texts, instants and durations, unset, and refused where the
// format has no place for them, custom properties set, replaced, removed and typed,
// non-UTF-8 text refused at the set with one kind and one message, and saves beside the source, onto it
// and of the copy again, each read back by a fresh open with every other value as it was. Where a format
// cannot hold a value exactly, its row names the rule it follows, and the cases expect that rule.
#include "engine/BuiltinProperty.h"
#include "engine/Document.h"
#include "engine/EngineError.h"
#include "engine/ValueText.h"
#include "support/DocumentFixtures.h"
#include "support/Files.h"
#include "support/TestPackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace quillset::engine {
namespace {

using test::engineErrorOf;
using test::readFile;
using test::TemporaryFolder;
using test::writeFile;

struct Limit;

struct Format {
    const char* kind;      // the fixture's kind (support/DocumentFixtures.h)
    const char* extension; // the file's name
    const char* formatName;
    std::vector<Limit> limits;
    std::vector<BuiltinProperty> noPlace; // the properties the format has no place for
};

// ---- What a file gives back, and the rules that say what it should give back.

struct Values {
    std::array<std::string, kEveryProperty.size()> builtin;
    std::vector<CustomProperty> custom;
};

Values valuesOf(const Document& file)
{
    Values values;
    for (BuiltinProperty property : kEveryProperty)
        values.builtin[std::size_t(property)] = file.property(property);
    values.custom = file.customProperties();
    return values;
}

// A text short enough for a failure message: control characters and bytes above ASCII as escapes.
std::string shown(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size() && out.size() < 60; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(c));
            out += hex;
        }
    }
    return "\"" + out + (out.size() >= 60 ? "...\"" : "\"") + " (" + std::to_string(text.size()) + " bytes)";
}

// "" when they agree, else one line for each value that differs.
std::string differences(const Values& expected, const Values& actual)
{
    std::string out;
    for (BuiltinProperty property : kEveryProperty) {
        const std::string& want = expected.builtin[std::size_t(property)];
        const std::string& got = actual.builtin[std::size_t(property)];
        if (want != got)
            out += std::string(nameOf(property)) + ": expected " + shown(want) + ", got " + shown(got) + "\n";
    }
    auto listed = [](const std::vector<CustomProperty>& list) {
        std::string text;
        for (const CustomProperty& p : list)
            text += "  " + shown(p.name) + " " + p.type + " " + shown(p.value) + "\n";
        return text;
    };
    if (expected.custom != actual.custom)
        out += "custom properties: expected\n" + listed(expected.custom) + "got\n" + listed(actual.custom);
    return out;
}

bool sameName(const std::string& a, const std::string& b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// ---- The cases.

enum class Action { SetBuiltin, UnsetBuiltin, SetCustom, RemoveCustom, SetTyped };

// What a set keeping the stored type gives, by the type the file lists the property with ("date", or
// "date OpenDocument" for one format family alone): the value read back, or why it is refused ("!reason").
using TypedOutcomes = std::vector<std::pair<std::string, std::string>>;

struct Edit {
    Action action;
    BuiltinProperty property = BuiltinProperty::Title;
    std::string name{};
    std::string text{};
    // What the property reads as once set, where that is not the text itself: an instant or a duration in
    // the engine's one form.
    const char* shown = nullptr;
    // Refused at the set: "Kind: description" with the file's path as <file>. The file is then unchanged.
    std::string refusal{};
    const char* rule = ""; // the format's limit that refuses it, if one does
    TypedOutcomes typed{}; // SetTyped
};

// The rules of the engine's README, one edit after another: a custom set replaces the first property of
// the name (any ASCII case, its stored name kept, made text) and drops later ones, or appends one.
void apply(Values& values, const Edit& edit)
{
    if (!edit.refusal.empty())
        return;
    if (edit.action == Action::SetBuiltin || edit.action == Action::UnsetBuiltin) {
        values.builtin[std::size_t(edit.property)] = edit.action == Action::UnsetBuiltin ? ""
                                                     : edit.shown                        ? edit.shown
                                                                                         : edit.text;
        return;
    }
    bool found = false;
    auto& list = values.custom;
    const bool set = edit.action == Action::SetCustom || edit.action == Action::SetTyped;
    for (auto it = list.begin(); it != list.end();) {
        if (!sameName(it->name, edit.name)) {
            ++it;
        } else if (set && !found) {
            *it = it->type == "text" || edit.action != Action::SetTyped ? CustomProperty{it->name, "text", edit.text}
                                                                        : CustomProperty{it->name, it->type, edit.text};
            found = true;
            ++it;
        } else {
            it = list.erase(it);
        }
    }
    if (set && !found)
        list.push_back({edit.name, "text", edit.text});
}

// How the edits are saved and read again.
enum class Route {
    Beside,  // a copy beside the source, which stays as it was
    InPlace, // onto the source itself
    Again,   // the copy saved once more from the same opened file, then opened, changed and saved onto itself
    Same,    // edits that leave every value as it was: the copy is the source byte for byte
};

struct Case {
    std::string name;
    std::vector<Edit> edits;
    Route route = Route::Beside;
    bool bare = false; // a file without any property storage
};

struct Text {
    const char* name;
    std::string text;
};

const std::vector<Text>& awkwardTexts()
{
    static const std::vector<Text> texts{
        {"NonAscii", "Gr\xC3\xBC\xC3\x9F"
                     "e aus K\xC3\xB6ln, \xE6\x9D\xB1\xE4\xBA\xAC, \xCE\xA9"},
        {"Astral", "smile \xF0\x9F\x98\x80 and \xF0\x9D\x84\x9E"},
        {"ControlCharacters", std::string("a\x01"
                                          "b\x08"
                                          "c\x0B"
                                          "d\x0C"
                                          "e\x1B"
                                          "f\x1F"
                                          "g\x7F"
                                          "h")},
        {"Nul", std::string("before\0after", 12)},
        {"NonCharacters", "\xEF\xBF\xBE and \xEF\xBF\xBF"},
        {"LiteralEscapeOfAControlCharacter", "_x0001_ and _x001F_"},
        {"Tab", "before\tafter\t"},
        {"CrLf", "line one\r\nline two\r\n"},
        {"LoneCrAndLf", "one\rtwo\nthree"},
        {"Markup", "& < > \" ' &amp; <b>x</b> ]]>"},
        {"LiteralEscape", "_x0041_ and _x005F_ and _x000D_"},
        {"SurroundingSpaces", "  padded  "},
        {"Long", // 70,000 characters: letters, one of two bytes and one of four
         [] {
             std::string text;
             for (int i = 0; i < 70000; ++i)
                 text += i % 28 == 26   ? "\xC3\xA9"
                         : i % 28 == 27 ? "\xF0\x9F\x98\x80"
                                        : std::string(1, char('a' + i % 28));
             return text;
         }()},
        {"Empty", ""},
    };
    return texts;
}

// Bytes that are not UTF-8: a stray continuation byte, an encoded surrogate, a cut sequence, an overlong one.
const std::string kNotUtf8[] = {"bad \xFF byte", "half \xED\xA0\x80 pair", "cut \xE2\x82", "long \xC0\xAF"};

std::string refusedBuiltin(BuiltinProperty property, const std::string& reason = "the text is not valid UTF-8",
                           const char* verb = "set")
{
    return test::engineFailure(ErrorKind::Unsupported, "Cannot " + std::string(verb) + " " +
                                                           std::string(nameOf(property)) + " of \"<file>\": " + reason);
}

std::string refusedCustom(const std::string& name, const std::string& reason, const char* verb = "set")
{
    return test::engineFailure(ErrorKind::Unsupported, "Cannot " + std::string(verb) + " the custom property \"" +
                                                           name + "\" of \"<file>\": " + reason);
}

// A value a format cannot hold, and the rule it documents for it: the refusal of such an edit at the set
// ("Kind: description", as Edit::refusal), "" for an edit it takes.
struct Limit {
    const char* rule;
    std::function<std::string(const Edit&)> refusal;
};

// OpenDocument writes a character XML 1.0 cannot hold as _xHHHH_ and reads only such escapes back, so a
// text holding one literally would read back as another: it is refused (the engine's README).
std::string literalEscapeIn(const std::string& text)
{
    auto escaped = [](long value) {
        return (value < 0x20 && value != 0x9 && value != 0xA && value != 0xD) || value == 0xFFFE || value == 0xFFFF;
    };
    for (std::size_t at = text.find("_x"); at != std::string::npos; at = text.find("_x", at + 1)) {
        if (at + 7 > text.size() || text[at + 6] != '_')
            continue;
        const std::string digits = text.substr(at + 2, 4);
        if (digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos &&
            escaped(std::stol(digits, nullptr, 16)))
            return "the text holds \"" + text.substr(at, 7) +
                   "\", which this format would read back as the "
                   "character it names";
    }
    return "";
}

std::string literalEscapeRefusal(const Edit& edit)
{
    if (edit.action == Action::UnsetBuiltin)
        return "";
    if (edit.action == Action::SetBuiltin) {
        std::string reason = literalEscapeIn(edit.text);
        return reason.empty() ? "" : refusedBuiltin(edit.property, reason);
    }
    if (edit.action == Action::RemoveCustom)
        return "";
    std::string reason = literalEscapeIn(edit.name);
    if (reason.empty())
        reason = literalEscapeIn(edit.text);
    return reason.empty() ? "" : refusedCustom(edit.name, reason);
}

// OpenDocument keeps Manager, Company, Category, HyperlinkBase, ContentStatus, ContentType, Identifier and
// Version in user-defined fields (Category under OOXMLCorePropertyCategory or Category, the last four with
// the same prefix), so those names are refused as custom names; a removal of one does nothing.
const char* const kReservedFields[] = {"Manager",
                                       "Company",
                                       "Category",
                                       "OOXMLCorePropertyCategory",
                                       "HyperlinkBase",
                                       "OOXMLCorePropertyContentStatus",
                                       "OOXMLCorePropertyContentType",
                                       "OOXMLCorePropertyIdentifier",
                                       "OOXMLCorePropertyVersion"};

std::string reservedNameRefusal(const Edit& edit)
{
    if (edit.action != Action::SetCustom)
        return "";
    for (const char* reserved : kReservedFields)
        if (sameName(edit.name, reserved))
            return refusedCustom(edit.name, "the name holds a built-in property in this format");
    return "";
}

// OpenDocument counts revisions as editing cycles, a whole number.
std::string revisionRefusal(const Edit& edit)
{
    bool whole = edit.text.find_first_not_of("0123456789") == std::string::npos;
    return edit.action == Action::SetBuiltin && edit.property == BuiltinProperty::Revision && !whole
               ? refusedBuiltin(edit.property, "the format counts revisions as a whole number (editing cycles)")
               : "";
}

// A package keeps the editing time as whole minutes (TotalTime).
std::string minutesRefusal(const Edit& edit)
{
    if (edit.action != Action::SetBuiltin || edit.property != BuiltinProperty::TotalEditingTime)
        return "";
    std::optional<Ticks> duration = durationOfText(edit.text);
    return duration && *duration % (60 * kTicksPerSecond)
               ? refusedBuiltin(edit.property, "the format counts the editing time in whole minutes")
               : "";
}

const std::vector<Limit> kOpenDocumentLimits{
    {"a literal _xHHHH_ of a character XML cannot hold is refused", literalEscapeRefusal},
    {"the names of the user-defined fields that hold built-in properties are refused as custom names",
     reservedNameRefusal},
    {"Revision is a whole number of editing cycles", revisionRefusal},
};
const std::vector<Limit> kPackageLimits{{"the editing time is kept in whole minutes", minutesRefusal}};

// Packages have no place for the printer's name; compound files none for an identifier either (their
// property sets as the compound reader keeps them).
const std::vector<BuiltinProperty> kPackageNoPlace{BuiltinProperty::PrintedBy};
const std::vector<BuiltinProperty> kCompoundNoPlace{BuiltinProperty::Identifier, BuiltinProperty::PrintedBy};

const std::vector<Format>& formats()
{
    static const std::vector<Format> table{
        {"xlsx", "xlsx", "Office Open XML workbook", kPackageLimits, kPackageNoPlace},
        {"xlsm", "xlsm", "Office Open XML workbook", kPackageLimits, kPackageNoPlace},
        {"xltx", "xltx", "Office Open XML workbook", kPackageLimits, kPackageNoPlace},
        {"xlsb", "xlsb", "Office Open XML workbook", kPackageLimits, kPackageNoPlace},
        {"docx", "docx", "Office Open XML document", kPackageLimits, kPackageNoPlace},
        {"docm", "docm", "Office Open XML document", kPackageLimits, kPackageNoPlace},
        {"dotx", "dotx", "Office Open XML document", kPackageLimits, kPackageNoPlace},
        {"pptx", "pptx", "Office Open XML presentation", kPackageLimits, kPackageNoPlace},
        {"ppsx", "ppsx", "Office Open XML presentation", kPackageLimits, kPackageNoPlace},
        {"potx", "potx", "Office Open XML presentation", kPackageLimits, kPackageNoPlace},
        {"xls", "xls", "compound workbook (BIFF8)", {}, kCompoundNoPlace},
        {"xls5", "xls", "compound workbook (BIFF5)", {}, kCompoundNoPlace},
        {"doc", "doc", "compound Word document", {}, kCompoundNoPlace},
        {"ppt", "ppt", "compound PowerPoint presentation", {}, kCompoundNoPlace},
        {"odt", "odt", "OpenDocument text", kOpenDocumentLimits, {}},
        {"ods", "ods", "OpenDocument spreadsheet", kOpenDocumentLimits, {}},
        {"odp", "odp", "OpenDocument presentation", kOpenDocumentLimits, {}},
        {"ott", "ott", "OpenDocument text template", kOpenDocumentLimits, {}},
        {"ots", "ots", "OpenDocument spreadsheet template", kOpenDocumentLimits, {}},
        {"otp", "otp", "OpenDocument presentation template", kOpenDocumentLimits, {}},
    };
    return table;
}

// The edit as the format must take it: refused where the format has no place for the property (before any
// other check), or where one of its limits refuses it.
Edit withinLimits(Edit edit, const Format& format)
{
    const bool builtin = edit.action == Action::SetBuiltin || edit.action == Action::UnsetBuiltin;
    if (builtin && std::ranges::find(format.noPlace, edit.property) != format.noPlace.end()) {
        edit.refusal = refusedBuiltin(edit.property, "this format has no place for it",
                                      edit.action == Action::SetBuiltin ? "set" : "remove");
        edit.rule = "the format has no place for the property";
        return edit;
    }
    for (const Limit& limit : format.limits) {
        if (!edit.refusal.empty())
            break;
        edit.refusal = limit.refusal(edit);
        if (!edit.refusal.empty())
            edit.rule = limit.rule;
    }
    return edit;
}

void addTextCases(std::vector<Case>& cases)
{
    for (const Text& text : awkwardTexts()) {
        for (BuiltinProperty property : kEveryProperty) {
            if (kindOf(property) != ValueKind::Text)
                continue;
            cases.push_back({std::string(nameOf(property)) + text.name,
                             {{.action = Action::SetBuiltin, .property = property, .text = text.text}}});
        }
        cases.push_back({std::string("CustomValue") + text.name,
                         {{.action = Action::SetCustom, .name = "Fresh", .text = text.text}}});
    }
    const std::vector<Text> names{
        {"Awkward", "Gr\xC3\xB6\xC3\x9F"
                    "e & <x> \"q\" 'a' \xF0\x9F\x98\x80 _x0041_"},
        {"ControlCharacters", "tab\there, line\r\nand \x01 \x1F"},
        {"LiteralEscapeOfAControlCharacter", "name _x0001_"},
        {"Long", std::string(300, 'n')},
        {"SurroundingSpaces", "  spaced  "},
    };
    for (const Text& name : names)
        cases.push_back(
            {std::string("CustomName") + name.name, {{.action = Action::SetCustom, .name = name.text, .text = "v"}}});
}

void addCustomCases(std::vector<Case>& cases)
{
    cases.push_back({"CustomReplacedKeepsStoredName", {{.action = Action::SetCustom, .name = "NOTE", .text = "new"}}});
    cases.push_back(
        {"CustomTypedReplacedBecomesText", {{.action = Action::SetCustom, .name = "count", .text = "eight"}}});
    cases.push_back({"CustomRemoved", {{.action = Action::RemoveCustom, .name = "dOnE"}}});
    cases.push_back({"CustomRemovedAbsent", {{.action = Action::RemoveCustom, .name = "Nothing"}}});
    cases.push_back({"CustomNamedAsABuiltinField",
                     {{.action = Action::SetCustom, .name = "company", .text = "v"},
                      {.action = Action::SetCustom, .name = "OOXMLCorePropertyCategory", .text = "w"},
                      {.action = Action::RemoveCustom, .name = "Manager"}}});
    cases.push_back({"CustomAddedRemovedAndSetAgain",
                     {{.action = Action::SetCustom, .name = "Fresh", .text = "one"},
                      {.action = Action::RemoveCustom, .name = "FRESH"},
                      {.action = Action::SetCustom, .name = "fresh", .text = "two"},
                      {.action = Action::SetCustom, .name = "Due", .text = "later"}}});
}

// Sets that keep the stored type: Count is an integer (a float in OpenDocument), Done a boolean, Due a date.
void addTypedCases(std::vector<Case>& cases)
{
    auto typed = [](const char* name, const char* text, TypedOutcomes outcomes) {
        return Edit{.action = Action::SetTyped, .name = name, .text = text, .typed = std::move(outcomes)};
    };
    const std::string notWhole = "!\"12.5\" is not a whole number";
    const std::string tooLarge = "!\"3000000000\" does not fit this property's type (whole numbers from "
                                 "-2147483648 to 2147483647)";
    cases.push_back({"TypedValuesKeepTheirTypes",
                     {typed("count", " +0042 ", {{"integer", "42"}, {"number", "42"}}),
                      typed("DONE", "FALSE", {{"boolean", "false"}}),
                      typed("Due", "2024-05-01 09:30+02:00", {{"date", "2024-05-01T07:30:00Z"}}),
                      typed("Note", "still text", {{"text", "still text"}}), typed("Fresh", "1", {{"text", "1"}})},
                     Route::Beside});
    cases.push_back(
        {"TypedValuesSavedInPlaceAndAgain",
         {typed("Count", "-7", {{"integer", "-7"}, {"number", "-7"}}), typed("Done", "1", {{"boolean", "true"}}),
          typed("Due", "1999-12-31", {{"date", "1999-12-31T00:00:00Z"}})},
         Route::Again});
    cases.push_back(
        {"TypedSameValuesGiveAnIdenticalCopy",
         {typed("Count", "7", {{"integer", "7"}, {"number", "7"}}), typed("Done", "True", {{"boolean", "true"}})},
         Route::Same});
    cases.push_back({"TypedNumbers",
                     {typed("Count", "12.5", {{"integer", notWhole}, {"number", "12.5"}}),
                      typed("Count", "1e3", {{"integer", "1000"}, {"number", "1000"}})}});
    cases.push_back({"TypedOutOfRange",
                     {typed("Count", "3000000000", {{"integer", tooLarge}, {"number", "3000000000"}}),
                      typed("Due", "1600-12-31T23:59:59Z",
                            {{"date OpenDocument", "1600-12-31T23:59:59Z"},
                             {"date", "!\"1600-12-31T23:59:59Z\" is before 1601, which this property's type cannot "
                                      "hold"}})}});
    cases.push_back({"TypedTextsRefused",
                     {typed("Count", "many",
                            {{"integer", "!\"many\" is not a whole number"}, {"number", "!\"many\" is not a number"}}),
                      typed("Done", "yes", {{"boolean", "!\"yes\" is not a boolean (true, false, 1 or 0)"}}),
                      typed("Due", "tomorrow",
                            {{"date", "!\"tomorrow\" is not a date and time in ISO 8601 form (2024-05-01T09:30:00Z)"}}),
                      typed("Done", "bad \xFF byte", {{"boolean", "!the text is not valid UTF-8"}})}});
}

void addRefusalCases(std::vector<Case>& cases)
{
    std::vector<Edit> builtin, names, values, removals;
    for (std::size_t i = 0; i < kEveryProperty.size(); ++i) {
        const BuiltinProperty property = kEveryProperty[i];
        builtin.push_back({.action = Action::SetBuiltin,
                           .property = property,
                           .text = kNotUtf8[i % 4],
                           .refusal = refusedBuiltin(property)});
    }
    for (const std::string& bad : kNotUtf8) {
        names.push_back({.action = Action::SetCustom,
                         .name = bad,
                         .text = "v",
                         .refusal = refusedCustom(bad, "the name is not valid UTF-8")});
        values.push_back({.action = Action::SetCustom,
                          .name = "Note",
                          .text = bad,
                          .refusal = refusedCustom("Note", "the text is not valid UTF-8")});
        removals.push_back({.action = Action::RemoveCustom,
                            .name = bad,
                            .refusal = refusedCustom(bad, "the name is not valid UTF-8", "remove")});
    }
    cases.push_back({"NotUtf8BuiltinRefused", builtin});
    cases.push_back({"NotUtf8CustomNameRefused", names});
    cases.push_back({"NotUtf8CustomValueRefused", values});
    cases.push_back({"NotUtf8CustomRemovalRefused", removals});
    const std::string nameless = "a custom property needs a name";
    cases.push_back({"EmptyCustomNameRefused",
                     {{.action = Action::SetCustom, .name = "", .text = "v", .refusal = refusedCustom("", nameless)},
                      {.action = Action::RemoveCustom, .name = "", .refusal = refusedCustom("", nameless, "remove")}}});
}

// A value of the property's kind: a text, a whole number for Revision (which OpenDocument counts), an
// instant or a duration.
std::string sampleOf(BuiltinProperty property)
{
    if (property == BuiltinProperty::Revision)
        return "12";
    switch (kindOf(property)) {
    case ValueKind::Instant: return "2024-05-01T09:30:00Z";
    case ValueKind::Duration: return "PT2H30M";
    case ValueKind::Text: break;
    }
    return std::string(nameOf(property)) + " \xE2\x9C\x93 & \xF0\x9F\x98\x80";
}

std::string notOfKind(BuiltinProperty property, const std::string& text, const char* form)
{
    return refusedBuiltin(property, "\"" + text + "\" is not " + form);
}

// Each property a file records about itself: set (made where absent), emptied and unset; instants and
// durations in other ISO 8601 forms read back in the engine's one form, and texts of neither refused.
void addRecordedPropertyCases(std::vector<Case>& cases)
{
    for (BuiltinProperty property : kEveryProperty) {
        if (std::ranges::find(kBuiltinProperties, property) != kBuiltinProperties.end())
            continue;
        const std::string name(nameOf(property));
        cases.push_back(
            {"Set" + name, {{.action = Action::SetBuiltin, .property = property, .text = sampleOf(property)}}});
        cases.push_back({"Unset" + name,
                         {{.action = Action::SetBuiltin, .property = property, .text = sampleOf(property)},
                          {.action = Action::UnsetBuiltin, .property = property}}});
        cases.push_back({"Emptied" + name, {{.action = Action::SetBuiltin, .property = property, .text = ""}}});
        if (kindOf(property) != ValueKind::Instant)
            continue;
        cases.push_back({name + "InOtherForms",
                         {{.action = Action::SetBuiltin,
                           .property = property,
                           .text = "2024-05-01T11:30:00+02:00",
                           .shown = "2024-05-01T09:30:00Z"},
                          {.action = Action::SetBuiltin,
                           .property = property,
                           .text = "2024-05-01 07:15:30.25",
                           .shown = "2024-05-01T07:15:30.25Z"}}});
        std::vector<Edit> refused;
        for (const char* text : {"yesterday", "2024-13-01T00:00:00Z", "01/05/2024"})
            refused.push_back(
                {.action = Action::SetBuiltin,
                 .property = property,
                 .text = text,
                 .refusal = notOfKind(property, text, "a date and time in ISO 8601 form (2024-05-01T09:30:00Z)")});
        cases.push_back({name + "NotAnInstantRefused", refused});
    }
    const BuiltinProperty time = BuiltinProperty::TotalEditingTime;
    cases.push_back({"TotalEditingTimeInOtherForms",
                     {{.action = Action::SetBuiltin, .property = time, .text = "PT150M", .shown = "PT2H30M"},
                      {.action = Action::SetBuiltin, .property = time, .text = "P1DT1H", .shown = "PT25H"}}});
    cases.push_back(
        {"TotalEditingTimeInSeconds", {{.action = Action::SetBuiltin, .property = time, .text = "PT1M30S"}}});
    std::vector<Edit> refused;
    for (const char* text : {"2 hours", "P1M", "PT"})
        refused.push_back({.action = Action::SetBuiltin,
                           .property = time,
                           .text = text,
                           .refusal = notOfKind(time, text, "a duration in ISO 8601 form (PT2H30M)")});
    cases.push_back({"TotalEditingTimeNotADurationRefused", refused});
    std::vector<Edit> revisions;
    for (const char* text : {"draft 3", "4.0", "1e5", "-3"})
        revisions.push_back({.action = Action::SetBuiltin, .property = BuiltinProperty::Revision, .text = text});
    cases.push_back({"RevisionAsText", revisions});
    // A save that sets something else leaves every date as it was.
    cases.push_back({"TitleAloneKeepsEveryDate", {{.action = Action::SetBuiltin, .text = "New title"}}});
    cases.push_back({"CustomAloneKeepsEveryDate", {{.action = Action::SetCustom, .name = "Fresh", .text = "v"}}});
    std::vector<Edit> unsetAll;
    for (BuiltinProperty property : kEveryProperty)
        unsetAll.push_back({.action = Action::UnsetBuiltin, .property = property});
    cases.push_back({"EveryPropertyUnset", unsetAll});
    cases.push_back({"EveryPropertyUnsetInABareFile", unsetAll, Route::Beside, true});
}

// Every property and some custom ones at once, through each way of saving.
void addRouteCases(std::vector<Case>& cases)
{
    std::vector<Edit> mixed;
    for (BuiltinProperty property : kEveryProperty)
        mixed.push_back({.action = Action::SetBuiltin, .property = property, .text = sampleOf(property)});
    mixed.push_back({.action = Action::SetCustom, .name = "done", .text = "yes"});
    mixed.push_back({.action = Action::RemoveCustom, .name = "COUNT"});
    mixed.push_back({.action = Action::SetCustom, .name = "Fresh \xC3\xA9", .text = "new \xC3\xA9"});
    cases.push_back({"AllSavedBeside", mixed, Route::Beside});
    cases.push_back({"AllSavedInPlace", mixed, Route::InPlace});
    cases.push_back({"AllSavedAgain", mixed, Route::Again});
    cases.push_back({"AllCreatedInABareFile", mixed, Route::Beside, true});
    cases.push_back(
        {"SameValuesGiveAnIdenticalCopy",
         {{.action = Action::SetBuiltin, .property = BuiltinProperty::Title, .text = "Old title"},
          {.action = Action::SetBuiltin, .property = BuiltinProperty::Subject, .text = ""},
          {.action = Action::SetBuiltin, .property = BuiltinProperty::LastPrinted, .text = "2021-05-06T07:08:09Z"},
          {.action = Action::SetCustom, .name = "NOTE", .text = "old note"},
          {.action = Action::RemoveCustom, .name = "Nothing"}},
         Route::Same});
    cases.push_back({"AllCreatedInABareFileInPlace", mixed, Route::InPlace, true});
}

const std::vector<Case>& contractCases()
{
    static const std::vector<Case> cases = [] {
        std::vector<Case> all;
        addTextCases(all);
        addCustomCases(all);
        addTypedCases(all);
        addRefusalCases(all);
        addRecordedPropertyCases(all);
        addRouteCases(all);
        return all;
    }();
    return cases;
}

// Tests are named by format and case; the parameters print the same way.
void PrintTo(const Format& format, std::ostream* out)
{
    *out << format.kind;
}
void PrintTo(const Case& contractCase, std::ostream* out)
{
    *out << contractCase.name;
}

// ---- The runner.

std::string withoutPath(std::string text, const std::string& path)
{
    for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at))
        text.replace(at, path.size(), "<file>");
    return text;
}

// A typed set as the file must take it, by the type it lists the property with now: its value read back,
// or its refusal. OpenDocument keeps dates of any year; the other formats count from 1601.
Edit typedOutcome(Edit edit, const Values& listed, const Format& format)
{
    if (edit.action != Action::SetTyped)
        return edit;
    std::string type = "text";
    for (const CustomProperty& property : listed.custom)
        if (sameName(property.name, edit.name)) {
            type = property.type;
            break;
        }
    const std::string family = std::string(format.formatName).starts_with("OpenDocument") ? " OpenDocument" : "";
    auto outcome = std::ranges::find(edit.typed, type + family, &TypedOutcomes::value_type::first);
    if (outcome == edit.typed.end())
        outcome = std::ranges::find(edit.typed, type, &TypedOutcomes::value_type::first);
    EXPECT_NE(outcome, edit.typed.end()) << "no outcome for " << edit.name << " as " << type;
    if (outcome == edit.typed.end())
        return edit;
    if (outcome->second.starts_with("!"))
        edit.refusal = refusedCustom(edit.name, outcome->second.substr(1));
    else
        edit.text = outcome->second;
    return edit;
}

class Contract : public ::testing::TestWithParam<std::tuple<Format, Case>> {
protected:
    const Format& format() const { return std::get<0>(GetParam()); }
    const Case& contractCase() const { return std::get<1>(GetParam()); }

    // Opens the file, checks what it is, makes the case's edits (checking each refusal) and gives what it
    // must give back after the save: what it listed before, with the edits that were not refused.
    std::unique_ptr<Document> openAndEdit(const std::string& path, Values& expected)
    {
        auto file = openDocument(path);
        EXPECT_EQ(file->formatName(), format().formatName);
        expected = valuesOf(*file);
        for (const Edit& caseEdit : contractCase().edits) {
            const Edit edit = withinLimits(typedOutcome(caseEdit, expected, format()), format());
            std::string error = engineErrorOf([&] {
                if (edit.action == Action::SetBuiltin)
                    file->setProperty(edit.property, edit.text);
                else if (edit.action == Action::UnsetBuiltin)
                    file->unsetProperty(edit.property);
                else if (edit.action == Action::SetCustom)
                    file->setCustomProperty(edit.name, edit.text);
                else if (edit.action == Action::SetTyped)
                    file->setCustomValue(edit.name, edit.text);
                else
                    file->removeCustomProperty(edit.name);
            });
            EXPECT_EQ(withoutPath(error, path), edit.refusal.empty() ? "(no error)" : edit.refusal)
                << "edit of "
                << shown(edit.action == Action::SetBuiltin || edit.action == Action::UnsetBuiltin
                             ? std::string(nameOf(edit.property))
                             : edit.name)
                << " " << edit.rule;
            apply(expected, edit);
        }
        // Before the save the file lists exactly what was set, sets of custom properties as text.
        EXPECT_EQ(differences(expected, valuesOf(*file)), "") << "listed before the save";
        return file;
    }

    Values reopened(const std::string& path) const { return valuesOf(*openDocument(path)); }

    TemporaryFolder folder_;
};

TEST_P(Contract, GivesBackWhatWasSetAndKeepsEverythingElse)
{
    const std::string source = folder_.file(std::string("source.") + format().extension);
    const std::string copy = folder_.file(std::string("copy.") + format().extension);
    writeFile(source, test::minimalDocument(format().kind, !contractCase().bare));
    const std::string sourceBytes = readFile(source);
    Values expected;
    auto file = openAndEdit(source, expected);
    switch (contractCase().route) {
    case Route::Beside:
        file->saveAs(copy);
        EXPECT_EQ(differences(expected, reopened(copy)), "") << "the copy";
        EXPECT_EQ(readFile(source), sourceBytes) << "the source changed";
        break;
    case Route::Same:
        file->saveAs(copy);
        EXPECT_TRUE(readFile(copy) == sourceBytes) << "the copy differs from its source";
        break;
    case Route::InPlace:
        file->saveAs(source);
        EXPECT_EQ(differences(expected, reopened(source)), "") << "saved onto the source";
        EXPECT_EQ(folder_.names(), std::vector<std::string>{"source." + std::string(format().extension)});
        break;
    case Route::Again: {
        file->saveAs(copy);
        const std::string second = folder_.file(std::string("second.") + format().extension);
        file->saveAs(second);
        EXPECT_EQ(differences(expected, reopened(second)), "") << "the second save of the same file";
        auto again = openDocument(copy);
        again->setProperty(BuiltinProperty::Title, "Once more");
        again->setCustomProperty("FRESH \xC3\xA9", "again");
        again->saveAs(copy);
        expected.builtin[std::size_t(BuiltinProperty::Title)] = "Once more";
        apply(expected, {.action = Action::SetCustom, .name = "FRESH \xC3\xA9", .text = "again"});
        EXPECT_EQ(differences(expected, reopened(copy)), "") << "the copy changed and saved onto itself";
        break;
    }
    }
}

std::string testName(const ::testing::TestParamInfo<std::tuple<Format, Case>>& info)
{
    return std::string(std::get<0>(info.param).kind) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, Contract,
                         ::testing::Combine(::testing::ValuesIn(formats()), ::testing::ValuesIn(contractCases())),
                         testName);

// The fixtures themselves: each kind is what its row says and holds the values the cases start from.
class Fixtures : public ::testing::TestWithParam<Format> {};

TEST_P(Fixtures, HoldTheStartingValues)
{
    TemporaryFolder folder;
    const std::string path = folder.file(std::string("fixture.") + GetParam().extension);
    writeFile(path, test::minimalDocument(GetParam().kind));
    auto file = openDocument(path);
    EXPECT_EQ(file->formatName(), GetParam().formatName);
    EXPECT_EQ(file->property(BuiltinProperty::Title), "Old title");
    EXPECT_EQ(file->property(BuiltinProperty::Author), "Old author");
    EXPECT_EQ(file->property(BuiltinProperty::Company), "Old company");
    EXPECT_EQ(file->property(BuiltinProperty::Subject), "");
    EXPECT_EQ(file->property(BuiltinProperty::Created), "2019-03-04T05:06:07Z");
    EXPECT_EQ(file->property(BuiltinProperty::Modified), "2020-04-05T06:07:08Z");
    EXPECT_EQ(file->property(BuiltinProperty::LastPrinted), "2021-05-06T07:08:09Z");
    std::vector<std::string> names, types;
    for (const CustomProperty& property : file->customProperties()) {
        names.push_back(property.name);
        types.push_back(property.type);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Note", "Count", "Done", "Due"}));
    ASSERT_EQ(types.size(), 4u);
    EXPECT_EQ(types[0], "text");
    EXPECT_TRUE(types[1] == "integer" || types[1] == "number") << types[1];
    EXPECT_EQ(types[2], "boolean");
    EXPECT_EQ(types[3], "date");

    writeFile(path, test::minimalDocument(GetParam().kind, false));
    auto bare = openDocument(path);
    EXPECT_EQ(bare->formatName(), GetParam().formatName);
    EXPECT_EQ(valuesOf(*bare).builtin, decltype(Values::builtin){});
    EXPECT_TRUE(bare->customProperties().empty());
}

// The table runs every kind the support makes, each once.
TEST(FormatTable, HoldsEveryKindOfFixtureOnce)
{
    std::vector<std::string> kinds;
    for (const Format& format : formats())
        kinds.push_back(format.kind);
    EXPECT_EQ(kinds, test::minimalDocumentKinds());
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, Fixtures, ::testing::ValuesIn(formats()),
                         [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.kind); });

// ---- How the zip formats store what the API gives back: dates with their type, editing time in the
// format's unit, a template's link, and unset properties without an element.

struct Stored {
    const char* kind;
    const char* part;                 // the entry that holds the properties
    std::vector<std::string> written; // markup the saved part must hold
    std::vector<std::string> removed; // markup it must no longer hold
};

const std::vector<Stored>& storedForms()
{
    const std::vector<std::string> packageWritten{
        "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-05-01T09:30:00Z</dcterms:created>",
        "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2024-05-02T10:00:00Z</dcterms:modified>"};
    const std::vector<std::string> openDocumentWritten{
        "<meta:creation-date>2024-05-01T09:30:00Z</meta:creation-date>", "<dc:date>2024-05-02T10:00:00Z</dc:date>",
        "<meta:editing-duration>PT2H30M</meta:editing-duration>",
        "<meta:template xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:type=\"simple\" "
        "xlink:actuate=\"onRequest\" xlink:href=\"Letter.ott\"/>",
        "<meta:user-defined meta:name=\"OOXMLCorePropertyVersion\" meta:value-type=\"string\">2.1"};
    const std::vector<std::string> packageRemoved{"<dc:title>", "lastPrinted"};
    const std::vector<std::string> openDocumentRemoved{"<dc:title>", "print-date"};
    static const std::vector<Stored> table{
        {"xlsx", "docProps/core.xml", packageWritten, packageRemoved},
        {"docm", "docProps/core.xml", packageWritten, packageRemoved},
        {"potx", "docProps/core.xml", packageWritten, packageRemoved},
        {"xlsx", "docProps/app.xml", {"<TotalTime>150</TotalTime>", "<Template>Letter.ott</Template>"}, {}},
        {"odt", "meta.xml", openDocumentWritten, openDocumentRemoved},
        {"ots", "meta.xml", openDocumentWritten, openDocumentRemoved},
    };
    return table;
}

class StoredForm : public ::testing::TestWithParam<Stored> {};

TEST_P(StoredForm, DatesTypedTimesInTheFormatsUnitUnsetElementsGone)
{
    TemporaryFolder folder;
    const std::string source = folder.file(std::string("source.") + GetParam().kind);
    const std::string copy = folder.file(std::string("copy.") + GetParam().kind);
    writeFile(source, test::minimalDocument(GetParam().kind));
    auto file = openDocument(source);
    file->setProperty(BuiltinProperty::Created, "2024-05-01T11:30:00+02:00");
    file->setProperty(BuiltinProperty::Modified, "2024-05-02T10:00:00Z");
    file->setProperty(BuiltinProperty::TotalEditingTime, "PT150M");
    file->setProperty(BuiltinProperty::Template, "Letter.ott");
    file->setProperty(BuiltinProperty::Version, "2.1");
    file->unsetProperty(BuiltinProperty::Title);
    file->unsetProperty(BuiltinProperty::LastPrinted);
    file->saveAs(copy);
    const std::string part = test::entryData(readFile(copy), GetParam().part);
    for (const std::string& markup : GetParam().written)
        EXPECT_NE(part.find(markup), std::string::npos) << markup << " is not in\n" << part;
    for (const std::string& markup : GetParam().removed)
        EXPECT_EQ(part.find(markup), std::string::npos) << markup << " is still in\n" << part;
}

INSTANTIATE_TEST_SUITE_P(ZipFormats, StoredForm, ::testing::ValuesIn(storedForms()),
                         [](const ::testing::TestParamInfo<Stored>& info) {
                             return std::string(info.param.kind) + "_" + std::to_string(info.index);
                         });

// A core part that declares neither the dates' namespace nor the type's gets both declared where the
// date is written, and reads back.
TEST(CorePart, DeclaresTheNamespacesADateNeeds)
{
    TemporaryFolder folder;
    std::vector<test::TestEntry> entries;
    for (const test::ReadEntry& entry : test::readArchive(test::minimalDocument("docx")))
        entries.push_back({.name = entry.name, .data = entry.data});
    for (test::TestEntry& entry : entries) {
        if (entry.name == "docProps/core.xml")
            entry.data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cp:coreProperties "
                         "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title></cp:coreProperties>";
    }
    const std::string path = folder.file("plain.docx");
    writeFile(path, test::buildArchive({.entries = entries}).bytes);
    auto file = openDocument(path);
    file->setProperty(BuiltinProperty::Created, "2024-05-01T09:30:00Z");
    file->saveAs(path);
    const std::string part = test::entryData(readFile(path), "docProps/core.xml");
    EXPECT_NE(part.find("<dcterms:created xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"dcterms:W3CDTF\">"
                        "2024-05-01T09:30:00Z</dcterms:created>"),
              std::string::npos)
        << part;
    EXPECT_EQ(openDocument(path)->property(BuiltinProperty::Created), "2024-05-01T09:30:00Z");
}

} // namespace
} // namespace quillset::engine
