#include "cli/CommandLine.h"

#include "job/Template.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string_view>

namespace quillset::cli {

namespace {

using engine::BuiltinProperty;

// "--subject" for Subject: the option of each property is its name in lower case.
std::string optionNameOf(BuiltinProperty property)
{
    std::string name(engine::nameOf(property));
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return name;
}

bool knownValuesEncoding(const std::string& name)
{
    return name == "windows-1252" || name == "latin-1" || name == "utf-16";
}

std::optional<BuiltinProperty> propertyOption(std::string_view name)
{
    for (BuiltinProperty property : engine::kBuiltinProperties) {
        if (optionNameOf(property) == name)
            return property;
    }
    return std::nullopt;
}

class Parser {
public:
    explicit Parser(const std::vector<std::string>& arguments)
        : arguments_(arguments)
    {
    }

    ParseResult run()
    {
        bool optionsEnded = false;
        for (index_ = 0; index_ < arguments_.size(); ++index_) {
            const std::string& argument = arguments_[index_];
            if (!optionsEnded && argument == "--")
                optionsEnded = true;
            else if (!optionsEnded && argument.starts_with("--"))
                takeOption(argument);
            else if (!optionsEnded && argument == "-0")
                setOnce(result_.options.nulSeparated, "-0");
            else if (!optionsEnded && argument == "-h")
                help_ = true;
            else if (!optionsEnded && argument == "-V")
                version_ = true;
            else if (!optionsEnded && argument.size() > 1 && argument.front() == '-')
                fail("unknown option " + argument);
            else
                result_.options.files.push_back(argument);
        }
        // Asking for help or the version is always answered, whatever else the line holds.
        if (help_)
            return answer(Action::Help);
        if (version_)
            return answer(Action::Version);
        if (result_.ok())
            checkCombination();
        return result_;
    }

private:
    // Options that take no value, and the flag each sets.
    bool* flagNamed(std::string_view name)
    {
        Options& options = result_.options;
        if (name == "help")
            return &help_;
        if (name == "version")
            return &version_;
        if (name == "show")
            return &show_;
        if (name == "title-from-filename")
            return &titleFromFileName_;
        if (name == "in-place")
            return &options.inPlace;
        if (name == "templates")
            return &options.templates;
        if (name == "only-empty")
            return &options.onlyEmpty;
        if (name == "dry-run")
            return &options.dryRun;
        if (name == "keep-times")
            return &options.keepTimes;
        if (name == "break-hard-links")
            return &options.breakHardLinks;
        if (name == "allow-breaking-signatures")
            return &options.allowBreakingSignatures;
        if (name == "no-clobber")
            return &options.noClobber;
        if (name == "quiet")
            return &options.quiet;
        return nullptr;
    }

    // Options that take a text once, and where it goes.
    std::string* textOptionNamed(std::string_view name)
    {
        Options& options = result_.options;
        if (name == "output")
            return &options.outputFolder;
        if (name == "format")
            return &format_;
        if (name == "values")
            return &options.valuesFile;
        if (name == "report")
            return &options.reportFile;
        if (name == "files-from")
            return &options.filesFrom;
        if (name == "values-encoding")
            return &options.valuesEncoding;
        return nullptr;
    }

    void takeOption(const std::string& argument)
    {
        std::string_view name = std::string_view(argument).substr(2);
        std::optional<std::string> inlineValue;
        if (auto equals = name.find('='); equals != std::string_view::npos) {
            inlineValue = std::string(name.substr(equals + 1));
            name = name.substr(0, equals);
        }

        if (bool* flag = flagNamed(name)) {
            if (inlineValue)
                return fail("option --" + std::string(name) + " takes no value");
            // --help and --version may be repeated: they are answered whatever else is given.
            if (name == "help" || name == "version")
                *flag = true;
            else
                setOnce(*flag, "--" + std::string(name));
            return;
        }

        std::optional<BuiltinProperty> property = propertyOption(name);
        std::string* text = textOptionNamed(name);
        if (!property && !text && name != "jobs" && name != "custom" && name != "remove-custom")
            return fail("unknown option --" + std::string(name));
        std::optional<std::string> value = inlineValue ? inlineValue : nextValue();
        if (!value)
            return fail("option --" + std::string(name) + " needs a value");
        if (name == "jobs")
            return takeJobs(*value);
        if (name == "custom" || name == "remove-custom")
            return takeCustom(name == "custom", *value);
        if (text) {
            if (given_.contains(std::string(name)))
                return fail("option --" + std::string(name) + " is given more than once");
            given_.insert(std::string(name));
            *text = *value;
            return;
        }
        job::Choice& choice = result_.options.choices[*property];
        if (choice.mode != job::ChoiceMode::DoNotChange)
            return fail("option --" + std::string(name) + " is given more than once");
        choice = {job::ChoiceMode::ChangeTo, *value};
        anyProperty_ = true;
    }

