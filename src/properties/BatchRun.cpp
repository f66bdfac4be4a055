// "Start Changing": the batch run over the file list, on the user-interface thread.
#include "properties/Form2.h"

#include "filelist/FileListView.h"
#include "filelist/PathHelpers.h"
#include "frame/AppContext.h"
#include "frame/ErrorReport.h"
#include "frame/Form1.h"
#include "frame/Main.h"
#include "job/RunSaves.h"
#include "platform/Prompts.h"
#include "spreadsheet/Excel1.h"
#include "spreadsheet/IsInstalled.h"

#include <QCoreApplication>
#include <QFile>
#include <QProgressBar>

namespace quillset {

void Form2::PushButton1_Click()
{
    Guarded procedure(context_.prompts, appLocation("Form2", "PushButton1_Click"));
    FileListView* list = form1_.fileList();

    if (procedure.test(100, [&] { return RunInProgress; }))
        return;
    procedure.line(102, [&] { RunInProgress = true; });

    const bool stop = procedure.test(104, [&] { return IsInstalled::StopForRunningExcel(context_, list->entries()); });
    if (!stop) {
        if (procedure.test(106, [&] { return list->count() == 0; })) {
            procedure.line(138,
                           [&] { context_.prompts.messageBox(QStringLiteral("No files added."), MsgBox::OkOnly); });
        } else {
            procedure.line(108, [&] { setMousePointer(Pointer::Hourglass); });
            const int n = procedure.value<int>(
                110, [&] { return list->count(); }, 0);
            // The workbooks of this run, so that no save replaces one of them or a copy saved before.
            RunSaves run;
            for (const QString& entry : list->entries())
                run.addListed(QFile::encodeName(entry).toStdString());
            for (int i = 1; i <= n; ++i) {
                // Entries can be removed through "< Back" while the loop runs: the run ends with the list.
                // A closed window ends the program: no further workbook is started.
                if (ProgramIsEnding() || list->count() < i)
                    break;
                procedure.line(112, [&] { ProgressBar1->setValue(qRound(double(i) / n * 100)); });
                const QString path = procedure.value<QString>(114, [&] { return list->entryText(i); }, {});
                procedure.line(116,
                               [&] { ProgressBar1->setFormat(QStringLiteral("Processing: ") + FileNameOf(path)); });
                procedure.line(118, [] { QCoreApplication::processEvents(); });
                if (ProgramIsEnding())
                    break;
                procedure.line(120, [&] { Excel1::DoItByFile(context_, *this, form1_, run, path); });
            }
            if (!ProgramIsEnding()) {
                procedure.line(124, [&] { setMousePointer(Pointer::Default); });
                procedure.line(126, [&] { ProgressBar1->setValue(0); });
                procedure.line(128, [&] { ProgressBar1->setFormat(QStringLiteral("Progress Bar")); });
                procedure.line(136, [&] { context_.prompts.messageBox(QStringLiteral("Done."), MsgBox::OkOnly); });
            }
        }
    }
    procedure.line(140, [&] { RunInProgress = false; });
}

} // namespace quillset
