/*
 * Checks how parseCommandLine turns argument lists into Options or a usage error. A parameterised
 * suite feeds each refused list and compares usageError with the exact message, so rewording a
 * message in the parser breaks its case here. The plain tests then check what a valid list leaves
 * in Options: action, output folder, files, per-property Choice modes and texts, custom choices,
 * jobs, format, clean level and columns. One test also passes parsed options to
 * terminalOutputFault to see when a workbook table is refused for a terminal.
 */
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillset::cli {
namespace {

using Mode = job::ChoiceMode;
using engine::BuiltinProperty;

// Lists the names that the --set, --unset and --properties errors quote, with the parser's exact
// order and separators and "or" before the last. Several expected messages splice this text in and
// are compared whole. A property added to or reordered in the engine's list must therefore be
// changed here the same way.
const std::string kNames = "Title, Subject, Author, Manager, Company, Category, Keywords, Comments, LastModifiedBy, "
                           "Revision, Created, Modified, LastPrinted, TotalEditingTime, Template, HyperlinkBase, "
                           "Application, PrintedBy, ContentStatus, ContentType, Identifier, Language or Version";

// Describes one refused command line. The name becomes part of the generated test's name, so it
// must be unique in the suite and use only letters, digits or underscores. expectedError must
// equal usageError character for character.
struct UsageErrorCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string expectedError;
};

class UsageErrors : public testing::TestWithParam<UsageErrorCase> {};

// Each case must fail and give exactly its message. Checking only ok() would let one refusal pass
// for another, since many cases share the --show message and differ only in which option provokes
// it.
TEST_P(UsageErrors, AreRefusedWithTheirReason)
{
    ParseResult result = parseCommandLine(GetParam().arguments);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.usageError, GetParam().expectedError);
}

