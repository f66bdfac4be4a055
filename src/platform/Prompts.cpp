#include "Prompts.h"

#include "AppError.h"

#include <QFileInfo>

namespace quillset {

namespace {
QString& titleStorage()
{
    static QString title = QStringLiteral("Quillset");
    return title;
}
} // namespace

QString applicationTitle()
{
    return titleStorage();
}
void setApplicationTitle(const QString& title)
{
    titleStorage() = title;
}

int Prompts::messageBox(const QString& text, int style, const QString& title)
{
    return showMessage(text, style, title.isEmpty() ? applicationTitle() : title);
}

QString openFileResultText(const QStringList& chosenPaths, int maxFileSize)
{
    QString result;
    if (chosenPaths.size() == 1) {
        result = chosenPaths.front();
    } else if (chosenPaths.size() > 1) {
        result = QFileInfo(chosenPaths.front()).path();
        for (const QString& path : chosenPaths)
            result += QChar(0) + QFileInfo(path).fileName();
    }
    if (result.size() > maxFileSize)
        throw AppError(kFileNameBufferTooSmall, QStringLiteral("The file name buffer is too small."));
    return result;
}

} // namespace quillset
