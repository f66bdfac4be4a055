/*
 * Shows a finished run read from a RunRecord: a read-only table of files, a line of counts, and
 * buttons that save the run's report as CSV or open the output folder. The window owns the record
 * it was given and frees itself when closed.
 */
#include "windows/RunResultsWindow.h"

#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"
#include "platform/Prompts.h"
#include "procedures/Main.h"
#include "procedures/PathHelpers.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quillset {

namespace {

QTableWidget* resultsTable(const RunRecord& record, QWidget* parent)
{
    // The table is read-only with whole-row selection and no wrapping. File and outcome fit their
    // contents, and the reason takes the remaining width.
    auto* table = new QTableWidget(0, 3, parent);
    table->setObjectName(QStringLiteral("ResultsTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("File"), QStringLiteral("Outcome"), QStringLiteral("Reason")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setWordWrap(false);
    for (const FileRecord& file : record.files) {
        const int row = table->rowCount();
        table->insertRow(row);
        // The name in its column, the whole path on hover: the reason names the path already.
        const QString cells[] = {FileNameOf(file.path), RunResultsWindow::outcomeText(file), failureLine(file)};
        for (int column = 0; column < 3; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setToolTip(column == 0 ? file.path : cells[column]);
            table->setItem(row, column, item);
        }
    }
    table->resizeColumnToContents(0);
    table->resizeColumnToContents(1);
    table->resizeRowsToContents();
    return table;
}

QString countsText(const RunRecord& record)
{
    // A suffix is added only when some files were not started, giving for example ", 3 not
    // started".
    QString text = QString::fromStdString(record.counts().text(false));
    if (const std::size_t notStarted = record.notStarted())
        text += QStringLiteral(", %1 not started").arg(notStarted);
    return text;
}

QPushButton* button(QDialogButtonBox* box, const char* name, const QString& caption)
{
    QPushButton* pushButton = box->addButton(caption, QDialogButtonBox::ActionRole);
    pushButton->setObjectName(QLatin1String(name));
    // Without auto-default, a focused action button does not become the default that Enter
    // triggers.
    pushButton->setAutoDefault(false);
    return pushButton;
}

} // namespace

QString RunResultsWindow::outcomeText(const FileRecord& file)
{
    // Not started wins over everything. A failure reads "written, but failed" when the file was
    // still written, and a success reads "written" or "unchanged".
    if (!file.started)
        return QStringLiteral("not started");
    if (file.failure)
        return file.result.written ? QStringLiteral("written, but failed") : QStringLiteral("failed");
    return file.result.written ? QStringLiteral("written") : QStringLiteral("unchanged");
}

RunResultsWindow::RunResultsWindow(RunRecord record, Prompts& prompts, QWidget* parent)
    : QDialog(parent)
    , record_(std::move(record))
    , prompts_(prompts)
{
    setObjectName(QStringLiteral("RunResultsWindow"));
    setWindowTitle(QStringLiteral("Last Run - ") + kDisplayName);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    // record was moved into record_, so only record_ holds the files.
    layout->addWidget(resultsTable(record_, this));
    auto* counts = new QLabel(countsText(record_), this);
    counts->setObjectName(QStringLiteral("CountsText"));
    layout->addWidget(counts);

    auto* buttons = new QDialogButtonBox(this);
    connect(button(buttons, "SaveReportButton", QStringLiteral("Save Report...")), &QPushButton::clicked, this,
            &RunResultsWindow::saveReport);
    connect(button(buttons, "OpenFolderButton", QStringLiteral("Open Output Folder")), &QPushButton::clicked, this,
            &RunResultsWindow::openOutputFolder);
    // Close has RejectRole, so clicking it or pressing Escape emits rejected, which closes the
    // dialog.
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("ResultsCloseButton"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(920, 420);
}

void RunResultsWindow::saveReport()
{
    // The dialog starts at report.csv in the run's output folder. An empty path means the user
    // cancelled.
    const QString path = prompts_.saveFileDialog(this, QStringLiteral("Save Report"),
                                                 QDir(record_.outputFolder).filePath(QStringLiteral("report.csv")),
                                                 QStringLiteral("CSV Files (*.csv)|*.csv|"));
    if (path.isEmpty())
        return;
    // Saved whole or not at all, as the command line saves its report.
    try {
        engine::AtomicOutput output(NativePath(path));
        output.write(record_.report());
        output.commit();
    } catch (const engine::EngineError& error) {
        // Only EngineError is caught here, and its text follows a short lead-in in the message.
        prompts_.messageBox(QStringLiteral("The report could not be saved:\r\r") + QString::fromUtf8(error.what()),
                            MsgBox::Exclamation);
    }
}

void RunResultsWindow::openOutputFolder()
{
    prompts_.openFolderInShell(record_.outputFolder);
}

} // namespace quillset
