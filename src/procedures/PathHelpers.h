#pragma once

#include <QChar>
#include <QString>

#include <string>

namespace quillset {

// The code page in which HasBadCharacters numbers a name's characters.
enum class CodePage {
    System,     // UTF-8 here: every character from 160 up is good; one the encoding cannot carry is bad
    Windows1252 // the single-byte Western code page, kept for names that come from there
};

// Doubled separators collapsed in one pass, pair by pair. A leading run of separators becomes "\\"
// for the backslash (a server share) and a single separator for any other (no shares there).
QString CollapseBackslashes(const QString& path, QChar separator = QLatin1Char('/'));

// The part after the last separator; the whole path when it has none.
QString FileNameOf(const QString& path, QChar separator = QLatin1Char('/'));

// A path as the engine and the system calls take it: the file system's own bytes.
std::string NativePath(const QString& path);

// The code of one character in the code page: 63 ("?") when the page cannot represent it.
int CharacterCode(char32_t character, CodePage codePage);

// True when a character's code is below 32, from 127 to 159, or 63 ("?"). The empty text is good.
bool HasBadCharacters(const QString& text, CodePage codePage = CodePage::System);

} // namespace quillset
