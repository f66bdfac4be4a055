#include "procedures/PathHelpers.h"

#include <QFile>

namespace quillset {

std::string NativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

namespace {

constexpr int kUnrepresentable = 63;

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; the table is small enough to keep here
// rather than pull in a conversion library for one test-only code page.
int windows1252Code(char32_t character)
{
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF))
        return int(character);
    static constexpr char16_t upper[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    for (int i = 0; i < 32; ++i)
        if (upper[i] == character)
            return 0x80 + i;
    return kUnrepresentable;
}

// UTF-8 carries every Unicode scalar value. A lone surrogate cannot be encoded, and the replacement
// character is what decoding leaves for bytes that were not valid UTF-8 in the first place.
int systemCode(char32_t character)
{
    if ((character >= 0xD800 && character <= 0xDFFF) || character == 0xFFFD || character > 0x10FFFF)
        return kUnrepresentable;
    return int(character);
}

} // namespace

QString CollapseBackslashes(const QString& path, QChar separator)
{
    QString result;
    result.reserve(path.size());
    qsizetype i = 0;
    if (!path.isEmpty() && path[0] == separator) {
        while (i < path.size() && path[i] == separator)
            ++i;
        result.append(separator);
        if (separator == QLatin1Char('\\'))
            result.append(separator);
    }
    while (i < path.size()) {
        result.append(path[i]);
        if (path[i] == separator && i + 1 < path.size() && path[i + 1] == separator)
            i += 2;
        else
            ++i;
    }
    return result;
}

QString FileNameOf(const QString& path, QChar separator)
{
    qsizetype last = path.lastIndexOf(separator);
    return last < 0 ? path : path.mid(last + 1);
}

int CharacterCode(char32_t character, CodePage codePage)
{
    return codePage == CodePage::Windows1252 ? windows1252Code(character) : systemCode(character);
}

bool HasBadCharacters(const QString& text, CodePage codePage)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t character = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            character = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        int code = CharacterCode(character, codePage);
        if (code < 32 || (code >= 127 && code <= 159) || code == 63)
            return true;
    }
    return false;
}

} // namespace quillset
