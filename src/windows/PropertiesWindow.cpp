/*
 * Shows one file's properties in a dialog, built from a DocumentProperties read. The header shows
 * the path, then either the read failure alone or the format, size and time, the built-in table,
 * the custom table and a keep-time option. fill() copies read_ into the widgets. edits() compares
 * each cell with read_ by row index, so the rows must stay in read_'s order. save() writes the
 * edits into the file, then reads the file again and refills the tables, so read_ stays the
 * baseline that later edits are compared with.
 */
#include "windows/PropertiesWindow.h"

#include "engine/BuiltinProperty.h"
#include "platform/Prompts.h"
#include "procedures/AppContext.h"
#include "procedures/PathHelpers.h"
#include "windows/Form1.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace quillset {

namespace {

// Wraps long paths and failure texts, and lets the user select and copy them.
QLabel* selectableLabel(const QString& objectName, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText); // a file's name or text is never markup
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    return label;
}

// Only the value column is edited, by a double click, F2 or typing.
QTableWidget* valueTable(const QString& objectName, const QStringList& headers, QWidget* parent)
{
    // The column count comes from the headers. AnyKeyPressed lets plain typing start an edit on
    // the current cell.
    auto* table = new QTableWidget(0, int(headers.size()), parent);
    table->setObjectName(objectName);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    table->verticalHeader()->hide();
    // A line a row, so that every built-in property fits on a screen; a long text shows on hover.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setWordWrap(true);
    return table;
}

// Every cell gets its text as a tooltip. Only the last cell of an editable row can be edited, and
// every other cell has the flag cleared. For example, a custom row {name, type, value} leaves only
// the value editable, and a built-in row that is not present leaves nothing editable.
void appendRow(QTableWidget* table, const QStringList& cells, bool editable)
{
    const int row = table->rowCount();
    table->insertRow(row);
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        item->setToolTip(cells[column]); // long texts and line breaks in full
        const bool valueCell = column == cells.size() - 1 && editable;
        item->setFlags(valueCell ? item->flags() | Qt::ItemIsEditable : item->flags() & ~Qt::ItemIsEditable);
        table->setItem(row, column, item);
    }
}

bool isInstant(engine::BuiltinProperty property)
{
    return engine::kindOf(property) == engine::ValueKind::Instant;
}

// What a value cell shows for a built-in property.
QString shownValue(const BuiltinPropertyLine& line)
{
    // An absent property shows an empty cell, and edits() skips its row.
    if (!line.present)
        return QString();
    // Instants are shown in local time. edits() turns an edited text back into the stored form
    // with InstantOfLocalText.
    return isInstant(line.property) ? LocalDateTimeText(line.value) : line.value;
}

} // namespace

PropertiesWindow::PropertiesWindow(AppContext& context, const DocumentProperties& properties, QWidget* parent)
    : QDialog(parent)
    , context_(context)
    , path_(properties.path)
    , read_(properties)
{
    setObjectName(QStringLiteral("PropertiesWindow"));
    setWindowTitle(FileNameOf(path_) + QStringLiteral(" - Properties"));
    // openPropertiesWindow creates the window without a parent, so it frees itself when closed.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* header = new QFormLayout;
    header->addRow(QStringLiteral("File:"), selectableLabel(QStringLiteral("PathText"), path_, this));
    layout->addLayout(header);
    // After a failed read, values_, custom_ and keepTime_ stay null. fill() then returns at once,
    // and createButtons() adds neither Save button.
    if (!read_.failure.isEmpty())
        header->addRow(QStringLiteral("Cannot read:"),
                       selectableLabel(QStringLiteral("FailureText"), read_.failure, this));
    else
        createTables(header);
    // Buttons come after the tables so keepTime_ exists for their row. fill() runs before the size
    // is measured, so the value table's minimum height (every row) is counted in minimumSizeHint.
    createButtons();
    fill();
    // Wide enough for the names, a date and time and a good part of a long value; tall enough for every
    // row where the screen allows, otherwise the table scrolls.
    const int least = minimumSizeHint().height();
    // Room for four custom rows is added beyond the least height. With least 500 and rows of 20,
    // the window asks for 720 by 580.
    QSize wanted(720, least + (custom_ ? 4 * custom_->verticalHeader()->defaultSectionSize() : 0));
    // The window may take at most 90% of the screen's work area. An 800-pixel area allows 720.
    const int available = screen()->availableGeometry().height() * 9 / 10;
    if (wanted.height() > available) {
        // When even the least height is too tall, the value table's minimum shrinks by the excess
        // and the table scrolls. With least 900 and 720 available, it loses 180.
        if (values_ && least > available)
            values_->setMinimumHeight(values_->minimumHeight() - (least - available));
        wanted.setHeight(std::max(available, 160));
    }
    resize(wanted.expandedTo(QSize(0, 160)));
}

