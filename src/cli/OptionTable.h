#pragma once

#include "cli/CommandLine.h"
#include "engine/BuiltinProperty.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillset::cli {

// Every option of quillset-cli, once. The parser, its combination checks, the option lines of --help
// (and so the manual page) and the bash completion are all read from this table.
enum class OptionId {
    Output,
    OutputFile,
    InPlace,
    BreakHardLinks,
    NoClobber,
    Title,
    TitleFromFileName,
    Subject,
    Author,
    Manager,
    Company,
    Category,
    Keywords,
    Comments,
    Set,
    Unset,
    Clean,
    Custom,
    RemoveCustom,
    Values,
    ValuesEncoding,
    Templates,
    OnlyEmpty,
    Retype,
    DryRun,
    Report,
    ReportAll,
    KeepTimes,
    Quiet,
    AllowBreakingSignatures,
    PasswordFile,
    AskPassword,
    FilesFrom,
    NulSeparated,
    Jobs,
    Show,
    Audit,
    PropertyList,
    Format,
    Help,
    Version,
    EndOfOptions,
};

// The headings of --help, in their order; the first has none.
enum class Section { Targets, Properties, ValuesPerFile, Runs, Showing, Other };

// What the completion offers for an option's value.
// PropertyNames, PropertyValues and PropertyLists: the built-in properties' names as --unset, --set
// (NAME=) and --properties take them.
enum class ValueCompletion { Nothing, Files, Folders, JobCounts, Listed, PropertyNames, PropertyValues, PropertyLists };

// Which kind of run an option belongs to: an option of another kind is a usage error. Read: --show or
// --audit.
enum class RunKind { Any, Write, Show, Audit, Read };

struct OptionEntry {
    OptionId id = OptionId::EndOfOptions;
    std::string_view longName = {};    // "--output"; empty for an option with a short form only
    std::string_view shortName = {};   // "-h"; empty for none
    std::string_view placeholder = {}; // the value's name in --help ("DIR"); empty when it takes none
    bool repeats = false;              // may be given more than once
    Section section = Section::Other;
    std::string_view help = {}; // its lines in --help, already wrapped, joined by '\n'
    ValueCompletion completion = ValueCompletion::Nothing;
    std::span<const std::string_view> values = {}; // the values it accepts, when they are a fixed list
    RunKind kind = RunKind::Any;
    std::string_view nonEmpty = {}; // what an empty value should have been ("a folder name"); empty: may be empty
    // Where it goes in the options: a flag, a text, or the property it sets. Options without one (--show,
    // --custom, --jobs, ...) the parser handles itself.
    bool Options::*flag = nullptr;
    std::string Options::*text = nullptr;
    std::optional<engine::BuiltinProperty> property = std::nullopt;

    bool takesValue() const { return !placeholder.empty(); }
    // "--output", or "-0" for an option with no long form.
    std::string_view name() const { return longName.empty() ? shortName : longName; }
};

std::span<const OptionEntry> optionTable();
const OptionEntry& optionEntry(OptionId id);
// The option spelt so ("--output" or "-h"), or none.
const OptionEntry* findOption(std::string_view spelling);

// "Title, Subject, ... or Version": the built-in properties' names as the messages list them.
std::string propertyNames();

// "tsv, csv or json": a fixed list of values as the messages name it.
std::string spokenList(std::span<const std::string_view> values);

// The option lines of --help, section by section with their headings.
std::string optionHelpText();

// The bash completion script; extensions: the office files' extensions joined by '|'.
std::string bashCompletion(std::string_view extensions);

} // namespace quillset::cli
