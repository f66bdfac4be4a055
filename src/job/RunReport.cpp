/*
 * Builds a run's CSV report and its totals. reportHeader gives the header row and reportRows gives
 * one file's rows once that file is done. RunCounts::count is called once per file so that text
 * can print the totals at the end. Each row's outcome is picked from the failure, written and
 * dryRun flags, checked in a fixed order.
 */
#include "job/RunReport.h"

#include "job/Csv.h"

#include <algorithm>

namespace quillset::job {

std::string reportHeader()
{
    return csvRow({"Path", "Property", "Before", "After", "Outcome"});
}

std::string reportRows(const std::string& path, const std::vector<PlannedProperty>& rows,
                       const std::optional<std::string>& failure, bool written, bool dryRun, bool all)
{
    // Without all, a failed file that was not written becomes one row with the reason, whatever
    // rows were planned.
    if (!all && failure && !written)
        return csvRow({path, "", "", "", "failed: " + *failure});
    std::string text;
    for (const PlannedProperty& row : rows) {
        if (!all && !row.change)
            continue;
        std::string result = "unchanged";
        if (row.change && failure && written)
            result = "written, but: " + *failure; // the file was replaced: never "failed"
        else if (row.change && failure)
            result = "failed: " + *failure;
        else if (row.change && dryRun)
            result = "dry run";
        else if (row.change)
            result = row.removed ? "removed" : "written";
        text += csvRow({path, propertyLabel(row.property), row.before, row.after, result});
    }
    return text;
}

void RunCounts::count(const FileResult& result, bool fileFailed, bool dryRun)
{
    // A failed file adds no properties, so the total counts only changes that stood.
    const auto changed = std::ranges::count_if(result.properties, [](const auto& p) { return p.change; });
    if (!fileFailed)
        properties += std::size_t(changed);
    if (fileFailed)
        ++failed;
    else if (result.written || (dryRun && changed > 0))
        ++written;
    else
        ++unchanged;
}

std::string RunCounts::text(bool dryRun) const
{
    return std::to_string(written) + (dryRun ? " to write, " : " written, ") + std::to_string(unchanged) +
           " unchanged, " + std::to_string(failed) + " failed";
}

} // namespace quillset::job
