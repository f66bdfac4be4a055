/*
 * Helpers that set up and check workbook files for the tests: copies of corpus workbooks, a file
 * that is not a workbook, one built-in property read back through the engine, and a file's raw
 * bytes. Most of them return an empty value on failure so that the caller's QVERIFY can catch it.
 */
#include "support/WorkbookFixtures.h"

#include "job/Application.h"

#include <QDir>
#include <QFile>

namespace quillset::test {

QString copyCorpusWorkbook(const char* corpusName, const QString& folder, const QString& asName)
{
    const QString source = QStringLiteral(QUILLSET_CORPUS_DIR "/") + QLatin1String(corpusName);
    const QString target = QDir(folder).filePath(asName.isEmpty() ? QLatin1String(corpusName) : asName);
    // An old copy is removed first, because QFile::copy does not overwrite an existing target.
    QFile::remove(target);
    if (!QFile::copy(source, target))
        return {};
    // The owner write bit lets a test save into the copy even when the corpus file is read-only.
    QFile::setPermissions(target, QFile::permissions(target) | QFile::WriteOwner);
    return target;
}

QString writeNotAWorkbook(const QString& folder, const QString& name)
{
    const QString target = QDir(folder).filePath(name);
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("Just a few words of text, not a workbook.\n");
    return target;
}

QString propertyOf(const QString& path, engine::BuiltinProperty property)
{
    // A fresh Application for each call, so the value is read from the file on disk.
    job::Application application;
    job::Workbook& workbook = application.workbooks().open(QFile::encodeName(path).toStdString());
    return QString::fromStdString(workbook.builtinDocumentProperties(engine::nameOf(property)).value());
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace quillset::test