// The final lambda appends each case's name to the test name, as in
// CommandLine/UsageErrors.AreRefusedWithTheirReason/JobsZero. Several cases pin down edge
// handling. An option placed last has no value. --title and --title-from-filename clash in either
// order, even with an empty --title=. A twenty-digit --jobs gets the range message, not a separate
// overflow error. A trailing comma in --properties yields an unknown empty name. Custom names
// clash regardless of case, quoting the later spelling. --values with --files-from - reports the
// file clash, not the standard-input one.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, UsageErrors,
    testing::Values(
        UsageErrorCase{"NoArguments", {}, "no arguments"},
        UsageErrorCase{"NoOutput", {"--title", "T", "a.xlsx"}, "--output DIR or --in-place is required"},
        UsageErrorCase{"EmptyOutput", {"--output", "", "a.xlsx"}, "--output needs a folder name, not an empty text"},
        UsageErrorCase{"OutputWithoutValue", {"a.xlsx", "--output"}, "option --output needs a value"},
        UsageErrorCase{
            "TextWithoutValue", {"--output", "out", "a.xlsx", "--comments"}, "option --comments needs a value"},
        UsageErrorCase{"NoFiles", {"--output", "out", "--title", "T"}, "no document given"},
        UsageErrorCase{"TitleAndTitleFromFilename",
                       {"--output", "out", "--title", "T", "--title-from-filename", "a.xlsx"},
                       "--title and --title-from-filename exclude each other"},
        UsageErrorCase{"TitleFromFilenameThenTitle",
                       {"--output", "out", "--title-from-filename", "--title=", "a.xlsx"},
                       "--title and --title-from-filename exclude each other"},
        UsageErrorCase{
            "UnknownLongOption", {"--output", "out", "--colour", "red", "a.xlsx"}, "unknown option --colour"},
        UsageErrorCase{"ShortOption", {"--output", "out", "-t", "a.xlsx"}, "unknown option -t"},
        UsageErrorCase{"PropertyTwice",
                       {"--output", "out", "--author", "A", "--author", "B", "a.xlsx"},
                       "option --author is given more than once"},
        UsageErrorCase{
            "OutputTwice", {"--output", "a", "--output", "b", "a.xlsx"}, "option --output is given more than once"},
        UsageErrorCase{"FlagWithValue",
                       {"--output", "out", "--title-from-filename=yes", "a.xlsx"},
                       "option --title-from-filename takes no value"},
        UsageErrorCase{"ShowWithoutFiles", {"--show"}, "no document given"},
        UsageErrorCase{"EmptyPasswordFile",
                       {"--output", "out", "--password-file", "", "a.xlsx"},
                       "--password-file needs a file name or \"-\", not an empty text"},
        UsageErrorCase{"PasswordsAndListFromStandardInput",
                       {"--output", "out", "--password-file", "-", "--files-from", "-"},
                       "--password-file - and --files-from - cannot both read standard input"},
        UsageErrorCase{"PasswordsAndTableFromStandardInput",
                       {"--in-place", "--password-file=-", "--values", "-"},
                       "--password-file - and --values - cannot both read standard input"},
        UsageErrorCase{"ShowWithOutput",
                       {"--show", "--output", "out", "a.xlsx"},
                       "--show cannot be combined with --output or property options"},
        UsageErrorCase{"ShowWithSignaturePermission",
                       {"--show", "--allow-breaking-signatures", "a.xlsx"},
                       "--show cannot be combined with --output or property options"},
        UsageErrorCase{"ShowWithProperty",
                       {"--show", "--keywords", "k", "a.xlsx"},
                       "--show cannot be combined with --output or property options"},
        UsageErrorCase{"JobsZero",
                       {"--output", "out", "--jobs", "0", "a.xlsx"},
                       "option --jobs needs a number from 1 to 1024, not \"0\""},
        UsageErrorCase{"JobsNegative",
                       {"--output", "out", "--jobs", "-1", "a.xlsx"},
                       "option --jobs needs a number from 1 to 1024, not \"-1\""},
        UsageErrorCase{"JobsNotANumber",
                       {"--show", "--jobs=abc", "a.xlsx"},
                       "option --jobs needs a number from 1 to 1024, not \"abc\""},
        UsageErrorCase{"JobsTrailingText",
                       {"--show", "--jobs=2x", "a.xlsx"},
                       "option --jobs needs a number from 1 to 1024, not \"2x\""},
        UsageErrorCase{"JobsPlusSign",
                       {"--show", "--jobs=+2", "a.xlsx"},
                       "option --jobs needs a number from 1 to 1024, not \"+2\""},
        UsageErrorCase{
            "JobsEmpty", {"--show", "--jobs=", "a.xlsx"}, "option --jobs needs a number from 1 to 1024, not \"\""},
        UsageErrorCase{"JobsTooMany",
                       {"--show", "--jobs", "99999999999999999999", "a.xlsx"},
                       "option --jobs needs a number from 1 to 1024, not \"99999999999999999999\""},
        UsageErrorCase{"JobsWithoutValue", {"--show", "a.xlsx", "--jobs"}, "option --jobs needs a value"},
        UsageErrorCase{
            "JobsTwice", {"--show", "--jobs", "2", "--jobs=3", "a.xlsx"}, "option --jobs is given more than once"},
        UsageErrorCase{"OutputAndInPlace",
                       {"--output", "out", "--in-place", "a.xlsx"},
                       "--output and --in-place exclude each other"},
        UsageErrorCase{
            "InPlaceTwice", {"--in-place", "--in-place", "a.xlsx"}, "option --in-place is given more than once"},
        UsageErrorCase{"FormatWithoutShow", {"--output", "o", "--format", "csv", "a.xlsx"}, "--format needs --show"},
        UsageErrorCase{"UnknownFormat",
                       {"--show", "--format", "xml", "a.xlsx"},
                       "option --format needs tsv, csv, json, xlsx or ods, not \"xml\""},
        UsageErrorCase{"ShowWithInPlace",
                       {"--show", "--in-place", "a.xlsx"},
                       "--show cannot be combined with --output or property options"},
        UsageErrorCase{"ShowWithBreakHardLinks",
                       {"--show", "--break-hard-links", "a.xlsx"},
                       "--show cannot be combined with --output or property options"},
        UsageErrorCase{"ShowWithCustom",
                       {"--show", "--custom", "a=b", "a.xlsx"},
                       "--show cannot be combined with --output or property options"},
        UsageErrorCase{"ShowWithDryRun",
                       {"--show", "--dry-run", "a.xlsx"},
                       "--show cannot be combined with --output or property options"},
        UsageErrorCase{"CustomWithoutEquals",
                       {"--in-place", "--custom", "Dept", "a.xlsx"},
                       "option --custom needs NAME=TEXT, not \"Dept\""},
        UsageErrorCase{
            "CustomWithoutName", {"--in-place", "--custom", "=x", "a.xlsx"}, "option --custom needs a property name"},
        UsageErrorCase{"RemoveCustomWithoutName",
                       {"--in-place", "--remove-custom=", "a.xlsx"},
                       "option --remove-custom needs a property name"},
        UsageErrorCase{"CustomTwiceInOtherCase",
                       {"--in-place", "--custom", "Dept=a", "--remove-custom", "DEPT", "a.xlsx"},
                       "the custom property \"DEPT\" is given more than once"},
        UsageErrorCase{"ValuesWithFiles",
                       {"--in-place", "--values", "v.csv", "a.xlsx"},
                       "--values gives the files: no FILE or --files-from with it"},
        UsageErrorCase{"ValuesWithFilesFrom",
                       {"--in-place", "--values", "v.csv", "--files-from", "list"},
                       "--values gives the files: no FILE or --files-from with it"},
        UsageErrorCase{"NulWithoutFilesFrom", {"--in-place", "-0", "a.xlsx"}, "-0 needs --files-from"},
        UsageErrorCase{"EmptyFilesFrom",
                       {"--in-place", "--files-from=", "a.xlsx"},
                       "--files-from needs a file name or \"-\", not an empty text"},
        UsageErrorCase{"BothTablesFromStandardInput",
                       {"--in-place", "--values", "-", "--files-from", "-"},
                       "--values gives the files: no FILE or --files-from with it"},
        UsageErrorCase{"ReportOnStandardOutputInADryRun",
                       {"--dry-run", "--report", "-", "--title", "T", "a.xlsx"},
                       "--report - and --dry-run exclude each other: both write to standard output"},
        UsageErrorCase{
            "NoClobberWithoutOutput", {"--in-place", "--no-clobber", "a.xlsx"}, "--no-clobber needs --output"},
        UsageErrorCase{"ShowWithNoClobber",
                       {"--show", "--no-clobber", "a.xlsx"},
                       "--show cannot be combined with --output or property options"},
        UsageErrorCase{"ValuesEncodingWithoutValues",
                       {"--in-place", "--values-encoding", "latin-1", "a.xlsx"},
                       "--values-encoding needs --values"},
        UsageErrorCase{"RetypeWithoutValues", {"--in-place", "--retype", "a.xlsx"}, "--retype needs --values"},
        UsageErrorCase{"ReportAllWithoutAReport",
                       {"--in-place", "--report-all", "--title", "T", "a.xlsx"},
                       "--report-all needs --report or --dry-run"},
        UsageErrorCase{"UnknownValuesEncoding",
                       {"--in-place", "--values", "v.csv", "--values-encoding", "ebcdic"},
                       "option --values-encoding needs windows-1252, latin-1 or utf-16, not \"ebcdic\""},
        UsageErrorCase{"KeepTimesInADryRun",
                       {"--dry-run", "--keep-times", "a.xlsx"},
                       "--keep-times and --dry-run exclude each other: a dry run writes nothing"},
        UsageErrorCase{"UnknownPlaceholder",
                       {"--in-place", "--templates", "--keywords", "{old}; {titel}", "a.xlsx"},
                       "--keywords: unknown placeholder {titel}"},
        UsageErrorCase{"UnclosedPlaceholderInCustom",
                       {"--in-place", "--custom", "Ref={index", "--templates", "a.xlsx"},
                       "--custom Ref: a \"{\" without its \"}\" at character 1 (write \"{{\" for a brace)"},
        UsageErrorCase{"ReportTwice",
                       {"--in-place", "--report", "a", "--report", "b", "a.xlsx"},
                       "option --report is given more than once"},
        UsageErrorCase{"SetWithoutEquals",
                       {"--in-place", "--set", "Title", "a.xlsx"},
                       "option --set needs NAME=VALUE, not \"Title\""},
        UsageErrorCase{"SetOfAnUnknownName",
                       {"--in-place", "--set", "Colour=red", "a.xlsx"},
                       "option --set: unknown property \"Colour\" (a built-in property is one of " + kNames +
                           "; a custom one is custom:NAME)"},
        UsageErrorCase{"UnsetOfAnUnknownName",
                       {"--in-place", "--unset", "Creator", "a.xlsx"},
                       "option --unset: unknown property \"Creator\" (a built-in property is one of " + kNames +
                           "; a custom one is custom:NAME)"},
        UsageErrorCase{"SetAndTheOptionOfOneProperty",
                       {"--in-place", "--title", "T", "--set", "title=U", "a.xlsx"},
                       "the property Title is given more than once"},
        UsageErrorCase{"SetAndUnsetOfOneProperty",
                       {"--in-place", "--unset", "Created", "--set", "Created=2024-05-01", "a.xlsx"},
                       "the property Created is given more than once"},
        UsageErrorCase{"SetTitleAndTitleFromFilename",
                       {"--in-place", "--set", "Title=T", "--title-from-filename", "a.xlsx"},
                       "--title-from-filename and --set or --unset Title exclude each other"},
        UsageErrorCase{"CustomTwiceThroughSet",
                       {"--in-place", "--custom", "Dept=1", "--set", "custom:dept=2", "a.xlsx"},
                       "the custom property \"dept\" is given more than once"},
        UsageErrorCase{"AnInstantNotInIsoForm",
                       {"--in-place", "--set", "Created=yesterday", "a.xlsx"},
                       "--set Created: \"yesterday\" is not a date and time in ISO 8601 form (2024-05-01T09:30:00Z)"},
        UsageErrorCase{"ADurationNotInIsoForm",
                       {"--in-place", "--set", "TotalEditingTime=2h", "a.xlsx"},
                       "--set TotalEditingTime: \"2h\" is not a duration in ISO 8601 form (PT2H30M)"},
        UsageErrorCase{"UnknownPlaceholderInSet",
                       {"--in-place", "--templates", "--set", "LastModifiedBy={who}", "a.xlsx"},
                       "--set LastModifiedBy: unknown placeholder {who}"},
        UsageErrorCase{
            "EmptyClean", {"--in-place", "--clean", "", "a.xlsx"}, "--clean needs personal or all, not an empty text"},
        UsageErrorCase{"CleanWithShow",
                       {"--show", "--clean", "all", "a.xlsx"},
                       "--show cannot be combined with --output or property options"},
        UsageErrorCase{"AuditAndShow", {"--show", "--audit", "a.xlsx"}, "--show and --audit exclude each other"},
        UsageErrorCase{
            "AuditWithClean", {"--audit", "--clean", "all", "a.xlsx"}, "--audit cannot be combined with --clean"},
        UsageErrorCase{
            "AuditWithFormat", {"--audit", "--format", "csv", "a.xlsx"}, "--audit cannot be combined with --format"},
        UsageErrorCase{"AuditWithoutFiles", {"--audit"}, "no document given"},
        UsageErrorCase{"PropertiesInARunThatWrites",
                       {"--in-place", "--properties", "all", "a.xlsx"},
                       "--properties needs --show or --audit"},
        UsageErrorCase{"EmptyProperties",
                       {"--show", "--properties=", "a.xlsx"},
                       "--properties needs all or property names, not an empty text"},
        UsageErrorCase{"UnknownPropertyInTheList",
                       {"--show", "--properties", "Title,Colour", "a.xlsx"},
                       "option --properties: unknown property \"Colour\" (all, or names of " + kNames +
                           " separated by commas)"},
        UsageErrorCase{"EmptyNameInTheList",
                       {"--audit", "--properties", "Title,", "a.xlsx"},
                       "option --properties: unknown property \"\" (all, or names of " + kNames +
                           " separated by commas)"},
        UsageErrorCase{"APropertyListedTwice",
                       {"--show", "--properties", "Title,Created,title", "a.xlsx"},
                       "option --properties names Title twice"}),
    [](const testing::TestParamInfo<UsageErrorCase>& info) { return std::string(info.param.name); });

