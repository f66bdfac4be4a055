#pragma once

#include <QByteArray>
#include <QString>

namespace quillset {

struct AppContext;
class FileList;

// The key the sample snapshot is enciphered with.
inline constexpr char kSampleCipherKey[] = "lanterns";

// Records the files of the Samples folder beside the program, enciphered, under "Snapshot".
void TakeSampleSnapshot(AppContext& context);

// Adds the recorded samples that still exist and are not yet listed, then offers to open the folder.
void LoadSampleFiles(FileList& list, AppContext& context);

// Whether an entry's text equals the path, letter case included.
bool IsInFileList(const FileList& list, const QString& path);

// A small additive cipher on 8-bit character codes (1 to 255), key position wrapping after the key's
// last character. Pending window events run before each character. The result has the text's length.
QByteArray KeyedEncrypt(const QByteArray& text, const QByteArray& key);
QByteArray KeyedDecrypt(const QByteArray& text, const QByteArray& key);

// The snapshot's stored form and back: the cipher runs on the UTF-8 bytes of the paths, and each
// enciphered code is kept as the character of that code, so any path survives the settings store.
QString encipherSnapshot(const QString& plain);
QString decipherSnapshot(const QString& stored);

} // namespace quillset
