#pragma once

namespace quillset {

class Form1;

// Applies the optional skin file "x/o.cjs" beside the program to the main window; without it nothing changes.
void ApplySkin(Form1& form);

} // namespace quillset
