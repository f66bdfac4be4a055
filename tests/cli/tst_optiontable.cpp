/*
 * Checks that the option table, the parser, the help text and the bash completion agree with one
 * another. Each test walks optionTable() or the engine's property lists and compares every entry
 * with what findOption(), parseCommandLine(), helpText() and bashCompletion() give back. An option
 * added to the table without its help line, its parser case or its completion therefore fails
 * here. The tests share no state: each one builds its own argument vectors and texts.
 */
#include "cli/CommandLine.h"
#include "cli/OptionTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace quillset::cli {
namespace {

// "  --output DIR" or "  -h, --help": how an option's line in --help begins.
std::string helpLineStart(const OptionEntry& option)
{
    // The leading "\n  " ties the match to the start of a help line, so an option's spelling that
    // appears inside another option's description does not count. With no short name, the long
    // name follows the indent directly.
    std::string start = "\n  " + std::string(option.shortName);
    if (!option.shortName.empty() && !option.longName.empty())
        start += ", ";
    // The placeholder is added only for an option that takes a value. Example: short "-o", long
    // "--output", placeholder "DIR" gives "\n  -o, --output DIR".
    start += std::string(option.longName) + (option.takesValue() ? " " + std::string(option.placeholder) : "");
    return start;
}

TEST(OptionTable, EveryOptionIsSpeltOnceAndHasOneLineInTheHelp)
{
    const std::string help = helpText();
    std::set<std::string_view> spellings;
    for (const OptionEntry& option : optionTable()) {
        SCOPED_TRACE(std::string(option.name()));
        // Both spellings go into one set, so a short name that equals another option's long name
        // is caught as well. Empty spellings are skipped because an option may have only one of
        // the two.
        for (std::string_view spelling : {option.longName, option.shortName}) {
            if (!spelling.empty()) {
                EXPECT_TRUE(spellings.insert(spelling).second) << spelling << " is spelt twice";
            }
        }
        // The entry must be this very entry in the table, compared by address, and not merely an
        // equal one found elsewhere.
        EXPECT_EQ(findOption(option.name()), &option);
        const std::string start = helpLineStart(option);
        // The start must be followed by a space (a description on the same line) or by a newline
        // (a description on the next line). A longer spelling that shares the prefix, such as
        // "--output-dir" after "--output", matches neither form.
        const auto at = help.find(start + " ");
        const auto alone = help.find(start + "\n");
        EXPECT_TRUE(at != std::string::npos || alone != std::string::npos);
        // The second search starts just past the first match and must find nothing. If `at` is
        // npos, `at + 1` wraps to 0, so the whole text is searched again and must still hold no
        // such line.
        EXPECT_EQ(help.find(start + " ", at + 1), std::string::npos);
        EXPECT_FALSE(option.help.empty());
        // A value from a list is completed from that list, and only such a value.
        EXPECT_EQ(option.values.empty(), option.completion != ValueCompletion::Listed);
        // An option that takes no value must offer no completion.
        EXPECT_TRUE(option.takesValue() || option.completion == ValueCompletion::Nothing);
    }
}

// Whatever the table holds, the parser takes: no option is unknown to it, or takes a value it should not.
TEST(OptionTable, TheParserTakesEveryOptionOfTheTable)
{
    for (const OptionEntry& option : optionTable()) {
        // The end-of-options entry is not put through these checks.
        if (option.id == OptionId::EndOfOptions)
            continue;
        SCOPED_TRACE(std::string(option.name()));
        // Only the three error kinds checked below are ruled out. Other usage errors, such as two
        // options that clash, may still come back for some entries.
        std::vector<std::string> arguments{"--in-place", std::string(option.name())};
        if (option.takesValue())
            arguments.push_back(option.values.empty() ? "Title=y" : std::string(option.values.front()));
        arguments.push_back("a.xlsx");
        const ParseResult result = parseCommandLine(arguments);
        EXPECT_FALSE(result.usageError.starts_with("unknown option")) << result.usageError;
        EXPECT_EQ(result.usageError.find("takes no value"), std::string::npos) << result.usageError;
        EXPECT_EQ(result.usageError.find("needs a value"), std::string::npos) << result.usageError;
        if (option.takesValue()) {
            // With the option placed last, nothing follows it to serve as its value. The parser
            // must then report exactly "option NAME needs a value".
            arguments = {"--in-place", "a.xlsx", std::string(option.name())};
            EXPECT_EQ(parseCommandLine(arguments).usageError,
                      "option " + std::string(option.name()) + " needs a value");
        }
    }
}

// The help names every property with the kind of value it takes, and the completion offers every name
// to the options that take one.
TEST(OptionTable, EveryPropertyIsNamedInTheHelpAndTheCompletion)
{
    const std::string help = helpText();
    // Names are searched only from the "Property names" section onwards, so a name that appears
    // earlier in an option's description does not count.
    const auto names = help.find("\nProperty names");
    ASSERT_NE(names, std::string::npos);
    const std::string completion = bashCompletion("xlsx");
    for (engine::BuiltinProperty property : engine::kEveryProperty) {
        const std::string name(engine::nameOf(property));
        SCOPED_TRACE(name);
        const auto at = help.find(" " + name, names);
        ASSERT_NE(at, std::string::npos);
        // Under its kind's heading, before the next one.
        const std::string_view heading = engine::kindOf(property) == engine::ValueKind::Instant    ? "\n  date and time"
                                         : engine::kindOf(property) == engine::ValueKind::Duration ? "\n  duration"
                                                                                                   : "\n  text:";
        // The inner rfind finds the colon that ends the last heading before the name. The outer
        // rfind then finds the newline that starts that heading's line. Example: in "\n
        // duration:\n    Elapsed" the name sits under "\n  duration", so kindAt points there.
        const auto kindAt = help.rfind("\n  ", help.rfind(":\n", at));
        EXPECT_EQ(help.substr(kindAt, heading.size()), heading);
        // The completion script must hold each name in both forms, "NAME= " and "NAME ".
        EXPECT_NE(completion.find(name + "= "), std::string::npos);
        EXPECT_NE(completion.find(name + " "), std::string::npos);
    }
    // The script must offer the words "personal" and "all", and must hold a case for --properties.
    EXPECT_NE(completion.find("compgen -W \"personal all\""), std::string::npos);
    EXPECT_NE(completion.find("--properties)"), std::string::npos);
}

TEST(OptionTable, EveryPropertyHasItsOptionNamedAfterIt)
{
    for (engine::BuiltinProperty property : engine::kBuiltinProperties) {
        std::string name = "--" + std::string(engine::nameOf(property));
        // This lowercases ASCII letters only, turning "Title" into "--title". Other bytes pass
        // unchanged.
        std::ranges::transform(name, name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
        const auto options = optionTable();
        // Exactly one table entry may carry this property, so two options can never set the same
        // one.
        EXPECT_EQ(std::ranges::count(options, std::optional(property), &OptionEntry::property), 1) << name;
        const OptionEntry* option = findOption(name);
        ASSERT_NE(option, nullptr) << name;
        EXPECT_EQ(option->property, property) << name;
    }
}

// Each value of a fixed list is taken, and a value outside it is refused with the list.
TEST(OptionTable, AListedValueIsTakenAndAnotherRefused)
{
    for (const OptionEntry& option : optionTable()) {
        if (option.values.empty())
            continue;
        SCOPED_TRACE(std::string(option.name()));
        // Options of the show and read kinds are tried in a --show run. All the others are tried
        // in an in-place run driven by a values table. This way each option is parsed in a run
        // where it belongs.
        const std::vector<std::string> context = option.kind == RunKind::Show || option.kind == RunKind::Read
                                                     ? std::vector<std::string>{"--show", "a.xlsx"}
                                                     : std::vector<std::string>{"--in-place", "--values", "v.csv"};
        for (std::string_view value : option.values) {
            std::vector<std::string> arguments = context;
            arguments.push_back(std::string(option.name()) + "=" + std::string(value));
            EXPECT_TRUE(parseCommandLine(arguments).ok()) << value << ": " << parseCommandLine(arguments).usageError;
        }
        std::vector<std::string> arguments = context;
        // A value outside the list must be refused with a message that names the whole list
        // through spokenList().
        arguments.push_back(std::string(option.name()) + "=other");
        EXPECT_EQ(parseCommandLine(arguments).usageError,
                  "option " + std::string(option.name()) + " needs " + spokenList(option.values) + ", not \"other\"");
    }
    const std::vector<std::string_view> three{"a", "b", "c"};
    // Items are joined with ", " except the last two, which are joined with " or ".
    EXPECT_EQ(spokenList(three), "a, b or c");
}

} // namespace
} // namespace quillset::cli