// Gives eight property options, each with a distinct text, and two files after all the options, so
// a value landing on the wrong property shows up as a mismatch.
TEST(CommandLine, EveryPropertyOptionSetsItsProperty)
{
    ParseResult result = parseCommandLine(
        {"--output",  "/tmp/out", "--title",    "T",  "--subject",  "S", "--author",   "A",  "--manager", "M",
         "--company", "Co",       "--category", "Ca", "--keywords", "K", "--comments", "Cm", "a.xlsx",    "b.xlsm"});
    ASSERT_TRUE(result.ok()) << result.usageError;
    const Options& options = result.options;
    // No action option is given: --output together with property options is enough to select
    // WriteProperties.
    EXPECT_EQ(options.action, Action::WriteProperties);
    EXPECT_EQ(options.outputFolder, "/tmp/out");
    // Files keep the order in which they appear, and none of the option values is mistaken for a
    // file.
    EXPECT_EQ(options.files, (std::vector<std::string>{"a.xlsx", "b.xlsm"}));
    const std::vector<std::string> expected{"T", "S", "A", "M", "Co", "Ca", "K", "Cm"};
    // Index i pairs kBuiltinProperties[i] with expected[i]. The array must therefore list Title,
    // Subject, Author, Manager, Company, Category, Keywords and Comments in that order and have no
    // more entries than expected.
    for (std::size_t i = 0; i < engine::kBuiltinProperties.size(); ++i) {
        const job::Choice& choice = options.choice(engine::kBuiltinProperties[i]);
        // The streamed name labels a failed expectation with the property it concerns, so one run
        // reports every mismatching property by name.
        EXPECT_EQ(choice.mode, Mode::ChangeTo) << engine::nameOf(engine::kBuiltinProperties[i]);
        EXPECT_EQ(choice.text, expected[i]) << engine::nameOf(engine::kBuiltinProperties[i]);
    }
}

