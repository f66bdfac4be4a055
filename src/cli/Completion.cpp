/*
 * Writes a bash completion script from the option table, so the options it offers and the way it
 * completes their values follow the table. valueLines turns an option's completion kind into bash
 * lines, and valueGroups merges options whose lines are identical. caseOver writes those groups as
 * a case statement, once over $prev for a value in its own word and once over $cur for
 * "--option=value". bashCompletion joins both statements, the option word list and document-file
 * completion into one function registered for quillset-cli.
 */
#include "cli/OptionTable.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace quillset::cli {

namespace {

// The built-in properties' names, each followed by suffix.
std::string propertyWords(std::string_view suffix)
{
    // Spaces go only between words. With suffix "=" each word ends in "=", ready for the value
    // typed after it.
    std::string words;
    for (engine::BuiltinProperty property : engine::kEveryProperty)
        words += (words.empty() ? "" : " ") + std::string(engine::nameOf(property)) + std::string(suffix);
    return words;
}

// The lines that complete an option's value, the word being in $cur.
std::string valueLines(const OptionEntry& option)
{
    const std::string indent(12, ' ');
    switch (option.completion) {
    // No lines, so the branch for such an option only returns: after it, neither files nor options
    // are offered.
    case ValueCompletion::Nothing: return {};
    case ValueCompletion::Files: return indent + "_filedir\n";
    case ValueCompletion::Folders: return indent + "_filedir -d\n";
    case ValueCompletion::JobCounts:
        // If nproc fails, its output is empty and only 1 is offered.
        return indent + "# A number, not a file: one job, or one per processor.\n" + indent +
               "COMPREPLY=($(compgen -W \"1 $(nproc 2>/dev/null)\" -- \"$cur\"))\n";
    case ValueCompletion::Listed: {
        std::string words;
        for (std::string_view value : option.values) {
            if (!words.empty())
                words += ' ';
            words += value;
        }
        return indent + "COMPREPLY=($(compgen -W \"" + words + "\" -- \"$cur\"))\n";
    }
    case ValueCompletion::PropertyNames:
        return indent + "COMPREPLY=($(compgen -W \"" + propertyWords("") + " custom:\" -- \"$cur\"))\n";
    case ValueCompletion::PropertyValues:
        // NAME= is only the beginning of the word: no space after it.
        return indent + "compopt -o nospace\n" + indent + "COMPREPLY=($(compgen -W \"" + propertyWords("=") +
               " custom:\" -- \"$cur\"))\n";
    // With cur "Title,Sub", prefix becomes "Title," and compgen matches only "Sub"; -P puts the
    // prefix back before each candidate.
    case ValueCompletion::PropertyLists:
        // The name after the last comma; the names before it stay.
        return indent + "local prefix=\"\"\n" + indent + "[[ $cur == *,* ]] && prefix=\"${cur%,*},\"\n" + indent +
               "COMPREPLY=($(compgen -P \"$prefix\" -W \"all " + propertyWords("") + "\" -- \"${cur##*,}\"))\n";
    }
    return {};
}

// The options that take a value, grouped by what their value completes to, in the order of the table.
std::vector<std::pair<std::vector<std::string_view>, std::string>> valueGroups()
{
    std::vector<std::pair<std::vector<std::string_view>, std::string>> groups;
    for (const OptionEntry& option : optionTable()) {
        if (!option.takesValue())
            continue;
        const std::string lines = valueLines(option);
        // Groups are keyed by equal lines, not by completion kind. A new group goes at the end, so
        // groups keep the order of their first option in the table.
        auto group = std::ranges::find(groups, lines, &std::pair<std::vector<std::string_view>, std::string>::second);
        if (group == groups.end())
            groups.push_back({{option.name()}, lines});
        else
            group->first.push_back(option.name());
    }
    return groups;
}

// A case statement over $prev (the option before the word) or $cur (the word as "--option=value").
std::string caseOver(std::string_view variable)
{
    // For $cur each name is matched with "=*" after it, and the part up to the first "=" is cut
    // off before completing.
    const bool inline_ = variable == "cur";
    std::string text = "    case $" + std::string(variable) + " in\n";
    for (const auto& [names, lines] : valueGroups()) {
        std::string pattern;
        for (std::string_view name : names) {
            std::string alternative = std::string(name) + (inline_ ? "=*" : "");
            // The start of the pattern's last physical line, so the width test below measures only
            // that line.
            const std::size_t lineStart = pattern.rfind('\n') == std::string::npos ? 0 : pattern.rfind('\n') + 1;
            if (!pattern.empty())
                pattern += pattern.size() - lineStart + alternative.size() > 100 ? " | \\\n            " : " | ";
            pattern += alternative;
        }
        text += "        " + pattern + ")\n";
        // Only a branch that completes something needs the cut: "--output=Doc" leaves cur as
        // "Doc".
        if (inline_ && !lines.empty())
            text += "            cur=${cur#*=}\n";
        // Each branch returns, so while an option's value is being completed, the option list and
        // document files below are never offered.
        text += lines + "            return\n            ;;\n";
    }
    return text + "    esac\n";
}

// Every spelling of every option, wrapped.
std::string optionWords()
{
    std::string text = "        COMPREPLY=($(compgen -W '";
    std::size_t lineStart = 0;
    bool first = true;
    for (const OptionEntry& option : optionTable()) {
        for (std::string_view word : {option.shortName, option.longName}) {
            if (word.empty())
                continue;
            // Wraps before 110 characters. The break falls inside the single-quoted word list,
            // where compgen -W takes a newline as a separator.
            if (!first && text.size() - lineStart + word.size() + 1 > 110) {
                text += "\n            ";
                // The twelve indent spaces count toward the new line's length.
                lineStart = text.size() - 12;
            } else if (!first) {
                text += ' ';
            }
            text += word;
            first = false;
        }
    }
    return text + "' -- \"$cur\"))\n";
}

} // namespace

std::string bashCompletion(std::string_view extensions)
{
    // extensions goes into a bash extglob @( ) pattern, so several of them are separated by "|".
    const std::string documents = "_filedir '@(" + std::string(extensions) + ")'";
    // _init_completion -n = keeps "--option=value" as one word in $cur for the second case
    // statement. After a "--" among the earlier words, only documents are completed.
    return "# bash completion for quillset-cli, written by the build from the command line's option table\n"
           "_quillset_cli()\n"
           "{\n"
           "    local cur prev\n"
           "    _init_completion -n = || return\n"
           "\n" +
           caseOver("prev") + "\n" + caseOver("cur") +
           "\n"
           "    local word\n"
           "    for word in \"${words[@]:1:cword-1}\"; do\n"
           "        if [[ $word == -- ]]; then\n"
           "            " +
           documents +
           "\n"
           "            return\n"
           "        fi\n"
           "    done\n"
           "\n"
           "    if [[ $cur == -* ]]; then\n" +
           optionWords() +
           "        return\n"
           "    fi\n"
           "    " +
           documents +
           "\n"
           "} &&\n"
           "    complete -F _quillset_cli quillset-cli\n";
}

} // namespace quillset::cli
