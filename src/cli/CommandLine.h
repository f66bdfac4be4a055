#pragma once

#include "engine/BuiltinProperty.h"
#include "job/Choices.h"
#include "job/Cleaning.h"
#include "job/FilePlan.h"

#include <string>
#include <vector>

namespace quillset::cli {

enum ExitCode { ExitSuccess = 0, ExitSomeFailed = 1, ExitUsage = 2 };

enum class Action { WriteProperties, Show, Audit, Help, Version };

enum class ShowFormat { Tsv, Csv, Json, Xlsx, Ods };

struct Options {
    Action action = Action::WriteProperties;
    std::string outputFolder; // empty with --in-place or a dry run without --output
    bool inPlace = false;
    job::Choices choices;                          // a property without an option is left unchanged
    job::CleanLevel clean = job::CleanLevel::None; // --clean, laid over each file's plan
    std::vector<job::CustomChoice> custom;         // --custom and --remove-custom in their order
    std::vector<std::string> files;
    // Workbooks handled at the same time; 0 stands for one per processor.
    unsigned jobs = 0;
    ShowFormat format = ShowFormat::Tsv;
    // --properties: what --show and --audit list, in order; the eight for --show and the personal ones
    // for --audit when not given. everyProperty: "all", with which --audit lists custom properties too.
    std::vector<engine::BuiltinProperty> columns{engine::kBuiltinProperties.begin(), engine::kBuiltinProperties.end()};
    bool everyProperty = false;
    std::string valuesFile;    // --values: each file's own values, read by the runner
    std::string filesFrom;     // --files-from: "-" for standard input
    bool nulSeparated = false; // -0: the list is separated by NUL, not line breaks
    std::string passwordFile;  // --password-file: "-" for standard input; read by the runner
    bool askPassword = false;  // --ask-password: one password asked on the terminal
    std::string reportFile;
    std::string showFile; // --output-file: --show's output to this file instead of standard output
    bool templates = false;
    bool onlyEmpty = false;
    bool dryRun = false;
    bool keepTimes = false;
    bool breakHardLinks = false;          // save a FILE with other hard links over itself all the same
    bool allowBreakingSignatures = false; // signed files are refused otherwise
    bool noClobber = false;               // a file in the output folder that is no FILE of the run is not replaced
    bool quiet = false;                   // no progress line and no summary
    bool retype = false;                  // a typed custom property whose cell is another value becomes text
    bool reportAll = false;               // a row of the report and the dry run for every value, changed or not
    // --values-encoding: the table's encoding when it is not UTF-8; empty for UTF-8 (or UTF-16 by its
    // byte order mark).
    std::string valuesEncoding;

    const job::Choice& choice(engine::BuiltinProperty property) const { return choices[property]; }
};

struct ParseResult {
    Options options;
    std::string usageError; // empty when the command line is usable

    bool ok() const { return usageError.empty(); }
};

// Arguments without the program name. Touches no file: whether the output folder exists, the lists of
// --files-from and the table of --values are checked and read by the caller before the first workbook.
ParseResult parseCommandLine(const std::vector<std::string>& arguments);

// The usage error of a workbook table (--show --format xlsx or ods) that would go to standard output
// while it is a terminal, which it would only garble; empty when there is none.
std::string terminalOutputFault(const Options& options, bool standardOutputIsTerminal);

std::string usageText();
std::string helpText();

// The most --jobs accepts: more threads than this only cost memory.
inline constexpr unsigned kMostJobs = 1024;

} // namespace quillset::cli
