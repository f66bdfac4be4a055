#include "procedures/SampleFiles.h"

#include "platform/AppError.h"
#include "platform/Prompts.h"
#include "platform/SettingsStore.h"
#include "procedures/AddFolder.h"
#include "procedures/AppContext.h"
#include "procedures/FileList.h"
#include "procedures/Main.h"

#include <QCoreApplication>
#include <QStringList>

namespace quillset {

namespace {

const QString kSnapshotKey = QStringLiteral("Snapshot");

QString samplesFolder(const AppContext& context)
{
    return context.programFolder + QStringLiteral("/Samples");
}

// One step of the walk over the text: the key position starts at the key's first character and
// wraps after its last.
template <class Combine>
QByteArray keyedWalk(const QByteArray& text, const QByteArray& key, Combine combine)
{
    if (key.isEmpty())
        throw AppError::invalidArgument();
    QByteArray result;
    result.reserve(text.size());
    qsizetype keyPosition = 0;
    for (char character : text) {
        QCoreApplication::processEvents();
        const int t = quint8(character);
        const int k = quint8(key[keyPosition]);
        if (++keyPosition >= key.size())
            keyPosition = 0;
        result.append(char(combine(t, k)));
    }
    return result;
}

} // namespace

QByteArray KeyedEncrypt(const QByteArray& text, const QByteArray& key)
{
    return keyedWalk(text, key, [](int t, int k) {
        int c = t + k;
        if (c > 255)
            c -= 255; // 255, not 256: codes run from 1 to 255
        return c;
    });
}

QByteArray KeyedDecrypt(const QByteArray& text, const QByteArray& key)
{
    return keyedWalk(text, key, [](int d, int k) {
        int c = d - k;
        if (c < 1)
            c += 255;
        return c;
    });
}

QString encipherSnapshot(const QString& plain)
{
    // Latin-1 maps each code 1 to 255 onto the character of that code and back, so the settings
    // store keeps every enciphered byte.
    return QString::fromLatin1(KeyedEncrypt(plain.toUtf8(), kSampleCipherKey));
}

QString decipherSnapshot(const QString& stored)
{
    return QString::fromUtf8(KeyedDecrypt(stored.toLatin1(), kSampleCipherKey));
}

void TakeSampleSnapshot(AppContext& context)
{
    QStringList names;
    try {
        names = GetFilesInFolder(samplesFolder(context), QStringLiteral("*.*"));
    } catch (const AppError& error) {
        // A wildcard search in a folder that is not there finds nothing; anything else is a failure.
        if (error.number() != AppError::pathNotFound().number())
            throw;
    }
    QString plain;
    for (const QString& name : names)
        plain += samplesFolder(context) + QLatin1Char('/') + name + QLatin1Char('|');
    if (!plain.isEmpty())
        plain.chop(1);
    context.settings.write(kSnapshotKey, encipherSnapshot(plain));
}

bool IsInFileList(const FileList& list, const QString& path)
{
    bool found = false;
    for (int index = 1; index <= list.count(); ++index) {
        if (list.entryText(index) == path)
            found = true;
    }
    return found;
}

void LoadSampleFiles(FileList& list, AppContext& context)
{
    // A missing setting reads as the runtime's text of false, which names no file once deciphered.
    const QString stored = context.settings.read(kSnapshotKey, QStringLiteral("False"));
    const QString plain = decipherSnapshot(stored);
    const QStringList pieces = plain.isEmpty() ? QStringList() : plain.split(QLatin1Char('|'));
    for (const QString& piece : pieces) {
        if (HasFileDate(piece) && !IsInFileList(list, piece))
            list.addEntry(piece);
    }
    const int answer = context.prompts.messageBox(
        QStringLiteral("Would you like this software to open the folder where these sample files are stored (so "
                       "that you can view them before working with them)?"),
        MsgBox::YesNo);
    if (answer == MsgBox::Yes)
        context.prompts.openFolderInShell(samplesFolder(context) + QLatin1Char('/'));
}

} // namespace quillset