// Here the file comes first and the options follow, showing that files may precede options as well
// as follow them.
TEST(CommandLine, OmittedPropertiesAreNotChanged)
{
    ParseResult result = parseCommandLine({"a.xlsx", "--output", "out", "--company", "Tarnwick"});
    ASSERT_TRUE(result.ok()) << result.usageError;
    for (BuiltinProperty property : engine::kBuiltinProperties) {
        // Only Company is expected to change. Every other built-in property must report
        // DoNotChange, not an empty ChangeTo.
        Mode expected = property == BuiltinProperty::Company ? Mode::ChangeTo : Mode::DoNotChange;
        EXPECT_EQ(result.options.choice(property).mode, expected) << engine::nameOf(property);
    }
    EXPECT_EQ(result.options.choice(BuiltinProperty::Company).text, "Tarnwick");
}

// An empty text is a real value, not a missing one. The separate form and the attached --keywords=
// form both give ChangeTo with "", which empties the property rather than leaving it alone.
TEST(CommandLine, EmptyTextEmptiesTheProperty)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--output", "out", "--keywords", "", "a.xlsx"},
          std::vector<std::string>{"--output", "out", "--keywords=", "a.xlsx"}}) {
        ParseResult result = parseCommandLine(arguments);
        ASSERT_TRUE(result.ok()) << result.usageError;
        EXPECT_EQ(result.options.choice(BuiltinProperty::Keywords).mode, Mode::ChangeTo);
        EXPECT_EQ(result.options.choice(BuiltinProperty::Keywords).text, "");
        // The empty argument is consumed as the option's value, so a.xlsx stays the only file and
        // is not taken as the keywords text.
        EXPECT_EQ(result.options.files, std::vector<std::string>{"a.xlsx"});
    }
}

