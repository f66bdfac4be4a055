#include "cli/RunInputs.h"

#include "engine/EngineError.h"
#include "engine/PropertyKey.h"
#include "engine/SheetTable.h"
#include "job/Csv.h"
#include "job/RunSaves.h"
#include "job/Target.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <utility>

namespace quillset::cli {

using engine::BuiltinProperty;

namespace {

// The names and identity under which a path meets another: its folder resolved through links with the
// name as it is (where a rename lands), the whole path resolved when the name is a link, and the
// device and inode of the file it leads to.
struct PathKeys {
    std::vector<std::string> names;
    std::optional<std::pair<dev_t, ino_t>> identity;
};

PathKeys keysOf(const std::string& path, std::map<std::string, std::string>& folders)
{
    PathKeys keys;
    keys.names.push_back(RunSaves::resolvedTarget(path, &folders));
    struct stat status {};
    // What the name itself is answers for the file it leads to unless it is a link; no name, no file.
    if (::lstat(path.c_str(), &status) != 0)
        return keys;
    if (S_ISLNK(status.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
        if (resolved)
            keys.names.emplace_back(resolved.get());
        if (::stat(path.c_str(), &status) != 0)
            return keys;
    }
    keys.identity = std::pair(status.st_dev, status.st_ino);
    return keys;
}

bool meet(const PathKeys& a, const PathKeys& b)
{
    if (a.identity && a.identity == b.identity)
        return true;
    return std::ranges::any_of(a.names, [&](const std::string& name) { return std::ranges::count(b.names, name) > 0; });
}

// The files a run writes besides its copies: option and path. Any output option belongs here, so that
// outputOverlap checks it.
std::vector<std::pair<std::string, std::string>> outputsOfRun(const Options& options)
{
    std::vector<std::pair<std::string, std::string>> outputs;
    if (!options.reportFile.empty() && options.reportFile != "-")
        outputs.emplace_back("--report", options.reportFile);
    if (!options.showFile.empty())
        outputs.emplace_back("--output-file", options.showFile);
    return outputs;
}

// The files a run reads besides its FILEs: what they are and path.
std::vector<std::pair<std::string, std::string>> listsOfRun(const Options& options)
{
    std::vector<std::pair<std::string, std::string>> lists;
    if (!options.valuesFile.empty() && options.valuesFile != "-")
        lists.emplace_back("the --values table", options.valuesFile);
    if (!options.filesFrom.empty() && options.filesFrom != "-")
        lists.emplace_back("the --files-from list", options.filesFrom);
    return lists;
}

} // namespace

// An output that is a file the run reads or writes would destroy it: the usage error that says so,
// before anything is touched. An output (the report) may be no FILE, copy, table, list or other
// output; a copy may be no table or list (copies over FILEs are the record of saves' to refuse). Each
// file is compared with the few outputs and lists, so a long run costs no memory here.
std::optional<std::string> outputOverlap(const Options& options)
{
    const auto outputs = outputsOfRun(options);
    const bool copies = options.action == Action::WriteProperties && !options.dryRun;
    const auto lists = listsOfRun(options);
    if (outputs.empty() && !(copies && !lists.empty()))
        return std::nullopt;

    std::map<std::string, std::string> folders;
    auto keysOfAll = [&](const auto& files) {
        std::vector<PathKeys> keys;
        for (const auto& file : files)
            keys.push_back(keysOf(file.second, folders));
        return keys;
    };
    const std::vector<PathKeys> outputKeys = keysOfAll(outputs), listKeys = keysOfAll(lists);
    auto named = [](const std::pair<std::string, std::string>& file) {
        return file.first + " \"" + file.second + "\"";
    };
    auto overwrites = [](const std::string& output, const std::string& what) {
        return output + " is " + what + ": the run would overwrite it";
    };
    // The first output that the file with these keys is, and the overlap said from the output's side.
    auto check = [&](const PathKeys& keys, const std::function<std::string()>& what) -> std::optional<std::string> {
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            if (meet(keys, outputKeys[i]))
                return overwrites(named(outputs[i]), what());
        }
        return std::nullopt;
    };
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t earlier = 0; earlier < i; ++earlier) {
            if (meet(outputKeys[i], outputKeys[earlier]))
                return overwrites(named(outputs[i]), "the file of " + outputs[earlier].first + " too");
        }
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (auto fault = check(listKeys[i], [&] { return named(lists[i]); }))
            return fault;
    }
    for (const std::string& path : options.files) {
        if (!outputs.empty())
            if (auto fault = check(keysOf(path, folders), [&] { return "the FILE \"" + path + "\""; }))
                return fault;
        if (!copies)
            continue;
        const std::string target = options.inPlace ? path : job::targetPathFor(options.outputFolder, path);
        const PathKeys targetKeys = keysOf(target, folders);
        auto copy = [&] { return "the copy \"" + target + "\" of \"" + path + "\""; };
        if (auto fault = check(targetKeys, copy))
            return fault;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            if (meet(targetKeys, listKeys[i]))
                return overwrites(copy(), named(lists[i]));
        }
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> readWhole(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return "cannot read \"" + path + "\": " + std::strerror(errno);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad())
        return "cannot read \"" + path + "\"";
    return std::nullopt;
}

} // namespace

