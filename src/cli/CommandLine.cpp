/*
 * Turns a command line into a ParseResult and builds the usage and help texts. A Parser reads the
 * arguments once. Each option goes through take, which records its value in values_ and fills
 * result_.options through the option table's member pointers or through the special routes for
 * --set, --unset, --custom, --remove-custom and --jobs. After the walk, help and version are
 * answered at once. Otherwise, if no fault has been found, checkCombination checks the options for
 * the run kind (show, audit or write) and fills in the settings derived from them. Faults go
 * through fail, which keeps only the first message, so parsing goes on after a fault but the
 * earliest one is reported.
 */
#include "cli/CommandLine.h"

#include "cli/OptionTable.h"
#include "engine/AsciiCase.h"
#include "engine/PropertyKey.h"
#include "engine/ValueText.h"
#include "job/Template.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string_view>

namespace quillset::cli {

namespace {

using engine::BuiltinProperty;
using enum OptionId;

// Lower case, because it is compared with the ASCII-lowered start of a --set or --unset name, so
// "Custom:Client" matches as well.
constexpr std::string_view kCustomPrefix = "custom:";

// Used once for each command line; it holds a reference to the arguments, so it must not outlive
// the vector passed to parseCommandLine.
class Parser {
public:
    explicit Parser(const std::vector<std::string>& arguments)
        : arguments_(arguments)
    {
    }

    // The index is a member because take may consume the next argument as a value through
    // nextValue, which advances it. A lone "-" and everything after "--" are taken as files, even
    // when they begin with "-".
    ParseResult run()
    {
        bool optionsEnded = false;
        for (index_ = 0; index_ < arguments_.size(); ++index_) {
            const std::string& argument = arguments_[index_];
            if (!optionsEnded && argument == "--")
                optionsEnded = true;
            else if (!optionsEnded && argument.size() > 1 && argument.front() == '-')
                take(argument);
            else
                result_.options.files.push_back(argument);
        }
        // Asking for help or the version is always answered, whatever else the line holds.
        if (given(Help))
            return answer(Action::Help);
        // Help is checked before Version, and both come before the combination checks. answer
        // returns a fresh result, so the options and any usage error found so far are dropped.
        if (given(Version))
            return answer(Action::Version);
        // Combination checks run only on a line whose options were each read without fault.
        if (result_.ok())
            checkCombination();
        return result_;
    }

private:
    // One option as given: "--name", "--name=value" or a short "-x".
    void take(const std::string& argument)
    {
        // Only a long option splits at its first '='. "--custom=A=B" gives the value "A=B",
        // "--name=" gives an empty value, and "-o=x" is looked up whole and is unknown.
        std::string_view spelt = argument;
        std::optional<std::string> inlineValue;
        if (const auto equals = spelt.find('='); spelt.starts_with("--") && equals != std::string_view::npos) {
            inlineValue = std::string(spelt.substr(equals + 1));
            spelt = spelt.substr(0, equals);
        }
        const OptionEntry* option = findOption(spelt);
        // "--=x" spells "--", which finds the end-of-options entry; here it is refused as unknown,
        // because only a bare "--" in run ends the options.
        if (!option || option->id == EndOfOptions)
            return fail("unknown option " + std::string(spelt));
        const std::string name(option->name());
        if (!option->takesValue()) {
            if (inlineValue)
                return fail("option " + name + " takes no value");
            return record(*option, {});
        }
        // An inline value wins; otherwise the next argument is consumed, even if it is missing or
        // begins with "-".
        std::optional<std::string> value = inlineValue ? inlineValue : nextValue();
        if (!value)
            return fail("option " + name + " needs a value");
        // These four routes skip record's duplicate check. --set, --unset, --custom and
        // --remove-custom may repeat, and their own checks refuse the same property twice.
        if (option->id == Jobs)
            return takeJobs(*option, *value);
        if (option->id == Custom || option->id == RemoveCustom)
            return takeCustom(option->id == Custom, *value);
        if (option->id == Set || option->id == Unset)
            return takeProperty(option->id == Set, *value);
        record(*option, *value);
    }

