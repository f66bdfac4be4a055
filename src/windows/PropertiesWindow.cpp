#include "windows/PropertiesWindow.h"

#include "engine/BuiltinProperty.h"
#include "procedures/DocumentProperties.h"
#include "procedures/PathHelpers.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quillset {

namespace {

QLabel* selectableLabel(const QString& objectName, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText); // a file's name or text is never markup
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    return label;
}

QTableWidget* readOnlyTable(const QString& objectName, const QStringList& headers, QWidget* parent)
{
    auto* table = new QTableWidget(0, int(headers.size()), parent);
    table->setObjectName(objectName);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setWordWrap(true);
    return table;
}

void appendRow(QTableWidget* table, const QStringList& cells)
{
    const int row = table->rowCount();
    table->insertRow(row);
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        item->setToolTip(cells[column]); // long texts and line breaks in full
        table->setItem(row, column, item);
    }
}

} // namespace

PropertiesWindow::PropertiesWindow(const DocumentProperties& properties, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("PropertiesWindow"));
    setWindowTitle(FileNameOf(properties.path) + QStringLiteral(" - Properties"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* header = new QFormLayout;
    header->addRow(QStringLiteral("File:"), selectableLabel(QStringLiteral("PathText"), properties.path, this));
    layout->addLayout(header);

    if (!properties.failure.isEmpty()) {
        header->addRow(QStringLiteral("Cannot read:"),
                       selectableLabel(QStringLiteral("FailureText"), properties.failure, this));
    } else {
        header->addRow(QStringLiteral("Format:"),
                       selectableLabel(QStringLiteral("FormatText"), properties.format, this));
        QTableWidget* values =
            readOnlyTable(QStringLiteral("ValuesTable"), {QStringLiteral("Property"), QStringLiteral("Value")}, this);
        for (std::size_t i = 0; i < engine::kBuiltinProperties.size() && int(i) < properties.values.size(); ++i)
            appendRow(values,
                      {QString::fromUtf8(engine::nameOf(engine::kBuiltinProperties[i])), properties.values[int(i)]});
        // All eight values in view without scrolling; the custom table below takes what height is left.
        values->setMinimumHeight(values->horizontalHeader()->sizeHint().height() + values->verticalHeader()->length() +
                                 2 * values->frameWidth());
        layout->addWidget(values);
        layout->addWidget(new QLabel(QStringLiteral("Custom properties:"), this));
        QTableWidget* custom =
            readOnlyTable(QStringLiteral("CustomTable"),
                          {QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Value")}, this);
        for (const CustomPropertyLine& line : properties.custom)
            appendRow(custom, {line.name, line.type, line.value});
        layout->addWidget(custom);
        if (!properties.customFailure.isEmpty())
            layout->addWidget(selectableLabel(QStringLiteral("CustomFailureText"), properties.customFailure, this));
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("CloseButton"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(QSize(560, properties.failure.isEmpty() ? 480 : 160).expandedTo(sizeHint()));
}

} // namespace quillset
