/*
 * Answers the program's prompts from a queue of scripted answers. Each prompt method first records
 * what was asked, then runs the action set by duringNext, then takes the front answer, which must
 * be of the same kind. Otherwise take fails the running test, and the method returns what a
 * cancelled prompt would. Records, unexpected prompts and the pending action persist across
 * prompts until clear.
 */
#include "support/ScriptedPrompts.h"

#include <QTest>

namespace quillset::test {

// Copies only the message records, keeping their order.
QList<ScriptedPrompts::Record> ScriptedPrompts::messages() const
{
    QList<Record> result;
    for (const Record& record : records_)
        if (record.kind == Kind::Message)
            result << record;
    return result;
}

// lastOpenFileRequest is left as it was.
void ScriptedPrompts::clear()
{
    script_.clear();
    records_.clear();
    unexpected_.clear();
    during_ = nullptr;
}

bool ScriptedPrompts::take(Kind kind, const QString& what, Answer& answer)
{
    // Only the front answer is considered. An answer of another kind at the front makes this
    // prompt unexpected and stays in the script for later prompts.
    if (script_.empty() || script_.front().kind != kind) {
        unexpected_ << what;
        // qFail marks the test as failed but returns, so the caller goes on with its cancelled
        // answer.
        QTest::qFail(qPrintable(QStringLiteral("a prompt that no script expected: ") + what), __FILE__, __LINE__);
        return false;
    }
    answer = script_.front();
    script_.pop_front();
    return true;
}

void ScriptedPrompts::runDuring()
{
    // exchange clears the action before it runs, so it runs only once, and a prompt raised inside
    // it does not run it again.
    if (auto action = std::exchange(during_, nullptr))
        action();
}

int ScriptedPrompts::showMessage(const QString& text, int style, const QString& title)
{
    // The prompt is recorded before the action and the answer, so even an unexpected prompt
    // appears in records.
    records_ << Record{Kind::Message, text, style, title, {}};
    runDuring();
    Answer answer;
    // An unexpected message counts as cancelled: No for a yes/no box, Ok for any other style.
    if (!take(Kind::Message, QStringLiteral("message: ") + text, answer))
        return style == MsgBox::YesNo ? MsgBox::No : MsgBox::Ok;
    // answerMessage stored the button as decimal text, which is turned back here, e.g. "7" gives
    // 7.
    return answer.text.toInt();
}

QString ScriptedPrompts::inputBox(const QString& prompt, const QString& title, const QString& defaultText)
{
    // An empty title is recorded as applicationTitle(), the title the prompt would show.
    records_ << Record{Kind::Input, prompt, 0, title.isEmpty() ? applicationTitle() : title, defaultText};
    runDuring();
    Answer answer;
    return take(Kind::Input, QStringLiteral("input: ") + prompt, answer) ? answer.text : QString();
}

QString ScriptedPrompts::browseForFolder(QWidget*, const QString& title, const QString& startFolder)
{
    records_ << Record{Kind::Folder, title, 0, {}, startFolder};
    runDuring();
    Answer answer;
    return take(Kind::Folder, QStringLiteral("folder: ") + title, answer) ? answer.text : QString();
}

QStringList ScriptedPrompts::openFileDialog(QWidget*, OpenFileRequest& request)
{
    // The request is copied before any answer is taken, so a test sees it as it was given, even
    // when the prompt was unexpected.
    lastOpenFileRequest = request;
    records_ << Record{Kind::OpenFile, request.title, 0, {}, request.filter};
    runDuring();
    Answer answer;
    if (!take(Kind::OpenFile, QStringLiteral("open file: ") + request.title, answer))
        return {};
    // selectedFilter is written back only when the answer named a filter.
    if (!answer.filter.isEmpty())
        request.selectedFilter = answer.filter;
    if (answer.rawText) {
        // A raw text longer than maxFileSize goes through openFileResultTexts, so the same size
        // check applies. Otherwise an empty text means nothing was chosen.
        if (answer.text.size() > request.maxFileSize)
            return openFileResultTexts({answer.text}, request.maxFileSize); // raises the buffer error
        return answer.text.isEmpty() ? QStringList() : QStringList{answer.text};
    }
    return openFileResultTexts(answer.paths, request.maxFileSize);
}

QString ScriptedPrompts::saveFileDialog(QWidget*, const QString& title, const QString& suggestedPath, const QString&)
{
    records_ << Record{Kind::SaveFile, title, 0, {}, suggestedPath};
    runDuring();
    Answer answer;
    return take(Kind::SaveFile, QStringLiteral("save file: ") + title, answer) ? answer.text : QString();
}

void ScriptedPrompts::openFolderInShell(const QString& folder)
{
    // Opening a folder only records it; it neither runs the pending action nor takes an answer.
    records_ << Record{Kind::OpenFolder, folder, 0, {}, {}};
}

} // namespace quillset::test
