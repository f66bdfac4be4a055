/* Skin of the main window: a Qt style sheet. Light surfaces, rounded controls, one green accent.
   Sizes stay within the window's fixed layout; fonts are left to the window. */

QWidget#Form1 {
    background-color: #f3f5f7;
    color: #1f2933;
}

QPushButton {
    background-color: #ffffff;
    color: #1f2933;
    border: 1px solid #c5ccd4;
    border-radius: 6px;
    padding: 2px 10px;
}
QPushButton:hover {
    background-color: #eaf4ee;
    border-color: #1f6f4a;
}
QPushButton:pressed {
    background-color: #d2e8da;
}
QPushButton:focus {
    border-color: #1f6f4a;
}
QPushButton:disabled {
    color: #9aa5b1;
    background-color: #eef1f4;
}

/* "Next >" carries the accent; "Help" is quieter. */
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
    background-color: #e4e9ee;
    border-color: #e4e9ee;
    color: #3e4c59;
}
QPushButton#PushButton5:hover {
    background-color: #d9e0e7;
}

QTreeWidget#ListView1 {
    background-color: #ffffff;
    border: 1px solid #c5ccd4;
    border-radius: 6px;
    selection-background-color: #1f6f4a;
    selection-color: #ffffff;
    outline: none;
}
QTreeWidget#ListView1::item {
    padding: 2px 4px;
}
QTreeWidget#ListView1::item:hover {
    background-color: #eaf4ee;
}
QTreeWidget#ListView1::item:selected {
    background-color: #1f6f4a;
    color: #ffffff;
}
QHeaderView {
    background-color: #e9edf1;
    border: none;
}
QHeaderView::section {
    background-color: #e9edf1;
    color: #3e4c59;
    border: none;
    border-bottom: 1px solid #c5ccd4;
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
    background: #c5ccd4;
    border-radius: 3px;
    min-height: 24px;
    min-width: 24px;
}
QScrollBar::handle:hover {
    background: #9aa5b1;
}
QScrollBar::add-line, QScrollBar::sub-line {
    width: 0;
    height: 0;
}
QScrollBar::add-page, QScrollBar::sub-page {
    background: none;
}

QGroupBox#Frame1 {
    background-color: #ffffff;
    border: 1px solid #c5ccd4;
    border-radius: 6px;
    margin-top: 8px;
}
QGroupBox#Frame1::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 10px;
    padding: 0 4px;
    color: #1f6f4a;
    background-color: #f3f5f7;
}

QLineEdit {
    background-color: #ffffff;
    border: 1px solid #c5ccd4;
    border-radius: 4px;
    padding: 1px 6px;
    selection-background-color: #1f6f4a;
    selection-color: #ffffff;
}
QLineEdit:focus {
    border-color: #1f6f4a;
}