// An option's value is always the next argument, whatever it looks like. --comments swallows
// --author, --title=a=b splits only at the first '=' so a=b is the text, and after -- every
// argument is a file name.
TEST(CommandLine, TextIsTakenAsGivenEvenWhenItLooksLikeAnOption)
{
    ParseResult result =
        parseCommandLine({"--output", "out", "--comments", "--author", "--title=a=b", "--", "--show", "-"});
    ASSERT_TRUE(result.ok()) << result.usageError;
    EXPECT_EQ(result.options.choice(BuiltinProperty::Comments).text, "--author");
    // Because --author was taken as the Comments text, the Author property itself must stay
    // unchanged.
    EXPECT_EQ(result.options.choice(BuiltinProperty::Author).mode, Mode::DoNotChange);
    EXPECT_EQ(result.options.choice(BuiltinProperty::Title).text, "a=b");
    // Both arguments after -- are kept as files, including --show, which would otherwise switch
    // the action, and the bare dash.
    EXPECT_EQ(result.options.files, (std::vector<std::string>{"--show", "-"}));
}

// --title-from-filename carries no text of its own. It switches Title to UseFileName mode instead
// of ChangeTo, and the option may come before --output.
TEST(CommandLine, TitleFromFilename)
{
    ParseResult result = parseCommandLine({"--title-from-filename", "--output", "out", "Q3 Report.xlsx"});
    ASSERT_TRUE(result.ok()) << result.usageError;
    EXPECT_EQ(result.options.choice(BuiltinProperty::Title).mode, Mode::UseFileName);
}

// --show needs neither --output nor --in-place. It sets Action::Show and keeps the listed files in
// order, the older .xls kind included.
TEST(CommandLine, Show)
{
    ParseResult result = parseCommandLine({"--show", "a.xlsx", "b.xls"});
    ASSERT_TRUE(result.ok()) << result.usageError;
    EXPECT_EQ(result.options.action, Action::Show);
    EXPECT_EQ(result.options.files, (std::vector<std::string>{"a.xlsx", "b.xls"}));
}

// jobs stays 0 when --jobs is absent. Given values run from 1 to 1024 inclusive in either the
// separate or attached form. Leading zeros are accepted, so 007 gives 7.
TEST(CommandLine, Jobs)
{
    struct Case {
        std::vector<std::string> arguments;
        unsigned jobs;
    };
    // The last case puts --jobs after the file, checking that its value is consumed by the option
    // rather than added to the files.
    const Case cases[] = {
        {{"--output", "out", "a.xlsx"}, 0},
        {{"--output", "out", "--jobs", "1", "a.xlsx"}, 1},
        {{"--jobs=4", "--output", "out", "a.xlsx"}, 4},
        {{"--show", "--jobs", "1024", "a.xlsx"}, 1024},
        {{"--show", "a.xlsx", "--jobs", "007"}, 7},
    };
    for (const Case& c : cases) {
        ParseResult result = parseCommandLine(c.arguments);
        ASSERT_TRUE(result.ok()) << result.usageError;
        // c.arguments[1] names the failing case in the message, which relies on every case having
        // at least two arguments.
        EXPECT_EQ(result.options.jobs, c.jobs) << c.arguments[1];
        // Each case names only a.xlsx as its file, so a jobs value wrongly kept as a file would
        // show up here.
        EXPECT_EQ(result.options.files, std::vector<std::string>{"a.xlsx"});
    }
}