std::optional<std::string> readFilesFrom(Options& options, std::istream* in)
{
    if (options.filesFrom.empty())
        return std::nullopt;
    std::string text;
    if (options.filesFrom == "-") {
        if (!in)
            return std::string("--files-from -: there is no standard input to read");
        text.assign(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
    } else if (auto fault = readWhole(options.filesFrom, text)) {
        return "--files-from: " + *fault;
    }
    const char separator = options.nulSeparated ? '\0' : '\n';
    options.files.reserve(options.files.size() + std::size_t(std::ranges::count(text, separator)) + 1);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(separator, at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            options.files.push_back(text.substr(at, end - at)); // an empty entry is no file
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> readValues(Options& options, std::istream* in, job::ValuesRows& rows)
{
    if (options.valuesFile.empty())
        return std::nullopt;
    std::string bytes;
    if (options.valuesFile == "-") {
        if (!in)
            return std::string("--values -: there is no standard input to read");
        bytes.assign(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
    } else if (auto fault = readWhole(options.valuesFile, bytes)) {
        return "--values: " + *fault;
    }
    // A table from standard input takes relative paths from the current folder.
    const auto slash = options.valuesFile == "-" ? std::string::npos : options.valuesFile.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string()
                               : slash == 0               ? std::string("/")
                                                          : options.valuesFile.substr(0, slash);
    if (engine::looksLikeZip(bytes) && !options.valuesEncoding.empty())
        return options.valuesFile + ": the table is a workbook, which has no --values-encoding";
    job::ValuesTable table;
    try {
        // A workbook is known by its content, whatever the file's name: a zip package is never CSV text.
        table = engine::looksLikeZip(bytes)
                    ? job::readValuesSheet(engine::readSheet(bytes), folder, options.templates)
                    : job::readValuesTable(job::decodeValuesTable(std::move(bytes), options.valuesEncoding), folder,
                                           options.templates);
    } catch (const job::CsvError& error) {
        return options.valuesFile + ": " + error.what();
    } catch (const engine::EngineError& error) {
        return options.valuesFile + ": " + error.what();
    }
    for (BuiltinProperty property : table.builtinColumns) {
        if (options.choices[property].mode != job::ChoiceMode::DoNotChange)
            return options.valuesFile + ": the column \"" + std::string(engine::nameOf(property)) +
                   "\" and its option are both given";
    }
    for (const std::string& name : table.customColumns) {
        for (const job::CustomChoice& custom : options.custom) {
            if (engine::sameCustomName(custom.name, name))
                return options.valuesFile + ": the column \"custom:" + name + "\" and --custom or --remove-custom " +
                       name + " are both given";
        }
    }
    options.files.reserve(options.files.size() + table.rows.size());
    for (std::size_t i = 0; i < table.rows.size(); ++i)
        options.files.push_back(table.rows.path(i));
    rows = std::move(table.rows);
    return std::nullopt;
}

job::FilePlan planFor(const Options& options, const job::ValuesRows& rows, const std::string& date, std::size_t index)
{
    job::FilePlan plan;
    plan.choices = options.choices;
    plan.custom = options.custom;
    plan.templates = options.templates;
    plan.onlyEmpty = options.onlyEmpty;
    plan.allowBreakingSignatures = options.allowBreakingSignatures;
    plan.fields = {options.files[index], index + 1, date, {}};
    plan.retype = options.retype;
    if (index < rows.size()) {
        plan.asShown = true;
        const job::ValuesRow row = rows[index];
        for (BuiltinProperty property : engine::kEveryProperty) {
            if (const auto& cell = row.builtin[static_cast<std::size_t>(property)])
                plan.choices[property] = {job::ChoiceMode::ChangeTo, *cell};
        }
        plan.custom.insert(plan.custom.end(), row.custom.begin(), row.custom.end());
    }
    // After the row, so that what the row sets is written after the clean.
    job::addClean(options.clean, plan);
    return plan;
}

} // namespace quillset::cli
