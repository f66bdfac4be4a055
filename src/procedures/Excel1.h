#pragma once

#include <QString>

namespace quillset {

struct AppContext;
class OutputFolder;
class PropertyChoices;
class RunSaves;

namespace Excel1 {

// Sets the chosen built-in properties of one workbook and saves it under its own file name into the
// output folder, with a new application object of its own. Every step runs even when an earlier one
// failed; each failure is reported, nothing is returned. The run's record keeps the save from replacing
// a copy the run already wrote or another workbook of the run, and learns of each copy saved. A save that
// would invalidate a digital signature asks once a run (Yes/No) whether signatures may be broken.
void DoItByFile(AppContext& context, const PropertyChoices& choices, const OutputFolder& folder, RunSaves& run,
                const QString& path);

} // namespace Excel1
} // namespace quillset
