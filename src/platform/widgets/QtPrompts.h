#pragma once

#include "platform/Prompts.h"

namespace quillset {

// Prompts shown with Qt's standard dialogs.
class QtPrompts : public Prompts {
public:
    QString inputBox(const QString& prompt, const QString& title, const QString& defaultText) override;
    QString browseForFolder(QWidget* owner, const QString& title, const QString& startFolder) override;
    QStringList openFileDialog(QWidget* owner, OpenFileRequest& request) override;
    QString saveFileDialog(QWidget* owner, const QString& title, const QString& suggestedPath,
                           const QString& filter) override;
    void openFolderInShell(const QString& folder) override;

protected:
    int showMessage(const QString& text, int style, const QString& title) override;
};

// Qt draws a raw CR as nothing: every CR LF or lone CR becomes one line break.
QString displayLineBreaks(QString text);

// "Name (*.a)|*.a|Other|*.b|" as Qt's name filters: "Name (*.a)", "Other (*.b)".
QStringList qtNameFilters(const QString& barSeparatedFilter);

} // namespace quillset