    // Notes the option and puts its value where it goes; only a repeatable option may come again.
    void record(const OptionEntry& option, const std::string& value)
    {
        // A repeatable option simply overwrites its value in values_, so only the last one is
        // kept.
        if (!option.repeats && given(option.id))
            return fail("option " + std::string(option.name()) + " is given more than once");
        values_[option.id] = value;
        Options& options = result_.options;
        // flag and text are pointers to members of Options, so the table decides which field an
        // option fills.
        if (option.flag)
            options.*option.flag = true;
        if (option.text)
            options.*option.text = value;
        // A shortcut option for a built-in property becomes a ChangeTo choice, so "--author X"
        // together with "--set Author=Y" is refused by choose.
        if (option.property)
            choose(*option.property, {job::ChoiceMode::ChangeTo, value});
    }

    // A built-in property's choice; one choice a property, whichever option makes it.
    void choose(BuiltinProperty property, job::Choice choice)
    {
        // Any mode other than DoNotChange counts as already chosen, whether it is ChangeTo, Unset
        // or set by a shortcut.
        if (result_.options.choices[property].mode != job::ChoiceMode::DoNotChange)
            return fail("the property " + std::string(engine::nameOf(property)) + " is given more than once");
        result_.options.choices[property] = std::move(choice);
    }

    // --set NAME=VALUE and --unset NAME: a built-in property by its name, or custom:NAME as --custom and
    // --remove-custom take it.
    void takeProperty(bool set, const std::string& value)
    {
        const std::string option = set ? "--set" : "--unset";
        std::string name = value;
        std::string text;
        if (set) {
            // Splits at the first '=', so "Title=a=b" sets Title to "a=b". For --unset the whole
            // value is the name.
            const auto equals = value.find('=');
            if (equals == std::string::npos)
                return fail("option --set needs NAME=VALUE, not \"" + value + "\"");
            name = value.substr(0, equals);
            text = value.substr(equals + 1);
        }
        // Recorded so that given(Set) or given(Unset) holds for the run-kind check, even when the
        // value turns out to name a custom property.
        values_[set ? Set : Unset] = value;
        // "custom:Client=x" is handed on as --custom "Client=x", and --unset "CUSTOM:Client" as
        // --remove-custom "Client". substr copes with names shorter than the prefix.
        if (engine::asciiLowered(name.substr(0, kCustomPrefix.size())) == kCustomPrefix)
            return takeCustom(set, name.substr(kCustomPrefix.size()) + (set ? "=" + text : std::string()));
        const std::optional<BuiltinProperty> property = engine::propertyNamed(name);
        if (!property)
            return fail("option " + option + ": unknown property \"" + name + "\" (a built-in property is one of " +
                        propertyNames() + "; a custom one is custom:NAME)");
        choose(*property, set ? job::Choice{job::ChoiceMode::ChangeTo, text} : job::Choice{job::ChoiceMode::Unset, {}});
    }

    // --custom NAME=TEXT sets, --remove-custom NAME removes; a name once per command line.
    void takeCustom(bool set, const std::string& value)
    {
        values_[set ? Custom : RemoveCustom] = value;
        const std::string option = set ? "--custom" : "--remove-custom";
        std::string name = value;
        // nullopt marks a removal; a set always carries a text, which may be empty.
        std::optional<std::string> text;
        if (set) {
            const auto equals = value.find('=');
            if (equals == std::string::npos)
                return fail("option --custom needs NAME=TEXT, not \"" + value + "\"");
            name = value.substr(0, equals);
            text = value.substr(equals + 1);
        }
        if (name.empty())
            return fail("option " + option + " needs a property name");
        // Comparing with sameCustomName over every earlier set or removal refuses, for example,
        // setting a name and removing it on the same line.
        for (const job::CustomChoice& earlier : result_.options.custom) {
            if (engine::sameCustomName(earlier.name, name))
                return fail("the custom property \"" + name + "\" is given more than once");
        }
        result_.options.custom.push_back({name, text});
    }

    // Digits only: "0", "-1", "+2" and "2x" are refused rather than read as something else.
    void takeJobs(const OptionEntry& option, const std::string& value)
    {
        unsigned jobs = 0;
        bool digits = !value.empty() && std::ranges::all_of(value, [](unsigned char c) { return std::isdigit(c); });
        // The loop stops once jobs exceeds kMostJobs, so a long run of digits cannot overflow; at
        // most one digit is read past the limit. "007" reads as 7 and is accepted, while "0" reads
        // as 0 and is refused.
        for (std::size_t i = 0; digits && i < value.size() && jobs <= kMostJobs; ++i)
            jobs = jobs * 10 + unsigned(value[i] - '0');
        if (!digits || jobs < 1 || jobs > kMostJobs)
            return fail("option --jobs needs a number from 1 to " + std::to_string(kMostJobs) + ", not \"" + value +
                        "\"");
        // Recorded only after the value is valid, so a repeated --jobs still meets record's
        // duplicate check.
        record(option, value);
        result_.options.jobs = jobs;
    }