// One run combines many writing options. --custom splits at its first '=' so Sales=East stays
// whole. --remove-custom records a choice with no value. -0 is accepted because --files-from is
// present. --files-from - reads names from standard input alongside a.xlsx.
TEST(CommandLine, NewOptionsAreTakenIntoTheOptions)
{
    ParseResult result =
        parseCommandLine({"--in-place", "--break-hard-links", "--templates", "--only-empty", "--keep-times",
                          "--allow-breaking-signatures", "--custom", "Dept=Sales=East", "--remove-custom", "Old",
                          "--report", "r.csv", "--files-from", "-", "-0", "--title", "{stem}", "a.xlsx"});
    ASSERT_TRUE(result.ok()) << result.usageError;
    const Options& options = result.options;
    EXPECT_EQ(options.action, Action::WriteProperties);
    EXPECT_TRUE(options.inPlace);
    EXPECT_TRUE(options.templates);
    EXPECT_TRUE(options.onlyEmpty);
    EXPECT_TRUE(options.keepTimes);
    EXPECT_TRUE(options.breakHardLinks);
    EXPECT_TRUE(options.allowBreakingSignatures);
    // --dry-run was not given, so it must stay false while the other flags are set.
    EXPECT_FALSE(options.dryRun);
    EXPECT_TRUE(options.nulSeparated);
    EXPECT_EQ(options.filesFrom, "-");
    EXPECT_EQ(options.reportFile, "r.csv");
    // Custom choices keep the order given, and std::nullopt marks the removal asked for by
    // --remove-custom.
    EXPECT_EQ(options.custom, (std::vector<job::CustomChoice>{{"Dept", "Sales=East"}, {"Old", std::nullopt}}));
    // With --templates the text is stored unexpanded. {stem} passes the placeholder check that
    // refuses {titel} and {who} in the usage-error cases.
    EXPECT_EQ(options.choice(BuiltinProperty::Title).text, "{stem}");
    EXPECT_EQ(options.files, std::vector<std::string>{"a.xlsx"});
}

// Passwords come from a file or the terminal, for writing and showing alike: none is an option's value.
TEST(CommandLine, PasswordOptionsAreTakenForEitherRun)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--output", "out", "--password-file", "p.txt", "--ask-password", "a.xlsx"},
          std::vector<std::string>{"--show", "--password-file", "p.txt", "--ask-password", "a.xlsx"}}) {
        ParseResult result = parseCommandLine(arguments);
        ASSERT_TRUE(result.ok()) << result.usageError;
        EXPECT_EQ(result.options.passwordFile, "p.txt");
        EXPECT_TRUE(result.options.askPassword);
    }
    // A password given as an option value is refused, so no password ever needs to appear in the
    // argument list.
    EXPECT_FALSE(parseCommandLine({"--output", "out", "--password", "secret", "a.xlsx"}).ok());
}

// --files-from and --values each satisfy the need for a document without any FILE argument. This
// holds for --in-place, --dry-run, --output and --show runs alike.
TEST(CommandLine, FilesMayComeFromAListOrATableAlone)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--output", "out", "--files-from", "list"},
          std::vector<std::string>{"--in-place", "--values", "v.csv"},
          std::vector<std::string>{"--dry-run", "--values", "v.csv"},
          std::vector<std::string>{"--show", "--files-from=-"}}) {
        ParseResult result = parseCommandLine(arguments);
        // arguments[1] names the source option when a case fails, and the streamed usageError
        // shows why it was refused.
        EXPECT_TRUE(result.ok()) << arguments[1] << ": " << result.usageError;
        // With no FILE argument the files list stays empty, since names from a list or table are
        // not put into it by the parser.
        EXPECT_TRUE(result.options.files.empty());
    }
}

// --retype needs --values, and --report-all needs --report or --dry-run. Each list here meets
// those needs, so both are taken.
TEST(CommandLine, RetypeAndReportAllAreTakenWhereTheyApply)
{
    ParseResult result = parseCommandLine({"--dry-run", "--values", "v.csv", "--retype", "--report-all"});
    ASSERT_TRUE(result.ok()) << result.usageError;
    EXPECT_TRUE(result.options.retype);
    EXPECT_TRUE(result.options.reportAll);
    // The second run asks for a report file but no --retype, so retype must come back false while
    // reportAll is still set.
    result = parseCommandLine({"--in-place", "--report", "r.csv", "--report-all", "--title", "T", "a.xlsx"});
    ASSERT_TRUE(result.ok()) << result.usageError;
    EXPECT_TRUE(result.options.reportAll);
    EXPECT_FALSE(result.options.retype);
}

TEST(CommandLine, ShowFormats)
{
    // Tsv is the format when --format is absent. The following lines show --format may also come
    // before --show.
    EXPECT_EQ(parseCommandLine({"--show", "a.xlsx"}).options.format, ShowFormat::Tsv);
    EXPECT_EQ(parseCommandLine({"--show", "--format", "tsv", "a.xlsx"}).options.format, ShowFormat::Tsv);
    EXPECT_EQ(parseCommandLine({"--show", "--format=csv", "a.xlsx"}).options.format, ShowFormat::Csv);
    EXPECT_EQ(parseCommandLine({"--format", "json", "--show", "a.xlsx"}).options.format, ShowFormat::Json);
    EXPECT_EQ(parseCommandLine({"--show", "--format", "xlsx", "a.xlsx"}).options.format, ShowFormat::Xlsx);
    EXPECT_EQ(parseCommandLine({"--show", "--format", "ods", "a.xlsx"}).options.format, ShowFormat::Ods);
    // -o is the short form of --output-file and fills showFile with --show. Without --show, the
    // refusal names --output-file, even though --output is present, because that is a different
    // option.
    EXPECT_EQ(parseCommandLine({"--show", "-o", "t.ods", "a.xlsx"}).options.showFile, "t.ods");
    EXPECT_EQ(parseCommandLine({"--output", "o", "-o", "t.ods", "a.xlsx"}).usageError, "--output-file needs --show");
}