    // --custom NAME=TEXT sets, --remove-custom NAME removes; a name once per command line.
    void takeCustom(bool set, const std::string& value)
    {
        const std::string option = set ? "--custom" : "--remove-custom";
        std::string name = value;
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
        auto lower = [](std::string text) {
            std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            return text;
        };
        for (const job::CustomChoice& earlier : result_.options.custom) {
            if (lower(earlier.name) == lower(name))
                return fail("the custom property \"" + name + "\" is given more than once");
        }
        result_.options.custom.push_back({name, text});
        anyProperty_ = true;
    }

    // Digits only: "0", "-1", "+2" and "2x" are refused rather than read as something else.
    void takeJobs(const std::string& value)
    {
        unsigned jobs = 0;
        bool digits = !value.empty() && std::ranges::all_of(value, [](unsigned char c) { return std::isdigit(c); });
        for (std::size_t i = 0; digits && i < value.size() && jobs <= kMostJobs; ++i)
            jobs = jobs * 10 + unsigned(value[i] - '0');
        if (!digits || jobs < 1 || jobs > kMostJobs)
            return fail("option --jobs needs a number from 1 to " + std::to_string(kMostJobs) + ", not \"" + value +
                        "\"");
        if (jobsGiven_)
            return fail("option --jobs is given more than once");
        jobsGiven_ = true;
        result_.options.jobs = jobs;
    }

    // The argument after an option is its value even when it begins with "-": a text may.
    std::optional<std::string> nextValue()
    {
        if (index_ + 1 >= arguments_.size())
            return std::nullopt;
        return arguments_[++index_];
    }

    void setOnce(bool& flag, const std::string& option)
    {
        if (flag)
            fail("option " + option + " is given more than once");
        flag = true;
    }

    bool given(std::string_view name) const { return given_.contains(std::string(name)); }

    void checkCombination()
    {
        Options& options = result_.options;
        if (options.nulSeparated && !given("files-from"))
            return fail("-0 needs --files-from");
        if (given("files-from") && options.filesFrom.empty())
            return fail("--files-from needs a file name or \"-\", not an empty text");
        if (show_)
            return checkShow();
        if (given("format"))
            return fail("--format needs --show");
        if (arguments_.empty())
            return fail("no arguments");
        if (given("output") && options.inPlace)
            return fail("--output and --in-place exclude each other");
        if (!given("output") && !options.inPlace && !options.dryRun)
            return fail("--output DIR or --in-place is required");
        if (given("output") && options.outputFolder.empty())
            return fail("--output needs a folder name, not an empty text");
        if (options.keepTimes && options.dryRun)
            return fail("--keep-times and --dry-run exclude each other: a dry run writes nothing");
        if (given("report") && options.reportFile.empty())
            return fail("--report needs a file name, not an empty text");
        if (options.reportFile == "-" && options.dryRun)
            return fail("--report - and --dry-run exclude each other: both write to standard output");
        if (options.noClobber && !given("output"))
            return fail("--no-clobber needs --output");
        if (given("values-encoding") && !given("values"))
            return fail("--values-encoding needs --values");
        if (given("values-encoding") && !knownValuesEncoding(options.valuesEncoding))
            return fail("option --values-encoding needs windows-1252, latin-1 or utf-16, not \"" +
                        options.valuesEncoding + "\"");
        job::Choice& title = options.choices[BuiltinProperty::Title];
        if (titleFromFileName_) {
            if (title.mode == job::ChoiceMode::ChangeTo)
                return fail("--title and --title-from-filename exclude each other");
            title.mode = job::ChoiceMode::UseFileName;
        }
        if (given("values")) {
            if (options.valuesFile.empty())
                return fail("--values needs a file name, not an empty text");
            if (!options.files.empty() || given("files-from"))
                return fail("--values gives the files: no FILE or --files-from with it");
        } else if (options.files.empty() && !given("files-from")) {
            return fail("no document given");
        }
        if (options.templates)
            checkTemplates();
        options.action = Action::WriteProperties;
    }

    void checkShow()
    {
        Options& options = result_.options;
        if (given("output") || anyProperty_ || titleFromFileName_ || options.inPlace || given("values") ||
            given("report") || options.templates || options.onlyEmpty || options.dryRun || options.keepTimes ||
            options.breakHardLinks || options.allowBreakingSignatures || options.noClobber || given("values-encoding"))
            return fail("--show cannot be combined with --output or property options");
        if (given("format")) {
            if (format_ == "tsv")
                options.format = ShowFormat::Tsv;
            else if (format_ == "csv")
                options.format = ShowFormat::Csv;
            else if (format_ == "json")
                options.format = ShowFormat::Json;
            else
                return fail("option --format needs tsv, csv or json, not \"" + format_ + "\"");
        }
        if (options.files.empty() && !given("files-from"))
            return fail("no document given");
        options.action = Action::Show;
    }

