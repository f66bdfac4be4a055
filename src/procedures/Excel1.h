#pragma once

#include <QString>

namespace quillset {

struct AppContext;
class OutputFolder;
class PropertyChoices;
class RunSaves;
struct FileRecord;

namespace Excel1 {

// Sets the chosen built-in properties of one workbook and saves it under its own file name into the
// output folder, with a new application object of its own. Every step runs even when an earlier one
// failed; each failure is reported, nothing is returned. The run's record keeps the save from replacing
// a copy the run already wrote or another workbook of the run, and learns of each copy saved. A save that
// would invalidate a digital signature asks once a run (Yes/No) whether signatures may be broken.
void DoItByFile(AppContext& context, const PropertyChoices& choices, const OutputFolder& folder, RunSaves& run,
                const QString& path);
// The same, keeping what was done in the record (each property set, whether the copy was saved, the
// first failure); without boxes a failed step is kept there only and not shown.
void DoItByFile(AppContext& context, const PropertyChoices& choices, const OutputFolder& folder, RunSaves& run,
                const QString& path, FileRecord& record, bool boxes);

} // namespace Excel1
} // namespace quillset
