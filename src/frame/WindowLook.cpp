/*
 * Loads a style sheet from a fixed path under the program folder and applies it to the main form.
 */
#include "WindowLook.h"

#include "AppContext.h"
#include "AppError.h"
#include "Form1.h"

#include <QFile>
#include <QFileInfo>

namespace quillset {

void ApplySkin(Form1& form)
{
    const QString skinFile = form.context().programFolder + QStringLiteral("/x/o.cjs");
    if (!QFileInfo(skinFile).isFile())
        return;
    QFile file(skinFile);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(75, QStringLiteral("Path/File access error: %1").arg(skinFile));
    // The file's UTF-8 text replaces any style sheet the form had.
    form.setStyleSheet(QString::fromUtf8(file.readAll()));
}

} // namespace quillset
