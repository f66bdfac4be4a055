/*
 * Shows the program's prompts with Qt's standard dialogs, each parented to the active window or to
 * the given owner. Message and input texts pass through displayLineBreaks and are shown as plain
 * text, so texts built with CR breaks read as lines and markup-like file names stay literal. The
 * open and save dialogs take a bar-separated filter list, which qtNameFilters turns into Qt name
 * filters. The open dialog also reselects the filter the caller names and reports the chosen one
 * back by its name alone.
 */
#include "platform/widgets/QtPrompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QUrl>

namespace quillset {

QString displayLineBreaks(QString text)
{
    // CR LF must go first: replacing lone CRs first would turn "a\r\nb" into "a\n\nb", two breaks
    // instead of one. With this order "a\r\rb" still becomes "a\n\nb", one blank line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QStringList qtNameFilters(const QString& barSeparatedFilter)
{
    QStringList parts = barSeparatedFilter.split(QLatin1Char('|'));
    QStringList filters;
    // Parts pair up as name and patterns; an odd last part, such as the empty one after a trailing
    // "|", is dropped. "A (*.a)|*.a|B|*.b;*.c|" splits into five parts, so i runs 0 and 2 only.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i];
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // A name that already carries its own "(...)" loses it, and the patterns are appended
        // once: "Excel Files (*.xl*)" with "*.xl*" stays "Excel Files (*.xl*)", and "B" with
        // "*.b;*.c" becomes "B (*.b *.c)".
        filters << (name.contains(QLatin1Char('(')) ? name.left(name.indexOf(QLatin1Char('('))).trimmed() : name) +
                       QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters;
}

namespace {
// Each box shows the icon of its style and no other: a question box has none of its own.
QMessageBox::Icon messageIcon(int style)
{
    switch (style & MsgBox::IconMask) {
    case MsgBox::Critical: return QMessageBox::Critical;
    case MsgBox::Question: return QMessageBox::Question;
    case MsgBox::Exclamation: return QMessageBox::Warning;
    case MsgBox::Information: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}
} // namespace

int QtPrompts::showMessage(const QString& text, int style, const QString& title)
{
    // Any other button style is shown with a single OK button.
    const bool yesNo = (style & MsgBox::ButtonsMask) == MsgBox::YesNo;
    QMessageBox box(messageIcon(style), title, displayLineBreaks(text),
                    yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::StandardButtons(QMessageBox::Ok),
                    QApplication::activeWindow());
    // A file name such as "<b>x</b>.xlsx" must not turn the text into markup.
    box.setTextFormat(Qt::PlainText);
    if (yesNo)
        box.setDefaultButton(QMessageBox::Yes);
    const int pressed = box.exec();
    // Without Yes and No, every way of closing the box counts as OK.
    if (!yesNo)
        return MsgBox::Ok;
    return pressed == QMessageBox::Yes ? MsgBox::Yes : MsgBox::No; // closing the box answers No
}

QString QtPrompts::inputBox(const QString& prompt, const QString& title, const QString& defaultText)
{
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(title.isEmpty() ? applicationTitle() : title);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(displayLineBreaks(prompt));
    dialog.setTextValue(defaultText);
    // The dialog's labels are reached through its children, so the prompt cannot be read as
    // markup.
    for (QLabel* label : dialog.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    // A cancel gives an empty string, which callers cannot tell apart from an accepted empty text.
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
}

QString QtPrompts::browseForFolder(QWidget* owner, const QString& title, const QString& startFolder)
{
    return QFileDialog::getExistingDirectory(owner, title, startFolder, QFileDialog::ShowDirsOnly);
}

QStringList QtPrompts::openFileDialog(QWidget* owner, OpenFileRequest& request)
{
    const QStringList filters = qtNameFilters(request.filter);
    QFileDialog dialog(owner, request.title, QString(), filters.join(QStringLiteral(";;")));
    dialog.setObjectName(QStringLiteral("CommonDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // The caller names a filter without its patterns: "Excel Files" selects "Excel Files (*.xl*)".
    // With no name given, Qt keeps the first filter.
    for (const QString& filter : filters)
        if (!request.selectedFilter.isEmpty() && filter.startsWith(request.selectedFilter + QStringLiteral(" (")))
            dialog.selectNameFilter(filter);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QString chosen = dialog.selectedNameFilter();
    // The name is cut at the last " (", so "Office Documents (*.xl* *.doc)" is stored back as
    // "Office Documents", ready for the next call.
    request.selectedFilter = chosen.left(chosen.lastIndexOf(QStringLiteral(" (")));
    return openFileResultTexts(dialog.selectedFiles(), request.maxFileSize);
}

QString QtPrompts::saveFileDialog(QWidget* owner, const QString& title, const QString& suggestedPath,
                                  const QString& filter)
{
    QFileDialog dialog(owner, title, suggestedPath, qtNameFilters(filter).join(QStringLiteral(";;")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A cancelled dialog, or one that returns no file, yields an empty path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

void QtPrompts::openFolderInShell(const QString& folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace quillset
