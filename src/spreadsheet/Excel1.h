#pragma once

#include <QString>

namespace quillset {

struct AppContext;
class OutputFolder;
class PropertyChoices;

namespace Excel1 {

// Sets the chosen built-in properties of one workbook and saves it under its own file name into the
// output folder, with a new application object of its own. Every step runs even when an earlier one
// failed; each failure is reported, nothing is returned.
void DoItByFile(AppContext& context, const PropertyChoices& choices, const OutputFolder& folder, const QString& path);

} // namespace Excel1
} // namespace quillset