    // The argument after an option is its value even when it begins with "-": a text may.
    std::optional<std::string> nextValue()
    {
        // At the end of the line there is no value; take reports that the option needs one.
        if (index_ + 1 >= arguments_.size())
            return std::nullopt;
        return arguments_[++index_];
    }

    bool given(OptionId id) const { return values_.contains(id); }
    // Uses at(), so it is called only after given has shown that the option is present.
    const std::string& valueOf(OptionId id) const { return values_.at(id); }

    // The table's rules for the value of an option given: a name where one is wanted, a value of its list.
    void checkValue(OptionId id)
    {
        const OptionEntry& option = optionEntry(id);
        if (!given(id))
            return;
        const std::string& value = valueOf(id);
        // The list match is exact and case-sensitive. nonEmpty holds the wording of what the
        // option needs, used only for the message.
        if (!option.nonEmpty.empty() && value.empty())
            fail(std::string(option.name()) + " needs " + std::string(option.nonEmpty) + ", not an empty text");
        else if (!option.values.empty() && std::ranges::find(option.values, value) == option.values.end())
            fail("option " + std::string(option.name()) + " needs " + spokenList(option.values) + ", not \"" + value +
                 "\"");
    }

    void needs(OptionId id, OptionId other)
    {
        if (given(id) && !given(other))
            fail(std::string(optionEntry(id).name()) + " needs " + std::string(optionEntry(other).name()));
    }

    void excludes(OptionId id, OptionId other, std::string_view why = {})
    {
        // why is appended directly after "exclude each other", so it starts with its own
        // separator, such as ": ...".
        if (given(id) && given(other))
            fail(std::string(optionEntry(id).name()) + " and " + std::string(optionEntry(other).name()) +
                 " exclude each other" + std::string(why));
    }

    // An option of another kind of run: --show and --audit take none of those that write, and the reverse.
    void checkRunKind(RunKind kind)
    {
        // Options of kind Any, or of the run's own kind, are allowed, and Read options are allowed
        // in Show and Audit runs. Only the first offending option, in table order, is reported.
        // For example, a Read option in a write run gives "X needs --show or --audit".
        for (const OptionEntry& option : optionTable()) {
            const bool reads = option.kind == RunKind::Read && kind != RunKind::Write;
            if (option.kind == RunKind::Any || option.kind == kind || reads || !given(option.id))
                continue;
            if (kind == RunKind::Show)
                return fail("--show cannot be combined with --output or property options");
            if (kind == RunKind::Audit)
                return fail("--audit cannot be combined with " + std::string(option.name()));
            return fail(std::string(option.name()) +
                        (option.kind == RunKind::Read ? " needs --show or --audit" : " needs --show"));
        }
    }

    // Standard input can be read once: by one list, table or password file.
    void checkStandardInput()
    {
        const Options& options = result_.options;
        // Only a password file read from "-" can collide. The loop pairs each other option's id
        // with a pointer to its text, and reports the first one that is also "-".
        if (options.passwordFile != "-")
            return;
        for (auto [id, value] : {std::pair{FilesFrom, &options.filesFrom}, std::pair{Values, &options.valuesFile}}) {
            if (*value == "-")
                return fail("--password-file - and " + std::string(optionEntry(id).name()) +
                            " - cannot both read standard input");
        }
    }

    // In this order: with more than one fault, the first found is the one reported.
    void checkCombination()
    {
        // With no arguments at all, the loop in run does nothing and the line ends up here.
        if (arguments_.empty())
            return fail("no arguments");
        needs(NulSeparated, FilesFrom);
        checkValue(FilesFrom);
        checkValue(PasswordFile);
        checkStandardInput();
        excludes(Show, Audit);
        // Show is tested first; giving both has already been faulted by excludes.
        const RunKind kind = given(Show) ? RunKind::Show : given(Audit) ? RunKind::Audit : RunKind::Write;
        checkRunKind(kind);
        // The run-specific checks assume a consistent line, so they run only when no fault has
        // been found yet.
        if (!result_.ok())
            return;
        if (kind == RunKind::Show)
            return checkShow();
        if (kind == RunKind::Audit)
            return checkAudit();
        checkWrite();
    }

