/*
 * Shows the Prompts dialogs with Qt widgets. Message and input boxes are parented to the active
 * window, and the folder and file dialogs to the given owner. Folders are opened through the
 * desktop's URL handler. Prompt texts have CR and CRLF breaks turned into LF before display, and
 * bar-separated filters become Qt name filters.
 */
#include "QtPrompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

namespace quillset {

QString displayLineBreaks(QString text)
{
    // CRLF is replaced first, so that it becomes one LF rather than two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QStringList qtNameFilters(const QString& barSeparatedFilter)
{
    QStringList parts = barSeparatedFilter.split(QLatin1Char('|'));
    QStringList filters;
    // Pieces pair up as name and patterns; a lone last piece is dropped. "Excel Files
    // (*.xl*)|*.xl*|" splits into three pieces and gives "Excel Files (*.xl*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i];
        QString patterns = parts[i + 1];
        // Patterns separated by semicolons become space-separated, as Qt name filters list them.
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // The name's own parenthesised part is cut off, so that the patterns are not shown twice.
        filters << (name.contains(QLatin1Char('(')) ? name.left(name.indexOf(QLatin1Char('('))).trimmed() : name) +
                       QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters;
}

int QtPrompts::showMessage(const QString& text, int style, const QString& title)
{
    QWidget* parent = QApplication::activeWindow();
    QString shown = displayLineBreaks(text);
    // Only a style of exactly YesNo gets Yes and No buttons, with Yes as the default. Any other
    // style shows one Ok button, with a warning icon only for Exclamation.
    if (style == MsgBox::YesNo)
        return QMessageBox::question(parent, title, shown, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
                       QMessageBox::Yes
                   ? MsgBox::Yes
                   : MsgBox::No;
    QMessageBox box(style == MsgBox::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, title, shown,
                    QMessageBox::Ok, parent);
    box.exec();
    return MsgBox::Ok;
}

QString QtPrompts::inputBox(const QString& prompt, const QString& title, const QString& defaultText)
{
    bool ok = false;
    QString answer = QInputDialog::getText(QApplication::activeWindow(), title.isEmpty() ? applicationTitle() : title,
                                           displayLineBreaks(prompt), QLineEdit::Normal, defaultText, &ok);
    // Cancel gives "", which cannot be told apart from an empty answer that was accepted.
    return ok ? answer : QString();
}

QString QtPrompts::browseForFolder(QWidget* owner, const QString& title, const QString& startFolder)
{
    return QFileDialog::getExistingDirectory(owner, title, startFolder, QFileDialog::ShowDirsOnly);
}

QString QtPrompts::openFileDialog(QWidget* owner, const OpenFileRequest& request)
{
    // Qt separates name filters with ";;".
    QString filter = qtNameFilters(request.filter).join(QStringLiteral(";;"));
    QStringList chosen;
    if (request.multiSelect)
        chosen = QFileDialog::getOpenFileNames(owner, request.title, QString(), filter);
    else if (QString one = QFileDialog::getOpenFileName(owner, request.title, QString(), filter); !one.isEmpty())
        chosen << one;
    return openFileResultText(chosen, request.maxFileSize);
}

void QtPrompts::openFolderInShell(const QString& folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace quillset
