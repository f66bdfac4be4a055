/*
 * Checks that a spreadsheet application object can be created and, when it cannot, explains the
 * likely causes in a message box and ends the program.
 */
#include "IsInstalled.h"

#include "Application.h"
#include "frame/AppContext.h"
#include "frame/Main.h"
#include "Prompts.h"

namespace quillset::IsInstalled {

void CheckExcelInstalled(AppContext& context)
{
    std::unique_ptr<engine::Application> application;
    try {
        // Any exception from create is swallowed and treated the same as an empty result.
        application = context.spreadsheet.create();
    } catch (...) {
        // The failure to create one is exactly what the message below explains.
    }
    // A created object shows the check passed, and nothing else is needed from it.
    if (application) {
        application.reset(); // released at once, without quitting
        return;
    }
    // Windows-style line-break pairs separate the numbered paragraphs of the message.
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
    // Reached only when creation threw or returned no object.
    EndProgram();
}

} // namespace quillset::IsInstalled