    void checkWrite()
    {
        Options& options = result_.options;
        excludes(Output, InPlace);
        // A dry run writes nothing, so it needs neither --output nor --in-place.
        if (!given(Output) && !options.inPlace && !options.dryRun)
            fail("--output DIR or --in-place is required");
        checkValue(Output);
        excludes(KeepTimes, DryRun, ": a dry run writes nothing");
        checkValue(Report);
        if (options.reportFile == "-" && options.dryRun)
            fail("--report - and --dry-run exclude each other: both write to standard output");
        needs(NoClobber, Output);
        needs(ValuesEncoding, Values);
        needs(Retype, Values);
        if (options.reportAll && options.reportFile.empty() && !options.dryRun)
            fail("--report-all needs --report or --dry-run");
        checkValue(ValuesEncoding);
        excludes(Title, TitleFromFileName);
        if (given(TitleFromFileName) && options.choices[BuiltinProperty::Title].mode != job::ChoiceMode::DoNotChange)
            fail("--title-from-filename and --set or --unset Title exclude each other");
        checkValue(Clean);
        // Any value other than "all" means Personal; this relies on checkValue having limited the
        // value to the table's list.
        if (given(Clean))
            options.clean = valueOf(Clean) == "all" ? job::CleanLevel::All : job::CleanLevel::Personal;
        checkValue(Values);
        if (given(Values) && (!options.files.empty() || given(FilesFrom)))
            fail("--values gives the files: no FILE or --files-from with it");
        if (!given(Values) && options.files.empty() && !given(FilesFrom))
            fail("no document given");
        // Stops before changing the Title choice or checking values, so nothing more is added to a
        // faulty result.
        if (!result_.ok())
            return;
        if (given(TitleFromFileName))
            options.choices[BuiltinProperty::Title].mode = job::ChoiceMode::UseFileName;
        // With --templates, values are templates and are checked for template faults; otherwise
        // they are parsed as dates and durations.
        if (options.templates)
            checkTemplates();
        else
            checkKinds();
        options.action = Action::WriteProperties;
    }

    void checkShow()
    {
        Options& options = result_.options;
        checkValue(Format);
        if (given(Format)) {
            const std::string& format = valueOf(Format);
            // Anything else left after checkValue, that is "tsv", maps to Tsv. Without --format,
            // options.format keeps its default.
            options.format = format == "csv"    ? ShowFormat::Csv
                             : format == "json" ? ShowFormat::Json
                             : format == "xlsx" ? ShowFormat::Xlsx
                             : format == "ods"  ? ShowFormat::Ods
                                                : ShowFormat::Tsv;
        }
        if (options.files.empty() && !given(FilesFrom))
            fail("no document given");
        takeColumns({engine::kBuiltinProperties.begin(), engine::kBuiltinProperties.end()});
        options.action = Action::Show;
    }

    void checkAudit()
    {
        if (result_.options.files.empty() && !given(FilesFrom))
            fail("no document given");
        takeColumns({job::kPersonalProperties.begin(), job::kPersonalProperties.end()});
        result_.options.action = Action::Audit;
    }

    // --properties all, or names separated by commas, each once; otherwise the run's own.
    void takeColumns(std::vector<BuiltinProperty> fallback)
    {
        Options& options = result_.options;
        checkValue(PropertyList);
        options.columns.clear();
        // The fallback columns are also used when a fault was already found, so columns is never
        // left empty by an early return.
        if (!given(PropertyList) || !result_.ok()) {
            options.columns = std::move(fallback);
            return;
        }
        const std::string& list = valueOf(PropertyList);
        if (list == "all") {
            options.columns.assign(engine::kEveryProperty.begin(), engine::kEveryProperty.end());
            options.everyProperty = true;
            return;
        }
        // Using "<=" makes the piece after the last comma count. For "Title,Author" (12
        // characters): at 0 the comma is at 5, giving "Title"; at 6 there is no comma, so 12 is
        // used, giving "Author"; at becomes 13 and the loop ends.
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            const std::string name = list.substr(at, comma - at);
            const std::optional<BuiltinProperty> property = engine::propertyNamed(name);
            if (!property)
                return fail("option --properties: unknown property \"" + name + "\" (all, or names of " +
                            propertyNames() + " separated by commas)");
            if (std::ranges::count(options.columns, *property))
                return fail("option --properties names " + std::string(engine::nameOf(*property)) + " twice");
            options.columns.push_back(*property);
            at = comma + 1;
        }
    }