// Only a workbook table meant for standard output is refused there, and only when that is a terminal.
TEST(CommandLine, AWorkbookTableIsNoOutputForATerminal)
{
    const std::string xlsx = "--format xlsx is a binary workbook; write it with -o FILE or redirect standard output";
    const std::string ods = "--format ods is a binary workbook; write it with -o FILE or redirect standard output";
    // An empty fault string means the output is allowed. The refusal names whichever of xlsx or
    // ods was asked for, and a writing run, which prints no table, gets none.
    const struct {
        std::vector<std::string> arguments;
        bool terminal;
        std::string fault;
    } cases[] = {
        {{"--show", "--format", "xlsx", "a.xlsx"}, true, xlsx},
        {{"--show", "--format=ods", "a.xlsx"}, true, ods},
        {{"--show", "--format", "xlsx", "a.xlsx"}, false, ""},
        {{"--show", "--format", "ods", "-o", "t.ods", "a.xlsx"}, true, ""},
        {{"--show", "--format", "csv", "a.xlsx"}, true, ""},
        {{"--show", "a.xlsx"}, true, ""},
        {{"--in-place", "--title", "T", "a.xlsx"}, true, ""},
    };
    // Every list here parses. The fault depends only on the parsed options and the terminal flag,
    // which is passed in rather than detected, so both answers can be tested.
    for (const auto& [arguments, terminal, fault] : cases) {
        const ParseResult parsed = parseCommandLine(arguments);
        ASSERT_TRUE(parsed.ok()) << parsed.usageError;
        // The first argument and the terminal flag identify the failing case, since several cases
        // share the same arguments.
        EXPECT_EQ(terminalOutputFault(parsed.options, terminal), fault) << arguments.at(1) << " " << terminal;
    }
}

// Braces are checked only when --templates is given. Without it an unclosed {titel is plain text
// and is stored unchanged, unlike the templated cases refused above.
TEST(CommandLine, BracesNeedNoCheckWithoutTemplates)
{
    ParseResult result = parseCommandLine({"--in-place", "--title", "{titel", "a.xlsx"});
    ASSERT_TRUE(result.ok()) << result.usageError;
    EXPECT_EQ(result.options.choice(BuiltinProperty::Title).text, "{titel");
}

// --set and --unset take every built-in property by its name, in any case, and custom:NAME as --custom
// and --remove-custom take NAME.
TEST(CommandLine, SetAndUnsetTakeEveryPropertyByItsName)
{
    for (BuiltinProperty property : engine::kEveryProperty) {
        const std::string name(engine::nameOf(property));
        // Instant and duration properties must get ISO 8601 values to pass the check, as the
        // usage-error cases show. Every other kind takes free text, and a=b checks that --set
        // splits only at the first '='.
        const std::string value = engine::kindOf(property) == engine::ValueKind::Instant    ? "2024-05-01T09:30:00Z"
                                  : engine::kindOf(property) == engine::ValueKind::Duration ? "PT2H30M"
                                                                                            : "a=b";
        ParseResult set = parseCommandLine({"--in-place", "--set", name + "=" + value, "a.xlsx"});
        ASSERT_TRUE(set.ok()) << set.usageError;
        // The whole value after the first '=' must be stored as ChangeTo text, with nothing
        // trimmed or converted.
        EXPECT_EQ(set.options.choice(property), (job::Choice{Mode::ChangeTo, value})) << name;
        std::string lower = name;
        // Lowercases ASCII letters only, which covers every property name here. This checks that
        // --unset matches names regardless of case.
        std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
        ParseResult unset = parseCommandLine({"--in-place", "--unset=" + lower, "a.xlsx"});
        ASSERT_TRUE(unset.ok()) << unset.usageError;
        EXPECT_EQ(unset.options.choice(property).mode, Mode::Unset) << name;
        // Unsetting one property must leave every other property at DoNotChange, so a name matched
        // to the wrong property would show up here.
        for (BuiltinProperty other : engine::kEveryProperty) {
            if (other != property) {
                EXPECT_EQ(unset.options.choice(other).mode, Mode::DoNotChange) << name;
            }
        }
    }
    // Mixes several forms in one run. Created= gives an empty ChangeTo that the ISO check lets
    // through. Both the custom: and Custom: prefixes are taken. Revision takes plain text, and
    // Company is unset.
    ParseResult result = parseCommandLine({"--dry-run", "--set", "Created=", "--set", "custom:Dept=Sales", "--unset",
                                           "Custom:Ref", "--set", "Revision=7", "--unset", "Company", "a.xlsx"});
    ASSERT_TRUE(result.ok()) << result.usageError;
    EXPECT_EQ(result.options.choice(BuiltinProperty::Created), (job::Choice{Mode::ChangeTo, ""}));
    EXPECT_EQ(result.options.choice(BuiltinProperty::Revision), (job::Choice{Mode::ChangeTo, "7"}));
    EXPECT_EQ(result.options.choice(BuiltinProperty::Company).mode, Mode::Unset);
    // Custom choices from --set and --unset come out in argument order, with Ref as a removal
    // marked by std::nullopt.
    EXPECT_EQ(result.options.custom, (std::vector<job::CustomChoice>{{"Dept", "Sales"}, {"Ref", std::nullopt}}));
    // With templates a date is checked per file, once expanded.
    EXPECT_TRUE(parseCommandLine({"--in-place", "--templates", "--set", "Modified={mtime}", "a.xlsx"}).ok());
}

