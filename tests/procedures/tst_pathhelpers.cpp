/*
 * Data-driven Qt Test cases for three path helpers: collapsing doubled separators, taking the file
 * name after the last separator, and flagging characters a name may not hold in a given code page.
 * Each *_data function declares columns and adds rows. Qt Test then runs the matching slot once
 * per row, fetching the columns by name and comparing the helper's result with the expected value.
 * The separator travels as a one-character string, and only its first QChar is handed to the
 * helper.
 */
#include "procedures/PathHelpers.h"

#include <QFile>
#include <QTest>

using namespace quillset;

class PathHelpersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void collapse_data();
    void collapse();
    void fileName_data();
    void fileName();
    void badCharacters_data();
    void badCharacters();
};

void PathHelpersTest::collapse_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // Raw string literals keep each backslash literal, so every row shows the exact characters the
    // helper sees.
    const QString b = QStringLiteral("\\");
    const QString s = QStringLiteral("/");
    // Each doubled pair becomes one separator. As the next rows show, three give two (one pair
    // plus the lone one) and four give two (two pairs).
    QTest::newRow("backslash: doubled between every part") << b << R"(C:\\Data\\Books\\a.xls)"
                                                           << R"(C:\Data\Books\a.xls)";
    QTest::newRow("backslash: three give two") << b << R"(C:\Data\\\a.xls)"
                                               << R"(C:\Data\\a.xls)";
    QTest::newRow("backslash: four give two") << b << R"(C:\Data\\\\a.xls)"
                                              << R"(C:\Data\\a.xls)";
    // In backslash mode the front keeps a two-backslash server prefix. Four become two, and the
    // next row shows a single leading one gains a second.
    QTest::newRow("backslash: server share with four at the front") << b << R"(\\\\server\\share\\a.xls)"
                                                                    << R"(\\server\share\a.xls)";
    QTest::newRow("backslash: a single one at the front gains a second") << b << R"(\share\a.xls)"
                                                                         << R"(\\share\a.xls)";
    QTest::newRow("backslash: nothing doubled") << b << R"(C:\Data\a.xls)"
                                                << R"(C:\Data\a.xls)";
    QTest::newRow("backslash: drive root joined with a name") << b << R"(C:\\a.xls)"
                                                              << R"(C:\a.xls)";
    QTest::newRow("backslash: empty") << b << ""
                                      << "";
    // Slash mode differs at the front: a leading run of any length collapses to a single slash,
    // while in the middle three still give two.
    QTest::newRow("slash: root joined with a name") << s << "//a.xlsx"
                                                    << "/a.xlsx";
    QTest::newRow("slash: a leading run becomes one") << s << "////home//u//a.xlsx"
                                                      << "/home/u/a.xlsx";
    QTest::newRow("slash: three in the middle give two") << s << "/home///a.xlsx"
                                                         << "/home//a.xlsx";
    QTest::newRow("slash: nothing doubled") << s << "/home/u/a.xlsx"
                                            << "/home/u/a.xlsx";
    QTest::newRow("slash: relative, doubled") << s << "u//a.xlsx"
                                              << "u/a.xlsx";
    // Only the chosen separator is collapsed, so the doubled backslashes survive in slash mode.
    QTest::newRow("slash: backslashes are ordinary characters") << s << R"(/x\\y//z)"
                                                                << R"(/x\\y/z)";
    QTest::newRow("slash: non-ASCII kept") << s << "/Bücher//Überblick.xlsx"
                                           << "/Bücher/Überblick.xlsx";
}

void PathHelpersTest::collapse()
{
    QFETCH(QString, separator);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // separator[0] reads the first character of the one-character column.
    QCOMPARE(CollapseBackslashes(path, separator[0]), expected);
}

void PathHelpersTest::fileName_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // The expected value is the text after the last separator. It is the whole path when there is
    // none, and empty when the path ends in one.
    QTest::newRow("backslash: file at the end") << "\\"
                                                << R"(C:\Data\Book 1.xls)"
                                                << "Book 1.xls";
    QTest::newRow("backslash: no separator") << "\\"
                                             << "Book.xls"
                                             << "Book.xls";
    QTest::newRow("backslash: ends in a separator") << "\\"
                                                    << R"(C:\Data\)"
                                                    << "";
    // In backslash mode a forward slash is an ordinary character, so nothing is cut.
    QTest::newRow("backslash: slashes are not separators") << "\\"
                                                           << "a/b.xls"
                                                           << "a/b.xls";
    QTest::newRow("slash: file at the end") << "/"
                                            << "/home/u/Überblick.xlsx"
                                            << "Überblick.xlsx";
    QTest::newRow("slash: no separator") << "/"
                                         << "Book.xls"
                                         << "Book.xls";
    QTest::newRow("slash: ends in a separator") << "/"
                                                << "/home/u/"
                                                << "";
    QTest::newRow("slash: empty") << "/"
                                  << ""
                                  << "";
}