    // A date or a duration that no document could take is found before any file is read.
    void checkKinds()
    {
        for (BuiltinProperty property : engine::kEveryProperty) {
            const job::Choice& choice = result_.options.choices[property];
            // An empty text empties the property, so only non-empty ChangeTo values are parsed.
            if (choice.mode != job::ChoiceMode::ChangeTo || choice.text.empty())
                continue;
            const engine::ValueKind kind = engine::kindOf(property);
            if (kind == engine::ValueKind::Instant && !engine::instantOfText(choice.text))
                return fail("--set " + std::string(engine::nameOf(property)) + ": \"" + choice.text +
                            "\" is not a date and time in ISO 8601 form (2024-05-01T09:30:00Z)");
            if (kind == engine::ValueKind::Duration && !engine::durationOfText(choice.text))
                return fail("--set " + std::string(engine::nameOf(property)) + ": \"" + choice.text +
                            "\" is not a duration in ISO 8601 form (PT2H30M)");
        }
    }

    // A faulty template is found before any file is read.
    void checkTemplates()
    {
        const Options& options = result_.options;
        for (BuiltinProperty property : engine::kEveryProperty) {
            if (options.choices[property].mode != job::ChoiceMode::ChangeTo)
                continue;
            if (auto fault = job::templateFault(options.choices[property].text))
                return fail(optionOf(property) + ": " + *fault);
        }
        // Removals carry no text and have nothing to check.
        for (const job::CustomChoice& custom : options.custom) {
            if (!custom.text)
                continue;
            if (auto fault = job::templateFault(*custom.text))
                return fail("--custom " + custom.name + ": " + *fault);
        }
    }

    // The option that gave a property its value: its own, or --set NAME.
    std::string optionOf(BuiltinProperty property) const
    {
        // A property can have only one choice, so at most one shortcut option can have given it.
        // Without one, the value came from --set.
        for (const OptionEntry& option : optionTable()) {
            if (option.property == property && given(option.id))
                return std::string(option.name());
        }
        return "--set " + std::string(engine::nameOf(property));
    }

    // Later faults are dropped. Callers return right after fail to end their own step, but the
    // steps that follow still run.
    void fail(std::string message)
    {
        if (result_.usageError.empty())
            result_.usageError = std::move(message);
    }

    ParseResult answer(Action action)
    {
        ParseResult answered;
        answered.options.action = action;
        return answered;
    }

    const std::vector<std::string>& arguments_;
    std::size_t index_ = 0;
    ParseResult result_;
    // Ordered by OptionId. The empty string is stored for options that take no value, so presence
    // is what given tests.
    std::map<OptionId, std::string> values_; // the options given, each with its last value
};

} // namespace

ParseResult parseCommandLine(const std::vector<std::string>& arguments)
{
    return Parser(arguments).run();
}

std::string terminalOutputFault(const Options& options, bool standardOutputIsTerminal)
{
    // An empty string means no fault. Only a Show run that writes xlsx or ods to standard output
    // on a terminal is refused; "-o FILE" or a redirect passes.
    const bool workbook = options.format == ShowFormat::Xlsx || options.format == ShowFormat::Ods;
    if (options.action != Action::Show || !workbook || !options.showFile.empty() || !standardOutputIsTerminal)
        return {};
    return std::string("--format ") + (options.format == ShowFormat::Xlsx ? "xlsx" : "ods") +
           " is a binary workbook; write it with -o FILE or redirect standard output";
}

std::string usageText()
{
    // One synopsis a line, "or:" before the later ones: help2man reads the manual page's synopsis from it.
    return "Usage: quillset-cli (--output DIR | --in-place) [OPTION]... [PROPERTY-OPTION]... FILE...\n"
           "  or:  quillset-cli (--output DIR | --in-place) --values FILE [OPTION]...\n"
           "  or:  quillset-cli --show [--format tsv|csv|json|xlsx|ods] [--properties LIST] [--jobs N] FILE...\n"
           "  or:  quillset-cli --audit [--properties LIST] [--jobs N] FILE...\n"
           "  or:  quillset-cli -h | --help | -V | --version\n";
}

