#include "cli/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <optional>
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
    void takeOption(const std::string& argument)
    {
        std::string_view name = std::string_view(argument).substr(2);
        std::optional<std::string> inlineValue;
        if (auto equals = name.find('='); equals != std::string_view::npos) {
            inlineValue = std::string(name.substr(equals + 1));
            name = name.substr(0, equals);
        }

        if (name == "help" || name == "version" || name == "show" || name == "title-from-filename") {
            if (inlineValue) {
                fail("option --" + std::string(name) + " takes no value");
                return;
            }
            if (name == "help")
                help_ = true;
            else if (name == "version")
                version_ = true;
            else if (name == "show")
                setOnce(show_, name);
            else
                setOnce(titleFromFileName_, name);
            return;
        }

        std::optional<BuiltinProperty> property = propertyOption(name);
        if (!property && name != "output" && name != "jobs") {
            fail("unknown option --" + std::string(name));
            return;
        }
        std::optional<std::string> value = inlineValue ? inlineValue : nextValue();
        if (!value) {
            fail("option --" + std::string(name) + " needs a value");
            return;
        }
        if (name == "jobs") {
            takeJobs(*value);
            return;
        }
        if (!property) {
            if (!outputGiven_)
                result_.options.outputFolder = *value;
            setOnce(outputGiven_, name);
            return;
        }
        job::Choice& choice = result_.options.choices[*property];
        if (choice.mode != job::ChoiceMode::DoNotChange) {
            fail("option --" + std::string(name) + " is given more than once");
            return;
        }
        choice = {job::ChoiceMode::ChangeTo, *value};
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

    void setOnce(bool& flag, std::string_view name)
    {
        if (flag)
            fail("option --" + std::string(name) + " is given more than once");
        flag = true;
    }

    void checkCombination()
    {
        Options& options = result_.options;
        if (show_) {
            if (outputGiven_ || anyProperty_ || titleFromFileName_)
                return fail("--show cannot be combined with --output or property options");
            if (options.files.empty())
                return fail("no workbook given");
            options.action = Action::Show;
            return;
        }
        if (arguments_.empty())
            return fail("no arguments");
        if (!outputGiven_)
            return fail("--output DIR is required");
        if (options.outputFolder.empty())
            return fail("--output needs a folder name, not an empty text");
        job::Choice& title = options.choices[BuiltinProperty::Title];
        if (titleFromFileName_) {
            if (title.mode == job::ChoiceMode::ChangeTo)
                return fail("--title and --title-from-filename exclude each other");
            title.mode = job::ChoiceMode::UseFileName;
        }
        if (options.files.empty())
            return fail("no workbook given");
        options.action = Action::WriteProperties;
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
    bool outputGiven_ = false;
    bool anyProperty_ = false;
    bool jobsGiven_ = false;
};

} // namespace

ParseResult parseCommandLine(const std::vector<std::string>& arguments)
{
    return Parser(arguments).run();
}

std::string usageText()
{
    // One synopsis a line, "or:" before the later ones: help2man reads the manual page's synopsis from it.
    return "Usage: quillset-cli --output DIR [--jobs N] [PROPERTY-OPTION]... FILE...\n"
           "  or:  quillset-cli --show [--jobs N] FILE...\n"
           "  or:  quillset-cli --help | --version\n";
}

std::string helpText()
{
    return usageText() +
           "\n"
           "Sets the built-in document properties of workbooks and saves each one under its own file\n"
           "name into the output folder (which may be the workbook's own folder: the save then replaces\n"
           "it). An option given sets that property, an empty TEXT empties it; a property without an\n"
           "option keeps the value the workbook has. Nothing else in the workbook changes. A save never\n"
           "replaces a copy saved before in the same run, nor another FILE of the run: of two workbooks\n"
           "with the same file name the first one's copy stays and the later one fails.\n"
           "\n"
           "  --output DIR            folder for the saved copies; it must exist\n"
           "\n"
           "Property options:\n"
           "  --title TEXT            Title\n"
           "  --title-from-filename   Title set to the workbook's file name, extension included (not\n"
           "                          together with --title)\n"
           "  --subject TEXT          Subject\n"
           "  --author TEXT           Author\n"
           "  --manager TEXT          Manager\n"
           "  --company TEXT          Company\n"
           "  --category TEXT         Category\n"
           "  --keywords TEXT         Keywords\n"
           "  --comments TEXT         Comments\n"
           "\n"
           "Other options:\n"
           "  --show                  print the path and the eight properties of each FILE, tab-separated,\n"
           "                          with tab, newline, carriage return and backslash written as\n"
           "                          \\t \\n \\r \\\\, other control characters and bytes that are\n"
           "                          not UTF-8 as \\xHH (file names in other lines too)\n"
           "  --jobs N                handle N workbooks at the same time (default: one per\n"
           "                          processor); output, failure lines and the progress line keep\n"
           "                          the order of the FILEs, and a run refuses the same saves\n"
           "                          whatever N is\n"
           "  --help                  this text\n"
           "  --version               the program's version\n"
           "  --                      every later argument is a FILE\n"
           "\n"
           "An option's value may also be given as --option=TEXT.\n"
           "Exit status: 0 when every file succeeded, 1 when any failed (one line \"FILE: description\"\n"
           "each on standard error), 2 for a usage error such as a missing output folder.\n"
           "\n"
           "Examples:\n"
           "  quillset-cli --output out --author \"Ada Lovelace\" --company \"\" *.xlsx\n"
           "        saves a copy of each workbook into out/ with the author set and the company emptied\n"
           "  quillset-cli --output . --title-from-filename Budget.xls\n"
           "        sets the title of Budget.xls to \"Budget.xls\" in place\n"
           "  quillset-cli --show out/*.xlsx\n"
           "        prints the properties of the saved copies\n";
}

} // namespace quillset::cli