void PathHelpersTest::fileName()
{
    QFETCH(QString, separator);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // FileNameOf gets the same first-character separator as the collapse test.
    QCOMPARE(FileNameOf(path, separator[0]), expected);
}

void PathHelpersTest::badCharacters_data()
{
    // The code page is stored as an int column and cast back to CodePage in badCharacters.
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bad");
    const int ansi = int(CodePage::Windows1252);
    const int utf8 = int(CodePage::System);
    QTest::newRow("1252: empty is good") << ansi << "" << false;
    // Letters, digits, spaces, parentheses and a tilde are all allowed.
    QTest::newRow("1252: plain name") << ansi << "Budget 2021 (final)~" << false;
    // A question mark and control characters such as tab count as bad in both code pages.
    QTest::newRow("1252: question mark") << ansi << "what?" << true;
    QTest::newRow("1252: tab") << ansi << "a\tb" << true;
    QTest::newRow("1252: e acute (233) is good") << ansi << QStringLiteral("caf\u00e9") << false;
    // In Windows-1252 the rows mark codes 127, 128 and 145 bad and codes 160 and 233 good.
    QTest::newRow("1252: euro sign (128) is bad") << ansi << QStringLiteral("\u20ac 5") << true;
    QTest::newRow("1252: DEL (127)") << ansi << QStringLiteral("a\u007f") << true;
    QTest::newRow("1252: no-break space (160) is good") << ansi << QStringLiteral("a\u00a0b") << false;
    // A character Windows-1252 cannot represent is judged as the '?' it would become, which is
    // bad.
    QTest::newRow("1252: a character it lacks counts as ?") << ansi << QStringLiteral("\u0416") << true;
    QTest::newRow("1252: left quote (145) is bad") << ansi << QStringLiteral("\u2018x") << true;
    QTest::newRow("utf8: empty is good") << utf8 << "" << false;
    QTest::newRow("utf8: question mark") << utf8 << "what?" << true;
    QTest::newRow("utf8: tab") << utf8 << "a\tb" << true;
    QTest::newRow("utf8: newline") << utf8 << "a\nb" << true;
    // In the System code page every non-ASCII letter is allowed, including one outside the Basic
    // Multilingual Plane; only controls, a lone surrogate and undecodable input are bad.
    QTest::newRow("utf8: e acute is good") << utf8 << QStringLiteral("caf\u00e9") << false;
    QTest::newRow("utf8: euro sign is good") << utf8 << QStringLiteral("\u20ac 5") << false;
    QTest::newRow("utf8: Cyrillic is good") << utf8 << QStringLiteral("\u0416\u0443\u0440\u043d\u0430\u043b") << false;
    QTest::newRow("utf8: outside the basic plane is good") << utf8 << QStringLiteral("\U0001F4CA") << false;
    QTest::newRow("utf8: C1 control (133) is bad") << utf8 << QStringLiteral("a\u0085") << true;
    QTest::newRow("utf8: DEL (127) is bad") << utf8 << QStringLiteral("a\u007f") << true;
    // A lone high surrogate is built from QChar directly, since it cannot be written as a valid
    // literal.
    QTest::newRow("utf8: lone surrogate is bad") << utf8 << QString(QChar(0xD800)) << true;
    QTest::newRow("utf8: bytes that were not UTF-8 are bad") << utf8
                                                             << QFile::decodeName("a\xff"
                                                                                  "b")
                                                             << true;
}

void PathHelpersTest::badCharacters()
{
    QFETCH(int, codePage);
    QFETCH(QString, text);
    QFETCH(bool, bad);
    // CodePage(codePage) restores the enum from the int column.
    QCOMPARE(HasBadCharacters(text, CodePage(codePage)), bad);
}

// The test needs no widgets, so the generated main creates only a core application.
QTEST_GUILESS_MAIN(PathHelpersTest)
#include "tst_pathhelpers.moc"
