#pragma once

#include <QString>

namespace quillset {

struct AppContext;
class FileList;
class OutputFolder;
class OwnerWindow;
class PropertyChoices;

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
};

// "Start Changing": every listed workbook, in list order, through the writer, with the progress shown.
void StartChanging(const BatchRunSite& site);

} // namespace quillset