void PropertiesWindow::createTables(QFormLayout* header)
{
    // This is the QVBoxLayout made in the constructor.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    header->addRow(QStringLiteral("Format:"), selectableLabel(QStringLiteral("FormatText"), read_.format, this));
    // Size and modification time share a line, to leave the height to the tables.
    auto* facts = new QHBoxLayout;
    sizeText_ = selectableLabel(QStringLiteral("SizeText"), QString(), this);
    modifiedText_ = selectableLabel(QStringLiteral("ModifiedText"), QString(), this);
    facts->addWidget(sizeText_, 1);
    facts->addWidget(new QLabel(QStringLiteral("Modified:"), this));
    facts->addWidget(modifiedText_, 1);
    header->addRow(QStringLiteral("Size:"), facts);
    values_ = valueTable(QStringLiteral("ValuesTable"), {QStringLiteral("Property"), QStringLiteral("Value")}, this);
    layout->addWidget(values_);
    layout->addWidget(new QLabel(QStringLiteral("Custom properties:"), this));
    custom_ = valueTable(QStringLiteral("CustomTable"),
                         {QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Value")}, this);
    layout->addWidget(custom_);
    // A custom-property failure is shown under that table, and the built-in properties stay
    // editable.
    if (!read_.customFailure.isEmpty())
        layout->addWidget(selectableLabel(QStringLiteral("CustomFailureText"), read_.customFailure, this));
    // Created here but placed beside the buttons by createButtons().
    keepTime_ = new QCheckBox(QStringLiteral("Keep modification time"), this);
    keepTime_->setObjectName(QStringLiteral("KeepTimeCheck"));
}

void PropertiesWindow::createButtons()
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("CloseButton"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // save() and edits() dereference values_ and keepTime_, which exist only when this condition
    // holds.
    if (read_.failure.isEmpty()) {
        // An ApplyRole button does not close the dialog, so it stays open after saving.
        auto* save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::ApplyRole);
        save->setObjectName(QStringLiteral("SaveButton"));
        connect(save, &QPushButton::clicked, this, &PropertiesWindow::save);
        auto* copy = buttons->addButton(QStringLiteral("Save Copy As..."), QDialogButtonBox::ActionRole);
        copy->setObjectName(QStringLiteral("SaveCopyButton"));
        connect(copy, &QPushButton::clicked, this, &PropertiesWindow::saveCopyAs);
    }
    // The option of the saves on the buttons' line.
    auto* row = new QHBoxLayout;
    if (keepTime_)
        row->addWidget(keepTime_);
    row->addWidget(buttons, 1);
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

// The tables and the file's facts as read_ gives them.
void PropertiesWindow::fill()
{
    if (!values_)
        return;
    // The size is shown both locale-formatted and as exact bytes.
    sizeText_->setText(QLocale().formattedDataSize(read_.size) + QStringLiteral(" (%1 bytes)").arg(read_.size));
    modifiedText_->setText(read_.modified.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // fill() runs again after each save, so old rows are cleared first.
    values_->setRowCount(0);
    for (const BuiltinPropertyLine& line : read_.every) {
        appendRow(values_, {QString::fromUtf8(engine::nameOf(line.property)), shownValue(line)}, line.present);
        // An absent row's empty cell gets a tooltip explaining why it is empty.
        if (!line.present)
            values_->item(values_->rowCount() - 1, 1)->setToolTip(QStringLiteral("This format has no place for it"));
    }
    custom_->setRowCount(0);
    for (const CustomPropertyLine& line : read_.custom)
        appendRow(custom_, {line.name, line.type, line.value}, true);
    values_->resizeColumnToContents(0);
    // Every property in view without scrolling; the custom table below takes what height is left.
    values_->setMinimumHeight(values_->horizontalHeader()->sizeHint().height() + values_->verticalHeader()->length() +
                              2 * values_->frameWidth());
}

std::optional<PropertyEdits> PropertiesWindow::edits()
{
    PropertyEdits found;
    // Rows pair with read_.every by index. Both bounds are checked so neither side is read past
    // its end.
    for (int row = 0; row < read_.every.size() && row < values_->rowCount(); ++row) {
        const BuiltinPropertyLine& line = read_.every[row];
        const QString text = values_->item(row, 1)->text();
        // Comparing with shownValue keeps an untouched instant from being rewritten.
        if (!line.present || text == shownValue(line))
            continue;
        // Non-instant values, and blank instants, go through as typed without parsing.
        if (!isInstant(line.property) || text.trimmed().isEmpty()) {
            found.builtin.append({line.property, text});
            continue;
        }
        const std::optional<QString> instant = InstantOfLocalText(text);
        // One unreadable date cancels all edits. Nothing is saved, and the cells keep what was
        // typed.
        if (!instant) {
            context_.prompts.messageBox(QStringLiteral("\"%1\" is no date and time for %2. Write it as "
                                                       "YYYY-MM-DD HH:MM:SS, in local time.")
                                            .arg(text, QString::fromUtf8(engine::nameOf(line.property))),
                                        MsgBox::Exclamation);
            return std::nullopt;
        }
        found.builtin.append({line.property, *instant});
    }
    // Custom values are compared as raw text. Names come from read_, because the name column
    // cannot be edited.
    for (int row = 0; row < read_.custom.size() && row < custom_->rowCount(); ++row) {
        const QString text = custom_->item(row, 2)->text();
        if (text != read_.custom[row].value)
            found.custom.append({read_.custom[row].name, text});
    }
    return found;
}

void PropertiesWindow::save()
{
    const std::optional<PropertyEdits> changes = edits();
    if (!changes)
        return;
    // An empty target means the file itself.
    const QString failure = SaveDocumentProperties(context_, path_, *changes, QString(), keepTime_->isChecked());
    // On failure, read_ and the cells are left untouched, so the user can correct and try again.
    if (!failure.isEmpty()) {
        context_.prompts.messageBox(failure, MsgBox::Critical);
        return;
    }
    // Reading the file again makes the saved values the new baseline, so the next save sends only
    // later edits.
    read_ = ReadDocumentProperties(context_, path_);
    fill();
}

void PropertiesWindow::saveCopyAs()
{
    const std::optional<PropertyEdits> changes = edits();
    if (!changes)
        return;
    const QString target = context_.prompts.saveFileDialog(this, QStringLiteral("Save Copy As"), path_,
                                                           QStringLiteral("All Files (*)|*|"));
    if (target.isEmpty())
        return;
    // read_ is not refreshed, so these edits still differ from it and a later Save would write
    // them to the file too.
    const QString failure = SaveDocumentProperties(context_, path_, *changes, target, keepTime_->isChecked());
    if (!failure.isEmpty())
        context_.prompts.messageBox(failure, MsgBox::Critical);
}

PropertiesWindow* openPropertiesWindow(AppContext& context, const QString& path)
{
    // The file is read before the window exists. A failed read still opens the window, showing the
    // reason.
    auto* window = new PropertiesWindow(context, ReadDocumentProperties(context, path));
    window->setWindowIcon(programIcon());
    window->show();
    return window;
}

} // namespace quillset
