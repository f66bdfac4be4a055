#pragma once

#include "platform/Prompts.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

namespace quillset::test {

// Prompts answered from a script. Every prompt is recorded with its exact text, style and title; a
// prompt the script did not expect fails the running test, is recorded as unexpected and is
// answered as if cancelled.
class ScriptedPrompts : public Prompts {
public:
    enum class Kind { Message, Input, Folder, OpenFile, OpenFolder, SaveFile };
    struct Record {
        Kind kind;
        QString text; // message text, input prompt, picker title, folder opened
        int style = 0;
        QString title;
        QString defaultText; // input default, picker start folder
    };

    void answerMessage(int button) { script_.push_back({Kind::Message, QString::number(button), {}}); }
    void answerInput(const QString& text) { script_.push_back({Kind::Input, text, {}}); }
    void answerFolder(const QString& folder) { script_.push_back({Kind::Folder, folder, {}}); }
    // With a filter's name, the user chose that filter too.
    void answerOpenFile(const QStringList& chosenPaths, const QString& chosenFilter = {})
    {
        script_.push_back({Kind::OpenFile, {}, chosenPaths, false, chosenFilter});
    }
    void answerSaveFile(const QString& path) { script_.push_back({Kind::SaveFile, path, {}}); }
    void answerOpenFileText(const QString& resultText) { script_.push_back({Kind::OpenFile, resultText, {}, true}); }
    // Runs while the prompt is open, e.g. to act on the window as a user could meanwhile.
    void duringNext(std::function<void()> action) { during_ = std::move(action); }

    const QList<Record>& records() const { return records_; }
    QList<Record> messages() const;
    const QStringList& unexpected() const { return unexpected_; }
    bool scriptDone() const { return script_.empty(); }
    void clear();

    QString inputBox(const QString& prompt, const QString& title, const QString& defaultText) override;
    QString browseForFolder(QWidget* owner, const QString& title, const QString& startFolder) override;
    QStringList openFileDialog(QWidget* owner, OpenFileRequest& request) override;
    QString saveFileDialog(QWidget* owner, const QString& title, const QString& suggestedPath,
                           const QString& filter) override;
    void openFolderInShell(const QString& folder) override;

    OpenFileRequest lastOpenFileRequest;

protected:
    int showMessage(const QString& text, int style, const QString& title) override;

private:
    struct Answer {
        Kind kind;
        QString text;
        QStringList paths;
        bool rawText = false;
        QString filter{};
    };
    bool take(Kind kind, const QString& what, Answer& answer);
    void runDuring();

    std::deque<Answer> script_;
    QList<Record> records_;
    QStringList unexpected_;
    std::function<void()> during_;
};

} // namespace quillset::test
