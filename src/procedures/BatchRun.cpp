// "Start Changing": the batch run over the file list, on the user-interface thread.
#include "procedures/BatchRun.h"

#include "job/RunSaves.h"
#include "platform/Prompts.h"
#include "procedures/AppContext.h"
#include "procedures/ErrorReport.h"
#include "procedures/Excel1.h"
#include "procedures/FileList.h"
#include "procedures/IsInstalled.h"
#include "procedures/Main.h"
#include "procedures/OutputFolder.h"
#include "procedures/OwnerWindow.h"
#include "procedures/PathHelpers.h"
#include "procedures/RunRecord.h"

#include <QCoreApplication>

namespace quillset {

void StartChanging(const BatchRunSite& site)
{
    AppContext& context = site.context;
    Guarded procedure(context.prompts, appLocation("Form2", "PushButton1_Click"));
    FileList* list = &site.list;
    bool& RunInProgress = site.runInProgress;

    if (procedure.test(100, [&] { return RunInProgress; }))
        return;
    procedure.line(102, [&] { RunInProgress = true; });

    const bool stop = procedure.test(104, [&] { return IsInstalled::StopForRunningExcel(context, list->entries()); });
    if (!stop) {
        if (procedure.test(106, [&] { return list->count() == 0; })) {
            procedure.line(138, [&] { context.prompts.messageBox(QStringLiteral("No files added."), MsgBox::OkOnly); });
        } else {
            procedure.line(108, [&] { site.page.setMousePointer(Pointer::Hourglass); });
            const int n = procedure.value<int>(
                110, [&] { return list->count(); }, 0);
            // The workbooks of this run, so that no save replaces one of them or a copy saved before.
            RunSaves run;
            // Without the whole record no workbook may be saved: a failure to make it ends the run.
            const bool listed = procedure.line(111, [&] {
                for (const QString& entry : list->entries())
                    run.addListed(NativePath(entry));
            });
            RunRecord ownRecord;
            RunRecord& record = site.record ? *site.record : ownRecord;
            record = RunRecord{site.folder.outputFolder(), {}};
            for (const QString& entry : list->entries())
                record.files.push_back({entry, {}, {}, false});
            for (int i = 1; listed && i <= n; ++i) {
                // Entries can be removed through "< Back" while the loop runs: the run ends with the list.
                // A closed window ends the program: no further workbook is started.
                if (ProgramIsEnding(context) || list->count() < i)
                    break;
                procedure.line(112, [&] { site.progress.setProgressValue(qRound(double(i) / n * 100)); });
                const QString path = procedure.value<QString>(114, [&] { return list->entryText(i); }, {});
                procedure.line(
                    116, [&] { site.progress.setProgressText(QStringLiteral("Processing: ") + FileNameOf(path)); });
                procedure.line(118, [] { QCoreApplication::processEvents(); });
                if (ProgramIsEnding(context))
                    break;
                procedure.line(120, [&] {
                    FileRecord& file = record.files.at(std::size_t(i - 1));
                    Excel1::DoItByFile(context, site.choices, site.folder, run, path, file, !site.failuresAtEnd);
                });
                if (site.stopRequested && *site.stopRequested)
                    break;
            }
            if (!ProgramIsEnding(context)) {
                procedure.line(124, [&] { site.page.setMousePointer(Pointer::Default); });
                procedure.line(126, [&] { site.progress.setProgressValue(0); });
                procedure.line(128, [&] { site.progress.setProgressText(QStringLiteral("Progress Bar")); });
                procedure.line(136, [&] { context.prompts.messageBox(QStringLiteral("Done."), MsgBox::OkOnly); });
            }
        }
    }
    procedure.line(140, [&] { RunInProgress = false; });
}

} // namespace quillset
