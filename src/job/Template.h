#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillset::job {

// What the placeholders of a value stand for in one file of a run.
struct TemplateFields {
    std::string path;      // the file as listed
    std::size_t index = 1; // its place in the run, from 1
    std::string date;      // the run's day, YYYY-MM-DD
    std::string mtime;     // the file's modification time, "2024-05-01T09:30:00Z" (filled as it is opened)
};

// The fault of a template, or nothing when it is usable: an unknown placeholder, a "{" without its
// "}", or a lone "}". Checked before any file is touched.
std::optional<std::string> templateFault(std::string_view text);

// A value that would grow past engine::kMaxPropertyPartBytes while it is expanded: no property part
// could hold it, so it is refused before it is built.
class TemplateTooLong : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text with {name} {stem} {ext} {folder} {index} {date} {mtime} {old} replaced, and {{ }} as braces. {ext}
// is the extension without its dot ("" when the name has none), {stem} the name without ".ext";
// {folder} the name of the folder holding the file; {mtime} its modification time in UTC; {old} the
// property's current value. The text
// must have passed templateFault. Throws TemplateTooLong, with the reason, past the limit.
std::string expandTemplate(std::string_view text, const TemplateFields& fields, std::string_view old);

// Today in the local time zone as YYYY-MM-DD.
std::string todayIsoDate();

} // namespace quillset::job
