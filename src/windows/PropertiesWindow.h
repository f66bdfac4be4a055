#pragma once

#include <QDialog>

namespace quillset {

struct DocumentProperties;

// "Properties...": what one listed file holds, read-only. The file's format, its eight properties and
// its custom ones, or why it could not be read. Escape or "Close" closes it.
class PropertiesWindow : public QDialog {
    Q_OBJECT

public:
    explicit PropertiesWindow(const DocumentProperties& properties, QWidget* parent = nullptr);
};

} // namespace quillset
