/* Skin of the main window: a Qt style sheet. Rounded controls and one green accent over the desktop's
   own colours: every surface takes a colour of the window's palette together with the text colour that
   belongs on it, so the window stays readable in a light and in a dark palette. Only the accent sets
   both of its colours itself. Sizes stay within the window's fixed layout; fonts are left to the window. */

QWidget#Form1 {
    background-color: palette(window);
    color: palette(window-text);
}

QPushButton {
    background-color: palette(button);
    color: palette(button-text);
    border: 1px solid palette(mid);
    border-radius: 6px;
    padding: 2px 10px;
}
/* A tint of the accent over the button's own colour keeps its text readable in either palette. */
QPushButton:hover {
    background-color: rgba(31, 111, 74, 0.14);
    border-color: #1f6f4a;
}
QPushButton:pressed {
    background-color: rgba(31, 111, 74, 0.28);
}
QPushButton:focus {
    border-color: #1f6f4a;
}
QPushButton:disabled {
    color: palette(mid);
}

/* "Next >" carries the accent; "Help" is quieter, drawn on the window's own colour. */
QPushButton#PushButton2 {
    background-color: #1f6f4a;
    border-color: #1a5e3f;
    color: #ffffff;
}
QPushButton#PushButton2:hover {
    background-color: #268356;
}
QPushButton#PushButton2:pressed {
    background-color: #175338;
}
QPushButton#PushButton5 {
    background-color: palette(window);
    border-color: palette(midlight);
    color: palette(window-text);
}
QPushButton#PushButton5:hover {
    background-color: rgba(31, 111, 74, 0.14);
}

QTreeView#ListView1 {
    background-color: palette(base);
    color: palette(text);
    border: 1px solid palette(mid);
    border-radius: 6px;
    selection-background-color: #1f6f4a;
    selection-color: #ffffff;
    outline: none;
}
QTreeView#ListView1::item {
    padding: 2px 4px;
}
QTreeView#ListView1::item:hover {
    background-color: rgba(31, 111, 74, 0.14);
    color: palette(text);
}
QTreeView#ListView1::item:selected {
    background-color: #1f6f4a;
    color: #ffffff;
}
QHeaderView {
    background-color: palette(button);
    border: none;
}
QHeaderView::section {
    background-color: palette(button);
    color: palette(button-text);
    border: none;
    border-bottom: 1px solid palette(mid);
    padding: 3px 6px;
}

QScrollBar:vertical, QScrollBar:horizontal {
    background: transparent;
    border: none;
    margin: 2px;
}
QScrollBar:vertical {
    width: 10px;
}
QScrollBar:horizontal {
    height: 10px;
}
QScrollBar::handle {
    background: palette(mid);
    border-radius: 3px;
    min-height: 24px;
    min-width: 24px;
}
QScrollBar::handle:hover {
    background: palette(dark);
}
QScrollBar::add-line, QScrollBar::sub-line {
    width: 0;
    height: 0;
}
QScrollBar::add-page, QScrollBar::sub-page {
    background: none;
}

QGroupBox#Frame1 {
    background-color: palette(base);
    border: 1px solid palette(mid);
    border-radius: 6px;
    margin-top: 8px;
}
QGroupBox#Frame1::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 10px;
    padding: 0 4px;
    color: palette(window-text);
    background-color: palette(window);
}

QLineEdit {
    background-color: palette(base);
    color: palette(text);
    border: 1px solid palette(mid);
    border-radius: 4px;
    padding: 1px 6px;
    selection-background-color: #1f6f4a;
    selection-color: #ffffff;
}
QLineEdit:focus {
    border-color: #1f6f4a;
}