    // A faulty template is found before any file is read.
    void checkTemplates()
    {
        const Options& options = result_.options;
        for (BuiltinProperty property : engine::kBuiltinProperties) {
            const job::Choice& choice = options.choices[property];
            if (choice.mode != job::ChoiceMode::ChangeTo)
                continue;
            if (auto fault = job::templateFault(choice.text))
                return fail("--" + optionNameOf(property) + ": " + *fault);
        }
        for (const job::CustomChoice& custom : options.custom) {
            if (!custom.text)
                continue;
            if (auto fault = job::templateFault(*custom.text))
                return fail("--custom " + custom.name + ": " + *fault);
        }
    }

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
    bool help_ = false;
    bool version_ = false;
    bool show_ = false;
    bool titleFromFileName_ = false;
    bool anyProperty_ = false;
    bool jobsGiven_ = false;
    std::string format_;
    std::set<std::string> given_; // text options given
};

} // namespace

ParseResult parseCommandLine(const std::vector<std::string>& arguments)
{
    return Parser(arguments).run();
}

std::string usageText()
{
    // One synopsis a line, "or:" before the later ones: help2man reads the manual page's synopsis from it.
    return "Usage: quillset-cli (--output DIR | --in-place) [OPTION]... [PROPERTY-OPTION]... FILE...\n"
           "  or:  quillset-cli (--output DIR | --in-place) --values FILE.csv [OPTION]...\n"
           "  or:  quillset-cli --show [--format tsv|csv|json] [--jobs N] FILE...\n"
           "  or:  quillset-cli -h | --help | -V | --version\n";
}

std::string helpText()
{
    return usageText() +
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
           "\n"
           "  --output DIR            folder for the saved copies; it must exist\n"
           "  --in-place              save each document over itself, atomically, keeping its mode,\n"
           "                          owner, ACL and extended attributes; a document that would not\n"
           "                          change is not written. A symbolic link stays: the file it\n"
           "                          leads to is saved. A document with other hard links is refused\n"
           "                          (as in an output folder that is its own folder)\n"
           "  --break-hard-links      save a document with other hard links over itself all the same:\n"
           "                          it becomes a file of its own, its other names keep the old one\n"
           "  --no-clobber            with --output: a file in the output folder that is not a FILE of\n"
           "                          the run is not replaced; its document fails instead\n"
           "\n"
           "Property options:\n"
           "  --title TEXT            Title\n"
           "  --title-from-filename   Title set to the document's file name, extension included (not\n"
           "                          together with --title)\n"
           "  --subject TEXT          Subject\n"
           "  --author TEXT           Author\n"
           "  --manager TEXT          Manager\n"
           "  --company TEXT          Company\n"
           "  --category TEXT         Category\n"
           "  --keywords TEXT         Keywords\n"
           "  --comments TEXT         Comments\n"
           "  --custom NAME=TEXT      the text custom property NAME, created when absent, replaced when\n"
           "                          present (its name matched without regard to case); repeatable\n"
           "  --remove-custom NAME    remove the custom property NAME where a document has it; repeatable\n"
           "\n"
           "Values per file:\n"
           "  --values FILE.csv       each row gives one document its own values (\"-\" for standard\n"
           "                          input): a CSV file (RFC 4180, UTF-8) with a header of Path, any\n"
           "                          of Title, Subject, Author, Manager, Company, Category, Keywords,\n"
           "                          Comments and custom:NAME columns (matched without regard to\n"
           "                          case), as --show --format csv writes it. The header's first\n"
           "                          semicolon or tab instead of a comma makes that the separator. A\n"
           "                          relative Path is taken from the CSV file's folder (the current\n"
           "                          folder for standard input). A column that is absent leaves\n"
           "                          that property alone; a cell sets it, an empty cell empties it. A\n"
           "                          custom:NAME cell sets that text custom property, an empty one\n"
           "                          removes it unless it reads as empty already (a document without\n"
           "                          it shows an empty cell). A malformed CSV (unbalanced quote,\n"
           "                          unknown column, two columns naming one property, custom names\n"
           "                          matched without regard to case, a path given twice, text that is\n"
           "                          not UTF-8 without --values-encoding) is a usage error with its\n"
           "                          line number, found before any document is touched;\n"
           "                          a row whose document is missing or unreadable fails that row only.\n"
           "                          No FILE with --values; a copy over the CSV file is a usage error\n"
           "  --values-encoding ENC   the --values table is in ENC: windows-1252, latin-1 or utf-16 (a\n"
           "                          table in UTF-16 with a byte order mark is read without it)\n"
           "  --templates             expand placeholders in every value given on the command line or\n"
           "                          in the CSV: {name} the file name, {stem} it without the extension,\n"
           "                          {ext} the extension without its dot, {folder} the name of the\n"
           "                          folder holding the file, {index} its place in this run from 1,\n"
           "                          {date} today as YYYY-MM-DD, {old} the property's current value,\n"
           "                          {{ and }} for braces. An unknown placeholder is a usage error;\n"
           "                          a value that would grow past 4 MiB, the most a property part\n"
           "                          may hold, fails its file. Without this option braces are literal\n"
           "  --only-empty            set a property only where the document has it empty now\n"
           "\n"
           "Runs:\n"
           "  --dry-run               take every step of the run but the save and print, per file and\n"
           "                          property to set, the current and the new value (tab-separated,\n"
           "                          escaped as --show escapes; \"(removed)\" for a custom property\n"
           "                          that is removed); a change or a target the run would refuse\n"
           "                          fails the file as in the run; write nothing. --output and\n"
           "                          --in-place may be left out (no target is checked then)\n"
           "  --report FILE.csv       after the run, write a CSV (\"-\": to standard output, not with\n"
           "                          --dry-run) with one row per file and property that was to\n"
           "                          change: Path, Property, Before, After, Outcome; the\n"
           "                          outcome is written, removed, unchanged, \"failed: REASON\" (nothing\n"
           "                          was written), \"written, but: REASON\" (the file was written, then\n"
           "                          failed, such as a copy that reads back otherwise), or \"dry run\"\n"
           "                          with --dry-run. The report is saved whole at the end, replacing the\n"
           "                          old one atomically; it may not be a FILE, a copy of the run, the\n"
           "                          --values table or the --files-from list (a usage error)\n"
           "  --keep-times            give each saved document the modification and access times its\n"
           "                          source had (set before it takes its name; the access time again\n"
           "                          after a read back for --report)\n"
           "  --quiet                 no progress line and no summary line\n"
           "  --allow-breaking-signatures\n"
           "                          save digitally signed files even where the change invalidates\n"
           "                          their signature; without it such a file fails with \"it is\n"
           "                          digitally signed; changing its properties would invalidate the\n"
           "                          signature\" and is left as it is (--dry-run shows that failure\n"
           "                          too). A change no signature covers is saved either way, the\n"
           "                          signature kept valid\n"
           "  --files-from FILE       read more FILEs from FILE (\"-\" for standard input), one path a\n"
           "                          line; empty lines are skipped; a copy over FILE is a usage error\n"
           "  -0                      with --files-from: the paths are separated by NUL characters, as\n"
           "                          find -print0 writes them, so a name may hold a line break\n"
           "  --jobs N                handle N documents at the same time (default: one per\n"
           "                          processor); output, failure lines, report rows and the progress\n"
           "                          line keep the order of the FILEs, and a run refuses the same\n"
           "                          saves whatever N is\n"
           "\n"
           "Showing:\n"
           "  --show                  print the path and the eight properties of each FILE\n"
           "  --format FORMAT         with --show: tsv (the default) writes them tab-separated, with\n"
           "                          tab, newline, carriage return and backslash written as\n"
           "                          \\t \\n \\r \\\\, other control characters and bytes that are\n"
           "                          not UTF-8 as \\xHH (file names in other lines too); csv writes\n"
           "                          RFC 4180 CSV in UTF-8 with the texts exactly as stored, a header\n"
           "                          Path,Title,...,Comments and one custom:NAME column per custom\n"
           "                          property found in any FILE, in the order of their names (empty\n"
           "                          where a FILE lacks it); json writes an array of one object per\n"
           "                          FILE with its path, format, properties and custom properties\n"
           "                          (name, type, value), or its error when it could not be read:\n"
           "                          kind (not-found, not-a-document, encrypted, damaged,\n"
           "                          unsupported, input-output) and message (bytes that are not\n"
           "                          UTF-8 become U+FFFD there)\n"
           "\n"
           "Other options:\n"
           "  -h, --help              this text\n"
           "  -V, --version           the program's version\n"
           "  --                      every later argument is a FILE\n"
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
           "  quillset-cli --show --format csv *.xlsx > values.csv\n"
           "        writes the properties into a table to edit in a spreadsheet program\n"
           "  quillset-cli --values values.csv --output out --report report.csv\n"
           "        gives each document its edited values in a copy in out/ and lists what changed\n"
           "  find . -name '*.xlsx' -print0 | quillset-cli --files-from - -0 --in-place --templates --keywords '{old}; "
           "ok'\n"
           "        appends \"; ok\" to the keywords of every workbook below this folder, in place\n"
           "  quillset-cli --show out/*.xlsx\n"
           "        prints the properties of the saved copies\n";
}

} // namespace quillset::cli
