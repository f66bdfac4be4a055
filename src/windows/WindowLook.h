#pragma once

class QWidget;

namespace quillset {

class Form1;

// Applies the optional skin file "x/o.cjs" beside the program to the main window; without it nothing changes.
// Throws when the file exists but cannot be read; start-up reports that at its own line.
void ApplySkin(Form1& form);

// Gives the window, and its option buttons, check boxes, frames and labels, the standard button-face
// background colour; other kinds of control keep theirs.
void UseStandardBackColors(QWidget& window);

} // namespace quillset
