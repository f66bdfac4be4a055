/*
 * Checks and expands value templates whose placeholders stand in braces. walk is the only parser.
 * templateFault runs it with callbacks that do nothing, to find the first fault. expandTemplate
 * runs it with callbacks that append literals and placeholder values, each append bounded by
 * engine::kMaxPropertyPartBytes.
 */
#include "job/Template.h"

#include "engine/Document.h"
#include "job/Target.h"

#include <array>
#include <ctime>
#include <filesystem>

namespace quillset::job {

namespace {

constexpr std::array<std::string_view, 8> kPlaceholders{"name",  "stem", "ext",   "folder",
                                                        "index", "date", "mtime", "old"};

// The dot that starts the extension: the last one, unless it begins the name (".profile" has none).
std::size_t extensionDot(const std::string& name)
{
    const std::size_t dot = name.find_last_of('.');
    // "a.tar.gz" gives the extension "gz"; ".profile", whose only dot is at 0, has none.
    return dot == std::string::npos || dot == 0 ? std::string::npos : dot;
}

std::string folderName(const std::string& path)
{
    std::error_code error;
    // If absolute fails it gives an empty path, and so an empty folder name.
    std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
    // "docs/a.xlsx" gives "docs"; a file directly under "/" gives an empty name.
    return absolute.parent_path().filename().string();
}

// The value of a placeholder other than {old}, which is appended as it is rather than copied.
std::string valueOf(std::string_view placeholder, const TemplateFields& fields)
{
    const std::string name = fileNameOf(fields.path);
    const std::size_t dot = extensionDot(name);
    if (placeholder == "name")
        return name;
    if (placeholder == "stem")
        return name.substr(0, dot);
    if (placeholder == "ext")
        return dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (placeholder == "folder")
        return folderName(fields.path);
    if (placeholder == "index")
        return std::to_string(fields.index);
    if (placeholder == "mtime")
        return fields.mtime;
    // Only names from kPlaceholders reach here, and the caller handles {old}, so what is left is
    // {date}.
    return fields.date;
}

// Appends a piece unless the value would then exceed what a property part may hold.
void appendBounded(std::string& expanded, std::string_view piece)
{
    // Comparing with the room left, rather than adding sizes, keeps the sum from overflowing.
    // expanded never passes the limit, so the subtraction cannot wrap.
    if (piece.size() > engine::kMaxPropertyPartBytes - expanded.size())
        throw TemplateTooLong("the value would be more than " + std::to_string(engine::kMaxPropertyPartBytes) +
                              " bytes (4 MiB) once expanded, the most a property part may hold");
    expanded += piece;
}

// Walks the text once, calling literal(text) and placeholder(name); a fault is given back.
template <typename Literal, typename Placeholder>
std::optional<std::string> walk(std::string_view text, Literal literal, Placeholder placeholder)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t brace = text.find_first_of("{}", at);
        literal(text.substr(at, brace == std::string_view::npos ? std::string_view::npos : brace - at));
        if (brace == std::string_view::npos)
            break;
        // A doubled brace gives one brace and skips both: "{{x}}" expands to "{x}".
        if (brace + 1 < text.size() && text[brace + 1] == text[brace]) {
            literal(text.substr(brace, 1));
            at = brace + 2;
            continue;
        }
        // A "}" that is not doubled closes nothing, since each "{" takes everything up to its own
        // "}".
        if (text[brace] == '}')
            return "a lone \"}\" at character " + std::to_string(brace + 1) + " (write \"}}\" for a brace)";
        // The name runs to the first "}", so "{na{me}" is read as the name "na{me" and refused as
        // unknown.
        const std::size_t close = text.find('}', brace);
        if (close == std::string_view::npos)
            return "a \"{\" without its \"}\" at character " + std::to_string(brace + 1) +
                   " (write \"{{\" for a brace)";
        const std::string_view name = text.substr(brace + 1, close - brace - 1);
        bool known = false;
        for (std::string_view candidate : kPlaceholders)
            known = known || candidate == name;
        if (!known)
            return "unknown placeholder {" + std::string(name) + "}";
        placeholder(name);
        at = close + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> templateFault(std::string_view text)
{
    return walk(
        text, [](std::string_view) {}, [](std::string_view) {});
}

std::string expandTemplate(std::string_view text, const TemplateFields& fields, std::string_view old)
{
    std::string expanded;
    // walk stops at its first fault and its result is not looked at here.
    walk(
        text, [&](std::string_view literal) { appendBounded(expanded, literal); },
        [&](std::string_view name) { appendBounded(expanded, name == "old" ? old : valueOf(name, fields)); });
    return expanded;
}

std::string todayIsoDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // 16 bytes hold the 10 characters of YYYY-MM-DD and the terminator.
    char text[16] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

} // namespace quillset::job
