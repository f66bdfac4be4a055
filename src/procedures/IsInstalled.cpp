#include "procedures/IsInstalled.h"

#include "job/Application.h"
#include "platform/Environment.h"
#include "platform/Prompts.h"
#include "procedures/AppContext.h"
#include "procedures/Main.h"

#include <QFileInfo>

namespace quillset::IsInstalled {

namespace {

// Process names of the desktop spreadsheet applications that can hold a workbook open here; the
// kernel keeps at most 15 characters of a name, which all of these fit.
const QStringList kSpreadsheetProcesses = {
    QStringLiteral("soffice.bin"), // LibreOffice
    QStringLiteral("gnumeric"),
    QStringLiteral("excel.exe"), // under Wine
};

// The lock files the spreadsheet applications leave beside a workbook they have open.
bool hasLockFileBeside(const QString& workbook)
{
    const QFileInfo info(workbook);
    const QString folder = info.path() + QLatin1Char('/');
    const QString name = info.fileName();
    if (name.isEmpty())
        return false;
    return QFileInfo::exists(folder + QStringLiteral("~$") + name) ||
           QFileInfo::exists(folder + QStringLiteral(".~lock.") + name + QLatin1Char('#'));
}

} // namespace

void CheckExcelInstalled(AppContext& context)
{
    std::unique_ptr<job::Application> application;
    try {
        application = context.spreadsheet.create();
    } catch (...) {
        // The failure to create one is exactly what the message below explains.
    }
    if (application) {
        application.reset(); // released at once, without quitting
        return;
    }
    const QString paragraphBreak = QStringLiteral("\r\n\r\n");
    context.prompts.messageBox(
        QStringLiteral("Error 842001. A normal instance of Excel could not be created.") + paragraphBreak +
            QStringLiteral("1. Please make sure Excel is installed on this computer.") + paragraphBreak +
            QStringLiteral("2. Please open Excel normally and make sure a blank spreadsheet opens immediately "
                           "without any interrupting window (such as an Excel file recovery window).") +
            paragraphBreak +
            QStringLiteral("3. Please make sure that when you double-click on a XLS or XLSX file that Excel opens "
                           "normally without any interrupting messages.") +
            paragraphBreak +
            QStringLiteral("4. All versions of Excel are supported by this software except for the rare Excel "
                           "Starter and Student editions."),
        MsgBox::OkOnly);
    EndProgram(context);
}

bool ExcelAlreadyRunning(AppContext& context, const QStringList& listedWorkbooks)
{
    try {
        for (const QString& process : context.environment.runningProcessNames()) {
            if (kSpreadsheetProcesses.contains(process, Qt::CaseInsensitive))
                return true;
        }
        for (const QString& workbook : listedWorkbooks) {
            if (hasLockFileBeside(workbook))
                return true;
        }
    } catch (...) {
        // Whatever cannot be looked at counts as nothing running.
    }
    return false;
}

bool StopForRunningExcel(AppContext& context, const QStringList& listedWorkbooks)
{
    if (!ExcelAlreadyRunning(context, listedWorkbooks))
        return false;
    const int answer =
        context.prompts.messageBox(QStringLiteral("Excel may be open. It is recommended that you close Excel first.\r"
                                                  "Use Ctrl+Alt+Del > Task Manager > EXCEL.EXE if necessary.\r\n\r\n"
                                                  "Would you like to proceed anyway?"),
                                   MsgBox::YesNo);
    return answer != MsgBox::Yes; // the box offers Yes and No only
}

} // namespace quillset::IsInstalled