namespace {

// Before the options and after them; the options' lines come from the option table.
const char* const kIntro =
    "\n"
    "Sets the document properties of office documents and saves each one under its own file name\n"
    "into the output folder (which may be the document's own folder: the save then replaces it),\n"
    "or over itself with --in-place. An option given sets that property, an empty TEXT empties it;\n"
    "a property without an option keeps the value the document has, and a value equal to the one\n"
    "the document has is left as it is. Nothing else in the document changes. A save never\n"
    "replaces a copy saved before in the same run, nor another FILE of the run: of two documents\n"
    "with the same file name the first one's copy stays and the later one fails. With --report,\n"
    "every copy is read back before it counts as written, and a value that reads back otherwise\n"
    "fails the file.\n"
    "\n"
    "A FILE is read by its content, whatever its name; these kinds are edited:\n"
    "  workbooks               .xlsx .xlsm .xltx .xltm .xlam .xlsb .xls .xlt .xla\n"
    "  word-processing         .docx .docm .dotx .dotm .doc .dot\n"
    "  presentations           .pptx .pptm .potx .potm .ppsx .ppsm .ppt .pot .pps\n"
    "  OpenDocument            .odt .ott .ods .ots .odp .otp\n"
    "\n";

// Printed after the option lines and the property names, as helpText joins them.
const char* const kClosing =
    "\n"
    "An option's value may also be given as --option=TEXT.\n"
    "A run that writes ends with a summary line on standard error: how many files were written\n"
    "(in a dry run: are to write), were left unchanged and failed; --quiet leaves it out. On a\n"
    "terminal a progress line is shown on standard error as well.\n"
    "Exit status: 0 when every file succeeded, 1 when any failed (one line \"FILE: description\"\n"
    "each on standard error) or standard output or the report could not be written whole, 2 for a\n"
    "usage error such as a missing output folder or a malformed --values file.\n"
    "\n"
    "Examples:\n"
    "  quillset-cli --output out --author \"Ada Lovelace\" --company \"\" *.xlsx\n"
    "        saves a copy of each workbook into out/ with the author set and the company emptied\n"
    "  quillset-cli --in-place --company \"Tarnwick\" report.docx slides.pptx minutes.odt\n"
    "        sets the company of a text document, a presentation and an OpenDocument text\n"
    "  quillset-cli --output . --title-from-filename Budget.xls\n"
    "        sets the title of Budget.xls to \"Budget.xls\" in place\n"
    "  quillset-cli --show --format xlsx -o values.xlsx *.xlsx\n"
    "        writes the properties into a workbook to edit in a spreadsheet program\n"
    "  quillset-cli --values values.xlsx --output out --report report.csv\n"
    "        gives each document its edited values in a copy in out/ and lists what changed\n"
    "  find . -name '*.xlsx' -print0 | quillset-cli --files-from - -0 --in-place --templates --keywords '{old}; "
    "ok'\n"
    "        appends \"; ok\" to the keywords of every workbook below this folder, in place\n"
    "  quillset-cli --in-place --clean personal --report cleaned.csv *.docx\n"
    "        removes the names of people and organisations, listing each value removed\n"
    "  quillset-cli --audit *.docx\n"
    "        lists the personal values left; exit status 1 when there is any\n"
    "  quillset-cli --show out/*.xlsx\n"
    "        prints the properties of the saved copies\n";

// The names --set, --unset, --properties and the tables take, by the kind of value each holds.
std::string propertyNamesText()
{
    // Property names grouped by value kind, in the order of kEveryProperty within each group.
    std::string text = "\nProperty names (matched without regard to case), by the kind of value each takes:\n";
    const std::pair<engine::ValueKind, std::string_view> kinds[] = {
        {engine::ValueKind::Text, "text"},
        {engine::ValueKind::Instant, "date and time, ISO 8601 (2024-05-01T09:30:00Z)"},
        {engine::ValueKind::Duration, "duration, ISO 8601 (PT2H30M)"}};
    for (const auto& [kind, spoken] : kinds) {
        text += "  " + std::string(spoken) + ":\n";
        std::string line = "   ";
        for (BuiltinProperty property : engine::kEveryProperty) {
            if (engine::kindOf(property) != kind)
                continue;
            const std::string_view name = engine::nameOf(property);
            // Each name adds one space plus its length, and a line may reach 80 characters. A
            // 75-character line with a 5-letter name gives 81, so the name starts a new line; with
            // a 4-letter name it becomes exactly 80.
            if (line.size() + name.size() + 1 > 80) {
                text += line + '\n';
                line = "   ";
            }
            line += " " + std::string(name);
        }
        text += line + '\n';
    }
    return text;
}

} // namespace

std::string helpText()
{
    // The synopsis, then the intro, the option lines from the table, the property names and the
    // closing text, in that order.
    return usageText() + kIntro + optionHelpText() + propertyNamesText() + kClosing;
}

} // namespace quillset::cli
