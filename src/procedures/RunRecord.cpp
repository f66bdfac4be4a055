/*
 * Summarises one run from its per-file records: whether any failed, how many were never started,
 * counts and a report over the started files only, and a one-line failure text for messages.
 */
#include "procedures/RunRecord.h"

#include "procedures/PathHelpers.h"

#include <algorithm>

namespace quillset {

bool RunRecord::anyFailed() const
{
    return std::ranges::any_of(files, [](const FileRecord& file) { return file.failure.has_value(); });
}

std::size_t RunRecord::notStarted() const
{
    return std::size_t(std::ranges::count_if(files, [](const FileRecord& file) { return !file.started; }));
}

job::RunCounts RunRecord::counts() const
{
    job::RunCounts counts;
    for (const FileRecord& file : files)
        if (file.started)
            counts.count(file.result, file.failure.has_value(), false);
    return counts;
}

std::string RunRecord::report() const
{
    std::string text = job::reportHeader();
    for (const FileRecord& file : files)
        if (file.started)
            text += job::reportRows(NativePath(file.path), file.result.properties, file.failure, file.result.written,
                                    false, false);
    return text;
}

QString failureLine(const FileRecord& file)
{
    if (!file.failure)
        return {};
    // simplified() folds the message onto one line, then the file name is prefixed unless already
    // present: "/a/Q1.xlsx" with "cannot open\n file" gives "Q1.xlsx: cannot open file".
    QString line = QString::fromStdString(*file.failure).simplified();
    const QString name = FileNameOf(file.path);
    if (!line.contains(name))
        line = name + QStringLiteral(": ") + line;
    return line;
}

} // namespace quillset
