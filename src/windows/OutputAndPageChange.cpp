// The output folder of the main window and the change to the property page.

#include "procedures/AddFolder.h"
#include "procedures/AppContext.h"
#include "procedures/ErrorReport.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"
#include "windows/Form2.h"

#include "platform/Prompts.h"
#include "platform/SettingsStore.h"

#include <QLineEdit>

namespace quillset {

// "...": pick the output folder, starting where the last pick ended.
void Form1::PushButton3_Click()
{
    Guarded procedure(context_.prompts, appLocation("Form1", "PushButton3_Click"));
    const QString lastFolder = QStringLiteral("LastFolderDot");

    QString start = procedure.value<QString>(100, [&] { return context_.settings.read(lastFolder, QString()); }, {});
    QString chosen = procedure.value<QString>(
        102, [&] { return BrowseForFolder(context_.prompts, this, QStringLiteral("Please select folder:"), start); },
        {});
    if (chosen.isEmpty())
        return;
    procedure.line(104, [&] { context_.settings.write(lastFolder, chosen); });
    // Only the root already ends in the separator.
    if (procedure.test(106, [&] { return !chosen.endsWith(QLatin1Char('/')); }))
        procedure.line(108, [&] { Text1->setText(chosen + QLatin1Char('/')); });
    else
        procedure.line(110, [&] { Text1->setText(chosen); });
}

// "Next >": refuse an empty list, then a box that names no folder; otherwise hand over to the property page.
void Form1::PushButton2_Click()
{
    Guarded procedure(context_.prompts, appLocation("Form1", "PushButton2_Click"));

    if (procedure.test(100, [&] { return ListView1->count() == 0; })) {
        procedure.line(102, [&] { context_.prompts.messageBox(QStringLiteral("No files added."), MsgBox::OkOnly); });
        return;
    }
    // The text exactly as the box holds it: no trimming, no separator added.
    if (procedure.test(104, [&] { return !IsDirectory(Text1->text()); })) {
        procedure.line(106, [&] {
            context_.prompts.messageBox(QStringLiteral("Folder does not exist. Please select another folder."),
                                        MsgBox::OkOnly);
        });
        return;
    }
    procedure.line(108, [&] {
        // The first showing creates the page and runs its load step; later ones only show it again.
        if (!form2_) {
            form2_ = std::make_unique<Form2>(context_, *this);
            form2_->Form_Load();
        }
        form2_->showCentredOn(*this);
    });
    procedure.line(110, [&] { hide(); });
}

} // namespace quillset
