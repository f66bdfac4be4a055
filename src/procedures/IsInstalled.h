#pragma once

#include <QStringList>

namespace quillset {

struct AppContext;

namespace IsInstalled {

// Ends the program with an explanation when no spreadsheet application object can be created.
void CheckExcelInstalled(AppContext& context);

// Whether a desktop spreadsheet application runs for this user, or one of the listed workbooks is
// open in one (its lock file lies beside it). The list comes from the caller, so the check needs no
// window. Any failure gives false, without a report.
bool ExcelAlreadyRunning(AppContext& context, const QStringList& listedWorkbooks);

// Before a run: when a spreadsheet application seems to run, asks whether to go on anyway.
// True when the run must not start.
bool StopForRunningExcel(AppContext& context, const QStringList& listedWorkbooks);

} // namespace IsInstalled
} // namespace quillset
