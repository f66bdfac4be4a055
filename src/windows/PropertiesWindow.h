#pragma once

#include "procedures/DocumentProperties.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QFormLayout;
class QLabel;
class QTableWidget;

namespace quillset {

struct AppContext;

// "Properties...": what one file holds, editable. The file's format, size and modification time, every
// built-in property (instants as local date and time) and its custom ones, or why it could not be read.
// "Save" writes the edits into the file itself, "Save Copy As..." into a copy; Escape or "Close" closes.
class PropertiesWindow : public QDialog {
    Q_OBJECT

public:
    PropertiesWindow(AppContext& context, const DocumentProperties& properties, QWidget* parent = nullptr);

private:
    void createTables(QFormLayout* header);
    void createButtons();
    void fill();
    // The cells that differ from what the file holds; nullopt, after saying why, when one cannot be written.
    std::optional<PropertyEdits> edits();
    void save();
    void saveCopyAs();

    AppContext& context_;
    QString path_;
    DocumentProperties read_;
    QLabel* sizeText_ = nullptr;
    QLabel* modifiedText_ = nullptr;
    QTableWidget* values_ = nullptr;
    QTableWidget* custom_ = nullptr;
    QCheckBox* keepTime_ = nullptr;
};

// The window of one file on its own, shown, as `quillset --properties FILE` opens it.
PropertiesWindow* openPropertiesWindow(AppContext& context, const QString& path);

} // namespace quillset