TEST(CommandLine, CleanLevelsAndTheColumnsOfShowAndAudit)
{
    // Without --clean the level is None. personal and all pick their levels, and --clean combines
    // with --dry-run and a property option.
    EXPECT_EQ(parseCommandLine({"--in-place", "a.xlsx"}).options.clean, job::CleanLevel::None);
    EXPECT_EQ(parseCommandLine({"--in-place", "--clean", "personal", "a.xlsx"}).options.clean,
              job::CleanLevel::Personal);
    EXPECT_EQ(parseCommandLine({"--dry-run", "--clean=all", "--author", "A", "a.xlsx"}).options.clean,
              job::CleanLevel::All);

    using Columns = std::vector<BuiltinProperty>;
    // Expected column sets. --show defaults to the main built-in properties and --audit to the
    // personal ones, while --properties all selects every property and sets everyProperty.
    const Columns eight(engine::kBuiltinProperties.begin(), engine::kBuiltinProperties.end());
    const Columns every(engine::kEveryProperty.begin(), engine::kEveryProperty.end());
    const Columns personal(job::kPersonalProperties.begin(), job::kPersonalProperties.end());
    // A named list keeps the order given and matches names without case, so created,Title gives
    // Created then Title, and everyProperty stays false.
    const struct {
        std::vector<std::string> arguments;
        Action action;
        Columns columns;
        bool everyProperty;
    } cases[] = {
        {{"--show", "a.xlsx"}, Action::Show, eight, false},
        {{"--show", "--properties", "all", "a.xlsx"}, Action::Show, every, true},
        {{"--show", "--format", "json", "--properties=created,Title", "a.xlsx"},
         Action::Show,
         {BuiltinProperty::Created, BuiltinProperty::Title},
         false},
        {{"--audit", "a.xlsx"}, Action::Audit, personal, false},
        {{"--audit", "--properties", "all", "--jobs", "2", "a.xlsx"}, Action::Audit, every, true},
        {{"--audit", "--properties", "Author", "a.xlsx"}, Action::Audit, {BuiltinProperty::Author}, false},
    };
    // Each case checks action, columns and the everyProperty flag together, so --properties must
    // not change which action is chosen.
    for (const auto& [arguments, action, columns, everyProperty] : cases) {
        const ParseResult result = parseCommandLine(arguments);
        ASSERT_TRUE(result.ok()) << result.usageError;
        EXPECT_EQ(result.options.action, action) << arguments[1];
        EXPECT_EQ(result.options.columns, columns) << arguments[1];
        EXPECT_EQ(result.options.everyProperty, everyProperty) << arguments[1];
    }
}

// Help and version win over everything else given, including the short forms -h and -V. They win
// even over an unknown option that would otherwise be a usage error, which leaves the result ok().
TEST(CommandLine, HelpAndVersionAreAnsweredWhateverElseIsGiven)
{
    EXPECT_EQ(parseCommandLine({"--help"}).options.action, Action::Help);
    EXPECT_EQ(parseCommandLine({"--version"}).options.action, Action::Version);
    EXPECT_EQ(parseCommandLine({"-h"}).options.action, Action::Help);
    EXPECT_EQ(parseCommandLine({"--output", "o", "-V", "a.xlsx"}).options.action, Action::Version);
    ParseResult helpWithError = parseCommandLine({"--colour", "red", "--help"});
    EXPECT_TRUE(helpWithError.ok());
    EXPECT_EQ(helpWithError.options.action, Action::Help);
    // After -- the text --help is only a file name, so the run needs --output or --in-place like
    // any other writing run.
    EXPECT_EQ(parseCommandLine({"--", "--help"}).usageError, "--output DIR or --in-place is required");
}

} // namespace
} // namespace quillset::cli
