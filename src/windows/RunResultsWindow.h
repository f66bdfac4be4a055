#pragma once

#include "procedures/RunRecord.h"

#include <QDialog>

namespace quillset {

class Prompts;

// What the last "Start Changing" did: each listed file with its outcome and, for a failure, why; the
// counts; the run's report saved as the command line writes it; the output folder opened.
class RunResultsWindow : public QDialog {
    Q_OBJECT

public:
    RunResultsWindow(RunRecord record, Prompts& prompts, QWidget* parent = nullptr);

    // The outcome a file's row shows.
    static QString outcomeText(const FileRecord& file);

private Q_SLOTS:
    void saveReport();
    void openOutputFolder();

private:
    RunRecord record_;
    Prompts& prompts_;
};

} // namespace quillset
