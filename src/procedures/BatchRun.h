#pragma once

#include <QString>

namespace quillset {

struct AppContext;
class FileList;
class OutputFolder;
class OwnerWindow;
class PropertyChoices;
struct RunRecord;

// The progress bar of the property page as the batch run sets it.
class RunProgress {
public:
    virtual ~RunProgress() = default;
    virtual void setProgressValue(int percent) = 0;
    virtual void setProgressText(const QString& text) = 0;
};

// What "Start Changing" works on: the program's services; the property page, whose pointer shows the
// busy state and whose choices and progress bar the run uses; the main window's output folder and list.
struct BatchRunSite {
    AppContext& context;
    OwnerWindow& page;
    const PropertyChoices& choices;
    RunProgress& progress;
    const OutputFolder& folder;
    FileList& list;
    bool& runInProgress; // the only guard against a second start; no control is disabled
    // Set while the run goes on ("Stop"): the run ends after the file at hand.
    const bool* stopRequested = nullptr;
    // Filled with what the run did to each listed file.
    RunRecord* record = nullptr;
    // The failures of each file kept in the record only, without their boxes.
    bool failuresAtEnd = false;
};

// "Start Changing": every listed workbook, in list order, through the writer, with the progress shown;
// a stop asked for during a file ends the run after it, the files after it untouched.
void StartChanging(const BatchRunSite& site);

} // namespace quillset
