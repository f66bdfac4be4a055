/*
 * Holds the table of every command-line option and the functions that read it. Each entry gives
 * its spellings, placeholder, help text, help section, value completion and run kind. An option
 * that fills an Options member directly also gives a pointer to that member: text for a string
 * value, flag for a switch. The table's order is the order of --help, and it sets the order in
 * which the completion script groups options. optionEntry and findOption look an entry up by id or
 * by spelling; optionHelpText walks the table once, writing a title whenever the section changes
 * and each option's lines through helpLines.
 */
#include "cli/OptionTable.h"

#include <algorithm>
#include <array>
#include <vector>

namespace quillset::cli {

namespace {

using engine::BuiltinProperty;
using enum OptionId;
using enum Section;
using enum ValueCompletion;

// The words --format takes, in the same order as ShowFormat's enumerators (Tsv, Csv, Json, Xlsx,
// Ods). As the option's values with Listed completion, they are also exactly the words the
// completion script offers after --format.
constexpr std::array<std::string_view, 5> kFormats{"tsv", "csv", "json", "xlsx", "ods"};
// The encodings --values-encoding completes to. UTF-8 has no word here, since an empty
// Options::valuesEncoding already stands for it, as it does for UTF-16 with a byte order mark.
constexpr std::array<std::string_view, 3> kValuesEncodings{"windows-1252", "latin-1", "utf-16"};
// The two --clean levels, offered by completion. The option's nonEmpty text, "personal or all",
// names the same two words in the form spokenList gives them.
constexpr std::array<std::string_view, 2> kCleanLevels{"personal", "all"};

// A property option: its help line is the property's name.
constexpr OptionEntry property(OptionId id, std::string_view name, std::string_view help, BuiltinProperty which)
{
    // Builds one of the eight property options, --title through --comments. Each takes a TEXT
    // value, sits in the Properties section, belongs to write runs and carries in .property the
    // BuiltinProperty it stands for. Unlike --output or --values it names no .text member, and
    // fields not named here keep their defaults.
    return {.id = id,
            .longName = name,
            .placeholder = "TEXT",
            .section = Properties,
            .help = help,
            .kind = RunKind::Write,
            .property = which};
}

// In the order of --help.
const std::array kOptions{
    OptionEntry{.id = Output,
                .longName = "--output",
                .placeholder = "DIR",
                .section = Targets,
                .help = "folder for the saved copies; it must exist",
                .completion = Folders,
                .kind = RunKind::Write,
                .nonEmpty = "a folder name",
                .text = &Options::outputFolder},
    OptionEntry{.id = InPlace,
                .longName = "--in-place",
                .section = Targets,
                .help = "save each document over itself, atomically, keeping its mode,\n"
                        "owner, ACL and extended attributes; a document that would not\n"
                        "change is not written. A symbolic link stays: the file it\n"
                        "leads to is saved. A document with other hard links is refused\n"
                        "(as in an output folder that is its own folder)",
                .kind = RunKind::Write,
                .flag = &Options::inPlace},
    OptionEntry{.id = BreakHardLinks,
                .longName = "--break-hard-links",
                .section = Targets,
                .help = "save a document with other hard links over itself all the same:\n"
                        "it becomes a file of its own, its other names keep the old one",
                .kind = RunKind::Write,
                .flag = &Options::breakHardLinks},
    OptionEntry{.id = NoClobber,
                .longName = "--no-clobber",
                .section = Targets,
                .help = "with --output: a file in the output folder that is not a FILE of\n"
                        "the run is not replaced; its document fails instead",
                .kind = RunKind::Write,
                .flag = &Options::noClobber},
    property(Title, "--title", "Title", BuiltinProperty::Title),
    OptionEntry{.id = TitleFromFileName,
                .longName = "--title-from-filename",
                .section = Properties,
                .help = "Title set to the document's file name, extension included (not\n"
                        "together with --title)",
                .kind = RunKind::Write},
    property(Subject, "--subject", "Subject", BuiltinProperty::Subject),
    property(Author, "--author", "Author", BuiltinProperty::Author),
    property(Manager, "--manager", "Manager", BuiltinProperty::Manager),
    property(Company, "--company", "Company", BuiltinProperty::Company),
    property(Category, "--category", "Category", BuiltinProperty::Category),
    property(Keywords, "--keywords", "Keywords", BuiltinProperty::Keywords),
    property(Comments, "--comments", "Comments", BuiltinProperty::Comments),
    OptionEntry{.id = Set,
                .longName = "--set",
                .placeholder = "NAME=VALUE",
                .repeats = true,
                .section = Properties,
                .help = "any built-in property by its name (see \"Property names\" below;\n"
                        "--set Title=TEXT is --title TEXT); a date and time as ISO 8601\n"
                        "(2024-05-01T09:30:00Z; no zone is UTC), a duration as ISO 8601\n"
                        "(PT2H30M); custom:NAME=TEXT is --custom NAME=TEXT. A document\n"
                        "whose format has no place for the property fails, saying so\n"
                        "(an empty VALUE asks nothing of it); repeatable",
                .completion = PropertyValues,
                .kind = RunKind::Write},
    OptionEntry{.id = Unset,
                .longName = "--unset",
                .placeholder = "NAME",
                .repeats = true,
                .section = Properties,
                .help = "remove the built-in property NAME where the format allows it,\n"
                        "otherwise empty it; a document whose format has no place for it\n"
                        "is left as it is, one that has it empty too; custom:NAME is\n"
                        "--remove-custom NAME; repeatable",
                .completion = PropertyNames,
                .kind = RunKind::Write},
    OptionEntry{.id = Clean,
                .longName = "--clean",
                .placeholder = "LEVEL",
                .section = Properties,
                .help = "unset a group of properties in every document: personal unsets\n"
                        "Author (in OpenDocument the initial creator), LastModifiedBy,\n"
                        "Manager, Company, PrintedBy, Template and HyperlinkBase; all\n"
                        "unsets every built-in property, the dates Created, Modified and\n"
                        "LastPrinted included (removed, not replaced), and removes every\n"
                        "custom property. A property the format has no place for is\n"
                        "skipped. A value given by another option is written after the\n"
                        "clean, so it stays. --report and --dry-run have a row for each\n"
                        "value removed",
                .completion = Listed,
                .values = kCleanLevels,
                .kind = RunKind::Write,
                .nonEmpty = "personal or all"},
    OptionEntry{.id = Custom,
                .longName = "--custom",
                .placeholder = "NAME=TEXT",
                .repeats = true,
                .section = Properties,
                .help = "the text custom property NAME, created when absent, replaced when\n"
                        "present (its name matched without regard to case); repeatable",
                .kind = RunKind::Write},
    OptionEntry{.id = RemoveCustom,
                .longName = "--remove-custom",
                .placeholder = "NAME",
                .repeats = true,
                .section = Properties,
                .help = "remove the custom property NAME where a document has it; repeatable",
                .kind = RunKind::Write},
    OptionEntry{.id = Values,
                .longName = "--values",
                .placeholder = "FILE",
                .section = ValuesPerFile,
                .help = "each row gives one document its own values (\"-\" for standard\n"
                        "input): a CSV file (RFC 4180, UTF-8), or the first sheet of a\n"
                        ".xlsx or .ods workbook (known by its content), with a header of\n"
                        "Path, any property names (see \"Property names\" below) and\n"
                        "custom:NAME columns (matched without regard to case; a last\n"
                        "\" (TYPE)\" of the engine's type words is no part of NAME), as\n"
                        "--show --format csv, xlsx or ods writes it; an empty cell of a\n"
                        "property a document's format has no place for changes nothing;\n"
                        "a workbook's faults name the row. The header's first\n"
                        "semicolon or tab instead of a comma makes that the separator. A\n"
                        "relative Path is taken from the CSV file's folder (the current\n"
                        "folder for standard input). A column that is absent leaves\n"
                        "that property alone; a cell sets it, an empty cell empties it. A\n"
                        "custom:NAME cell sets that text custom property, an empty one\n"
                        "removes it unless it reads as empty already (a document without\n"
                        "it shows an empty cell). A malformed CSV (unbalanced quote,\n"
                        "unknown column, two columns naming one property, custom names\n"
                        "matched without regard to case, a path given twice, text that is\n"
                        "not UTF-8 without --values-encoding) is a usage error with its\n"
                        "line number, found before any document is touched;\n"
                        "a row whose document is missing or unreadable fails that row only.\n"
                        "A cell changes its property only when it differs from the value\n"
                        "the document holds as a spreadsheet program would show it: line\n"
                        "ends (CR LF, LF, CR) compare equal; a boolean custom property\n"
                        "compares by value (true, TRUE, True, 1; false, FALSE, False, 0),\n"
                        "a number by value (14.03 is 14.0300), a date by the instant it\n"
                        "names (YYYY-MM-DD, or with THH:MM:SS and a zone; none is UTC);\n"
                        "all else as exact text. A property whose cell is unchanged is\n"
                        "left exactly as it is. A typed custom property whose cell gives\n"
                        "another value keeps its type (TRUE is written as the boolean\n"
                        "true); a cell that is not a value of its type, or that the\n"
                        "stored type cannot hold, fails its row (see --retype). A cell\n"
                        "that begins with apostrophes followed by =, +, -, @, a tab or\n"
                        "CR (as --show --format csv protects such a value) is read\n"
                        "with one apostrophe less.\n"
                        "No FILE with --values; a copy over the CSV file is a usage error",
                .completion = Files,
                .kind = RunKind::Write,
                .nonEmpty = "a file name",
                .text = &Options::valuesFile},
    OptionEntry{.id = ValuesEncoding,
                .longName = "--values-encoding",
                .placeholder = "ENC",
                .section = ValuesPerFile,
                .help = "the --values table is in ENC: windows-1252, latin-1 or utf-16 (a\n"
                        "table in UTF-16 with a byte order mark is read without it); a\n"
                        "CSV table's only, a usage error with a workbook",
                .completion = Listed,
                .values = kValuesEncodings,
                .kind = RunKind::Write,
                .text = &Options::valuesEncoding},
    OptionEntry{.id = Templates,
                .longName = "--templates",
                .section = ValuesPerFile,
                .help = "expand placeholders in every value given on the command line or\n"
                        "in the CSV: {name} the file name, {stem} it without the extension,\n"
                        "{ext} the extension without its dot, {folder} the name of the\n"
                        "folder holding the file, {index} its place in this run from 1,\n"
                        "{date} today as YYYY-MM-DD, {mtime} the file's modification time\n"
                        "(ISO 8601 in UTC: 2024-05-01T09:30:00Z), {old} the property's\n"
                        "current value, {{ and }} for braces. An unknown placeholder is a\n"
                        "usage error; a value that would grow past 4 MiB, the most a\n"
                        "property part may hold, fails its file. Without this option\n"
                        "braces are literal",
                .kind = RunKind::Write,
                .flag = &Options::templates},
    OptionEntry{.id = OnlyEmpty,
                .longName = "--only-empty",
                .section = ValuesPerFile,
                .help = "set a property only where the document has it empty now",
                .kind = RunKind::Write,
                .flag = &Options::onlyEmpty},
    OptionEntry{.id = Retype,
                .longName = "--retype",
                .section = ValuesPerFile,
                .help = "with --values: a typed custom property (boolean, number, date)\n"
                        "whose cell gives another value, or text that is not of its type,\n"
                        "becomes a text property with the cell's text; without it such a\n"
                        "property keeps its type and takes the cell's value, and a cell\n"
                        "that is not of the type fails its row",
                .kind = RunKind::Write,
                .flag = &Options::retype},
    OptionEntry{.id = DryRun,
                .longName = "--dry-run",
                .section = Runs,
                .help = "take every step of the run but the save and print, per file and\n"
                        "property that would change, the current and the new value\n"
                        "(tab-separated, escaped as --show escapes; \"(removed)\" for a\n"
                        "property that is removed or unset), and for a file that fails,\n"
                        "one line with \"(failed)\" as its property and the reason as its\n"
                        "new value; a change or a target the run would refuse fails the\n"
                        "file as in the run; write nothing. The last line, \"files to\n"
                        "change: N, properties to change: N, files unchanged: N, files\n"
                        "failing: N\", counts the files with a property that changes,\n"
                        "those properties, the files where every value stays as it is,\n"
                        "and the files that fail. --output and --in-place may be left\n"
                        "out (no target is checked then)",
                .kind = RunKind::Write,
                .flag = &Options::dryRun},
    OptionEntry{.id = Report,
                .longName = "--report",
                .placeholder = "FILE.csv",
                .section = Runs,
                .help = "after the run, write a CSV (\"-\": to standard output, not with\n"
                        "--dry-run) with one row per file and property whose value changes,\n"
                        "and one row per file that failed (Property empty): Path,\n"
                        "Property, Before, After, Outcome; the outcome is written,\n"
                        "removed, \"failed: REASON\" (nothing was written), \"written,\n"
                        "but: REASON\" (the file was written, then failed, such as a copy\n"
                        "that reads back otherwise), or \"dry run\" with --dry-run. The\n"
                        "report is saved whole at the end, replacing the old one\n"
                        "atomically; it may not be a FILE, a copy of the run, the\n"
                        "--values table or the --files-from list (a usage error)",
                .completion = Files,
                .kind = RunKind::Write,
                .nonEmpty = "a file name",
                .text = &Options::reportFile},
    OptionEntry{.id = KeepTimes,
                .longName = "--keep-times",
                .section = Runs,
                .help = "give each saved document the modification and access times its\n"
                        "source had (set before it takes its name; the access time again\n"
                        "after a read back for --report)",
                .kind = RunKind::Write,
                .flag = &Options::keepTimes},
    OptionEntry{.id = ReportAll,
                .longName = "--report-all",
                .section = Runs,
                .help = "with --report or --dry-run: a row (a line) for every property\n"
                        "each file was given, \"unchanged\" ones too, not only those that\n"
                        "change; in the report, a failed file's rows for each property\n"
                        "it was to get instead of its one failure row (a dry run then has\n"
                        "no line for it: its reason is on standard error)",
                .kind = RunKind::Write,
                .flag = &Options::reportAll},
    OptionEntry{.id = Quiet,
                .longName = "--quiet",
                .section = Runs,
                .help = "no progress line and no summary line",
                .flag = &Options::quiet},
    OptionEntry{.id = AllowBreakingSignatures,
                .longName = "--allow-breaking-signatures",
                .section = Runs,
                .help = "save digitally signed files even where the change invalidates\n"
                        "their signature; without it such a file fails with \"it is\n"
                        "digitally signed; changing its properties would invalidate the\n"
                        "signature\" and is left as it is (--dry-run shows that failure\n"
                        "too). A change no signature covers is saved either way, the\n"
                        "signature kept valid",
                .kind = RunKind::Write,
                .flag = &Options::allowBreakingSignatures},
    OptionEntry{.id = PasswordFile,
                .longName = "--password-file",
                .placeholder = "FILE",
                .section = Runs,
                .help = "passwords of password-protected files, one a line, from FILE\n"
                        "(\"-\" for standard input): each is tried in turn on each such\n"
                        "file, which is saved encrypted again with the same password and\n"
                        "method; a file none of them opens fails with \"password-protected:\n"
                        "none of the given passwords opens it\" and is left as it is",
                .completion = Files,
                .nonEmpty = "a file name or \"-\"",
                .text = &Options::passwordFile},
    OptionEntry{.id = AskPassword,
                .longName = "--ask-password",
                .section = Runs,
                .help = "ask once on the terminal, without echo, for a password to try on\n"
                        "password-protected files (after those of --password-file)",
                .flag = &Options::askPassword},
    OptionEntry{.id = FilesFrom,
                .longName = "--files-from",
                .placeholder = "FILE",
                .section = Runs,
                .help = "read more FILEs from FILE (\"-\" for standard input), one path a\n"
                        "line; empty lines are skipped; a copy over FILE is a usage error",
                .completion = Files,
                .nonEmpty = "a file name or \"-\"",
                .text = &Options::filesFrom},
    OptionEntry{.id = NulSeparated,
                .shortName = "-0",
                .section = Runs,
                .help = "with --files-from: the paths are separated by NUL characters, as\n"
                        "find -print0 writes them, so a name may hold a line break",
                .flag = &Options::nulSeparated},
    OptionEntry{.id = Jobs,
                .longName = "--jobs",
                .placeholder = "N",
                .section = Runs,
                .help = "handle N documents at the same time (default: one per\n"
                        "processor); output, failure lines, report rows and the progress\n"
                        "line keep the order of the FILEs, and a run refuses the same\n"
                        "saves whatever N is",
                .completion = JobCounts},
    OptionEntry{.id = Show,
                .longName = "--show",
                .section = Showing,
                .help = "print the path and the eight properties of each FILE (see\n"
                        "--properties)"},
    OptionEntry{.id = Audit,
                .longName = "--audit",
                .section = Showing,
                .help = "print each FILE's non-empty personal properties (those --clean\n"
                        "personal unsets; with --properties, those it lists, all adding\n"
                        "the custom properties) as tab-separated Path, Property, Value\n"
                        "lines, escaped as --show escapes; writes nothing. Exit status\n"
                        "1 when any such value is found (or a FILE cannot be read), 0\n"
                        "when none"},
    OptionEntry{.id = PropertyList,
                .longName = "--properties",
                .placeholder = "LIST",
                .section = Showing,
                .help = "with --show or --audit: the built-in properties to list, all or\n"
                        "names separated by commas (Title,Created,Company), in that order;\n"
                        "without it --show lists the eight of the property options. A\n"
                        "property a FILE's format has no place for is an empty field in\n"
                        "tsv, csv, xlsx and ods and left out of json",
                .completion = PropertyLists,
                .kind = RunKind::Read,
                .nonEmpty = "all or property names"},
    OptionEntry{.id = Format,
                .longName = "--format",
                .placeholder = "FORMAT",
                .section = Showing,
                .help = "with --show: tsv (the default) writes them tab-separated, with\n"
                        "tab, newline, carriage return and backslash written as\n"
                        "\\t \\n \\r \\\\, other control characters and bytes that are\n"
                        "not UTF-8 as \\xHH (file names in other lines too); csv writes\n"
                        "RFC 4180 CSV in UTF-8 with the texts exactly as stored, a header\n"
                        "Path,Title,...,Comments and one custom:NAME column per custom\n"
                        "property found in any FILE, in the order of their names (empty\n"
                        "where a FILE lacks it); a value that begins with =, +, -, @, a\n"
                        "tab or CR, after any apostrophes, gets one apostrophe more in\n"
                        "front, so that a spreadsheet program does not evaluate it\n"
                        "(--values takes it off again); json writes an array of one object per\n"
                        "FILE with its path, format, properties and custom properties\n"
                        "(name, type, value), or its error when it could not be read:\n"
                        "kind (not-found, not-a-document, encrypted, damaged,\n"
                        "unsupported, input-output) and message (bytes that are not\n"
                        "UTF-8 become U+FFFD there); xlsx and ods write the csv table as a\n"
                        "workbook (to -o FILE, or to standard output unless that is a\n"
                        "terminal: a usage error), every cell text, the header bold and\n"
                        "frozen, each custom column headed custom:NAME (TYPE)",
                .completion = Listed,
                .values = kFormats,
                .kind = RunKind::Show},
    OptionEntry{.id = OutputFile,
                .longName = "--output-file",
                .shortName = "-o",
                .placeholder = "FILE",
                .section = Showing,
                .help = "with --show: write to FILE instead of standard output, replacing\n"
                        "it whole at the end; it may not be a FILE or the --files-from\n"
                        "list (a usage error)",
                .completion = Files,
                .kind = RunKind::Show,
                .nonEmpty = "a file name",
                .text = &Options::showFile},
    OptionEntry{.id = Help, .longName = "--help", .shortName = "-h", .repeats = true, .help = "this text"},
    OptionEntry{
        .id = Version, .longName = "--version", .shortName = "-V", .repeats = true, .help = "the program's version"},
    OptionEntry{.id = EndOfOptions, .longName = "--", .repeats = true, .help = "every later argument is a FILE"},
};

// Section titles for --help. optionHelpText indexes them by a Section's numeric value, so the six
// strings must stay in the order of the Section enumerators. The empty first string gives that
// section no title line. Every other title ends in its own newline, so its first option starts on
// the next line.
constexpr std::array<std::string_view, 6> kHeadings{"",        "Property options:\n", "Values per file:\n",
                                                    "Runs:\n", "Showing:\n",          "Other options:\n"};

// The option's column in --help; a longer spelling has a line of its own.
constexpr std::size_t kSpellingWidth = 24;

// The option's spelling column: short name, then long name, then the placeholder for an option
// that takes a value. Examples are "-o, --output-file FILE", "-0" and "--output DIR".
std::string spelling(const OptionEntry& option)
{
    // Starting from the short name puts it before the long one, as in "-h, --help".
    std::string text(option.shortName);
    // The comma only separates two spellings; an option with just one of them gets none.
    if (!option.shortName.empty() && !option.longName.empty())
        text += ", ";
    text += option.longName;
    // Only an option that takes a value shows its placeholder, after a space.
    if (option.takesValue())
        text += ' ' + std::string(option.placeholder);
    return text;
}

// One option's --help lines: its spelling after a two-space margin, then its help starting 26
// characters in. Every further help line is indented to that same column, and the text ends in a
// newline.
std::string helpLines(const OptionEntry& option)
{
    // The two-space margin is part of text's length, which the padding below counts.
    std::string text = "  " + spelling(option);
    // Two spaces of margin plus the 24-character spelling column, so help text always begins 26
    // characters in.
    const std::string indent(kSpellingWidth + 2, ' ');
    // The spelling must leave at least two spaces before the help column. "  -o, --output-file
    // FILE" is 24 characters, and 24 + 2 is not more than 26, so two spaces pad it. "
    // --allow-breaking-signatures" is 29 characters, so its help starts on the next line after 26
    // spaces.
    text += text.size() + 2 > indent.size() ? '\n' + indent : std::string(indent.size() - text.size(), ' ');
    // Help texts hold their own line breaks. Each break is followed by the indent, so a long help
    // stays in its column below the first line.
    for (char c : option.help)
        text += c == '\n' ? '\n' + indent : std::string(1, c);
    // The final newline ends the last help line, so the next option or title starts on a line of
    // its own.
    return text + '\n';
}

} // namespace

// A view over the namespace-scope table in --help order, so it and any pointer into it stay valid
// while the program runs. Every entry added to kOptions is seen by each caller of optionTable,
// such as the completion builder.
std::span<const OptionEntry> optionTable()
{
    return kOptions;
}

// Returns the first entry with this id. The search's result is dereferenced without a check, so id
// must be an OptionId that has an entry in the table.
const OptionEntry& optionEntry(OptionId id)
{
    return *std::ranges::find(kOptions, id, &OptionEntry::id);
}

// Finds an option by one exact spelling, long ("--output") or short ("-o"), returning the first
// match in table order. It accepts no abbreviations and splits no "=value" part off.
const OptionEntry* findOption(std::string_view spelling)
{
    // Needed before the search: most entries have an empty shortName, and -0 has an empty
    // longName. Without this check, an empty spelling would match the first option without a short
    // name, --output.
    if (spelling.empty())
        return nullptr;
    // Both spellings are compared, so "-o" and "--output-file" return the same entry.
    auto found = std::ranges::find_if(kOptions, [&](const OptionEntry& option) {
        return option.longName == spelling || option.shortName == spelling;
    });
    // A spelling no option has, such as "--colour", gives nullptr.
    return found == kOptions.end() ? nullptr : &*found;
}

// Every built-in property's name in kEveryProperty order, in the form spokenList writes: commas
// between the names and "or" before the last.
std::string propertyNames()
{
    // The names are collected first because spokenList has to know which one is last.
    std::vector<std::string_view> names;
    // kEveryProperty is also the list propertyWords in the completion builder walks, so help and
    // completion name the same properties.
    for (BuiltinProperty property : engine::kEveryProperty)
        names.push_back(engine::nameOf(property));
    return spokenList(names);
}

// Joins values for a sentence. {} gives "", {"personal", "all"} gives "personal or all", and
// kFormats gives "tsv, csv, json, xlsx or ods", with no comma before "or".
std::string spokenList(std::span<const std::string_view> values)
{
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The separator is chosen by position: " or " before the last value (i + 1 equal to the
        // size), ", " before any other, and none before the first.
        if (i > 0)
            text += i + 1 == values.size() ? " or " : ", ";
        text += values[i];
    }
    return text;
}

// All option help under their section titles, in table order, with one blank line between sections
// and none at the start or end.
std::string optionHelpText()
{
    std::string text;
    // No section yet, so the first entry always differs and writes the first title.
    std::optional<Section> section;
    for (const OptionEntry& option : kOptions) {
        // A title is written whenever the section changes from one entry to the next. The entries
        // of one section must therefore stay together in the table; an entry placed apart would
        // print its section's title a second time.
        if (section != option.section) {
            // The blank line goes before every title but the first.
            if (section)
                text += '\n';
            // Entries that set no .section, such as --help, --version and --, take OptionEntry's
            // default section and the title this index gives it.
            text += kHeadings[static_cast<std::size_t>(option.section)];
            // Remembered so the following entries of this section add no title.
            section = option.section;
        }
        text += helpLines(option);
    }
    return text;
}

} // namespace quillset::cli
