#pragma once

namespace quillset {

struct AppContext;

namespace IsInstalled {

// Ends the program with an explanation when no spreadsheet application object can be created.
void CheckExcelInstalled(AppContext& context);

} // namespace IsInstalled
} // namespace quillset
