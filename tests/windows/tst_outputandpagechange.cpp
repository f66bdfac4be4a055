/*
 * Drives Form1's output-folder box Text1, its next-page button PushButton2 and its folder-picker
 * button PushButton3 through a TestContext whose scripted prompts answer message boxes and folder
 * pickers and record each request. Each test builds a fresh TestContext, creates a Form1 on its
 * context and calls Form_Load before typing or clicking. An answer has to be queued on the prompts
 * before the click that asks for it. Data rows write "@" for the temporary root, which is
 * substituted once the context exists. The stored Text1 and LastFolderDot settings are read back,
 * and world.restart() shows what the next start loads.
 */
#include "platform/AppError.h"
#include "procedures/Main.h"
#include "support/TestContext.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"
#include "windows/Form2.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace quillset;
using namespace quillset::test;

namespace {

// These are the exact refusal texts; next() compares the single message with one of them, so any
// change to Form1's wording has to be copied here.
const QString kNoFiles = QStringLiteral("No files added.");
const QString kNoFolder = QStringLiteral("Folder does not exist. Please select another folder.");

// Prompts whose folder picker fails, as a broken shell call would.
class FailingPickerPrompts : public ScriptedPrompts {
public:
    // Throwing instead of answering sends PushButton3's click into its error path, which
    // failingPickerReported expects to end in one message box with Text1 and LastFolderDot
    // unchanged.
    QString browseForFolder(QWidget*, const QString&, const QString&) override { throw AppError::pathNotFound(); }
};

QLineEdit* text1(Form1& form)
{
    return form.findChild<QLineEdit*>(QStringLiteral("Text1"));
}
// The lookup is by object name only, so a renamed button yields nullptr here.
QPushButton* button(QWidget& window, const char* name)
{
    return window.findChild<QPushButton*>(QLatin1String(name));
}

// Select-all plus Delete empties the box through key events, so the typed text replaces whatever
// Form_Load restored instead of appending to it.
void retype(QLineEdit* box, const QString& text)
{
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    typeText(box, text);
}

} // namespace

class OutputAndPageChangeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { verifyNoWindowsLeft(); }

    void next_data();
    void next();
    void browse_data();
    void browse();
    void browseStartsAtLastPick();
    void failingPickerReported();
    void everyTypedTextStored();
};

// The pair of empty-list rows expect kNoFiles even with a missing folder, which fixes the order of
// the two checks; the blank rows show the typed text is used untrimmed, so "@/out " names no
// folder.
void OutputAndPageChangeTest::next_data()
{
    // Paths are relative to the test's temporary root; "@" stands for it.
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("refusal"); // empty: the property page is shown

    const QStringList one{QStringLiteral("@/in/Book1.xlsx")};
    QTest::newRow("empty list with a good folder") << QStringList() << "@/out/" << kNoFiles;
    QTest::newRow("empty list is refused before the folder") << QStringList() << "@/missing" << kNoFiles;
    QTest::newRow("empty box") << one << "" << kNoFolder;
    QTest::newRow("missing folder") << one << "@/missing/" << kNoFolder;
    QTest::newRow("path of a file") << one << "@/in/Book1.xlsx" << kNoFolder;
    QTest::newRow("no trimming of a trailing blank") << one << "@/out " << kNoFolder;
    QTest::newRow("no trimming of a leading blank") << one << " @/out" << kNoFolder;
    QTest::newRow("folder with its separator") << one << "@/out/"
                                               << "";
    QTest::newRow("folder typed without a trailing separator") << one << "@/out"
                                                               << "";
    QTest::newRow("folder of the listed workbooks")
        << QStringList{QStringLiteral("@/in/Book1.xlsx"), QStringLiteral("@/in/Book2.xls")} << "@/in"
        << "";
    QTest::newRow("non-ASCII folder name") << one << "@/Ergebnisse für März"
                                           << "";
    QTest::newRow("the root") << one << "/"
                              << "";
}

void OutputAndPageChangeTest::next()
{
    QFETCH(QStringList, listed);
    QFETCH(QString, typed);
    QFETCH(QString, refusal);

    TestContext world;
    QDir root(world.root());
    // These folders plus an empty in/Book1.xlsx exist for every row, so "path of a file" names
    // something that exists but is not a folder.
    QVERIFY(root.mkpath(QStringLiteral("in")));
    QVERIFY(root.mkpath(QStringLiteral("out")));
    QVERIFY(root.mkpath(QStringLiteral("Ergebnisse für März")));
    QFile workbook(world.root() + QStringLiteral("/in/Book1.xlsx"));
    QVERIFY(workbook.open(QIODevice::WriteOnly));
    workbook.close();

    Form1 form(world.context());
    form.Form_Load();
    for (const QString& path : listed)
        form.fileList()->addEntry(QString(path).replace(QLatin1Char('@'), world.root()));
    const QString folder = QString(typed).replace(QLatin1Char('@'), world.root());
    retype(text1(form), folder);
    form.show();
    // Only a refusal opens a box, so the Ok answer is queued only for those rows and before the
    // click.
    if (!refusal.isEmpty())
        world.prompts.answerMessage(MsgBox::Ok);

    QTest::mouseClick(button(form, "PushButton2"), Qt::LeftButton);

    const auto messages = world.prompts.messages();
    // On success Form1 hides itself and shows its Form2; on refusal no Form2 is created and Form1
    // stays visible.
    if (refusal.isEmpty()) {
        QVERIFY(messages.isEmpty());
        QVERIFY(form.form2());
        QVERIFY(form.form2()->isVisible());
        QVERIFY(!form.isVisible());
    } else {
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, refusal);
        QCOMPARE(messages[0].style, MsgBox::OkOnly);
        QCOMPARE(messages[0].title, QStringLiteral("Quillset"));
        QVERIFY(!form.form2());
        QVERIFY(form.isVisible());
    }
    // The page change touches neither the list nor the folder nor the stored folder.
    QCOMPARE(form.fileList()->count(), listed.size());
    QCOMPARE(text1(form)->text(), folder);
    // Text1 was already stored while typing, before the click, so the click must leave the stored
    // value equal to the typed text.
    QCOMPARE(world.settings().read(QStringLiteral("Text1"), QString()), folder);
    QVERIFY(world.prompts.unexpected().isEmpty());
}

// A picked folder gets "/" appended for the box, the root "/" is not doubled, and an empty answer
// cancels and keeps the previously stored text.
void OutputAndPageChangeTest::browse_data()
{
    QTest::addColumn<QString>("picked"); // "" cancels
    QTest::addColumn<QString>("shown");  // Text1 afterwards; "@" the temporary root

    QTest::newRow("a folder gets its trailing separator") << "@/out"
                                                          << "@/out/";
    QTest::newRow("the root is kept as it is") << "/"
                                               << "/";
    QTest::newRow("non-ASCII folder") << "@/Ergebnisse für März"
                                      << "@/Ergebnisse für März/";
    QTest::newRow("cancel changes nothing") << ""
                                            << "@/before/";
}

void OutputAndPageChangeTest::browse()
{
    QFETCH(QString, picked);
    QFETCH(QString, shown);
    TestContext world;
    // The substitution is done in place after QFETCH because the root is known only once the
    // TestContext exists.
    picked.replace(QLatin1Char('@'), world.root());
    shown.replace(QLatin1Char('@'), world.root());
    const QString before = world.root() + QStringLiteral("/before/");
    // Both settings are seeded before Form_Load, so the box starts at "@/before/" and the picker
    // must default to /srv/last rather than to the box text.
    world.settings().write(QStringLiteral("Text1"), before);
    world.settings().write(QStringLiteral("LastFolderDot"), QStringLiteral("/srv/last"));

    Form1 form(world.context());
    form.Form_Load();
    form.show();
    world.prompts.answerFolder(picked);
    QTest::mouseClick(button(form, "PushButton3"), Qt::LeftButton);

    const auto& records = world.prompts.records();
    // Exactly one prompt is expected: the folder picker, with no message box after it, even on
    // cancel.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].kind, ScriptedPrompts::Kind::Folder);
    QCOMPARE(records[0].text, QStringLiteral("Please select folder:"));
    QCOMPARE(records[0].defaultText, QStringLiteral("/srv/last"));

    QCOMPARE(text1(form)->text(), shown);
    QCOMPARE(world.settings().read(QStringLiteral("Text1"), QString()), shown);
    // The pick is remembered as the picker gave it, without the separator added for the box.
    const QString remembered = picked.isEmpty() ? QStringLiteral("/srv/last") : picked;
    QCOMPARE(world.settings().read(QStringLiteral("LastFolderDot"), QString()), remembered);
    QVERIFY(!form.form2());
    form.close();
}

// A first run with no LastFolderDot picks a folder; after restart the box shows it with "/" added,
// while the next picker starts at the pick as given, without it.
void OutputAndPageChangeTest::browseStartsAtLastPick()
{
    TestContext world;
    QVERIFY(world.settings().read(QStringLiteral("LastFolderDot"), QStringLiteral("missing")) ==
            QStringLiteral("missing"));
    const QString first = world.root() + QStringLiteral("/one");
    {
        Form1 form(world.context());
        form.Form_Load();
        world.prompts.answerFolder(first);
        QTest::mouseClick(button(form, "PushButton3"), Qt::LeftButton);
    }
    world.restart();
    Form1 form(world.context());
    form.Form_Load();
    QCOMPARE(text1(form)->text(), first + QLatin1Char('/'));
    world.prompts.answerFolder(QString());
    QTest::mouseClick(button(form, "PushButton3"), Qt::LeftButton);
    QCOMPARE(world.prompts.records().size(), 1);
    QCOMPARE(world.prompts.records()[0].defaultText, first);
}

void OutputAndPageChangeTest::failingPickerReported()
{
    TestContext world;
    FailingPickerPrompts prompts;
    // The context reuses world's settings, environment, engine and program folder, so only the
    // picker behaves differently from the other tests.
    AppContext context{prompts, world.settings(), world.environment, world.engine, world.programFolder()};
    Form1 form(context);
    form.Form_Load();
    const QString before = text1(form)->text();
    prompts.answerMessage(MsgBox::Ok);
    QTest::mouseClick(button(form, "PushButton3"), Qt::LeftButton);

    QCOMPARE(prompts.messages().size(), 1);
    // The message must begin with the error's description followed by a suffix naming the click
    // handler; on failure the full text is printed.
    QVERIFY2(prompts.messages()[0].text.startsWith(
                 QStringLiteral("\r\nin QuillsetApp2021/08/31.Form1.PushButton3_Click at line 102\r\r")
                     .prepend(AppError::pathNotFound().description())),
             qPrintable(prompts.messages()[0].text));
    QCOMPARE(text1(form)->text(), before);
    QCOMPARE(world.settings().read(QStringLiteral("LastFolderDot"), QStringLiteral("unset")), QStringLiteral("unset"));
}

void OutputAndPageChangeTest::everyTypedTextStored()
{
    TestContext world;
    const QString typed = QStringLiteral("/srv/Ausgabe für März");
    {
        Form1 form(world.context());
        form.Form_Load();
        QLineEdit* box = text1(form);
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        // The "missing" default proves the emptied box was written to the settings as an empty
        // string rather than left unwritten.
        QCOMPARE(world.settings().read(QStringLiteral("Text1"), QStringLiteral("missing")), QString());
        // One character per step, so the stored value must track every prefix; with "/srv/..." it
        // is "/", then "/s", then "/sr", and the "ü" arrives as a single QChar.
        for (qsizetype length = 1; length <= typed.size(); ++length) {
            typeText(box, typed.mid(length - 1, 1));
            QCOMPARE(world.settings().read(QStringLiteral("Text1"), QString()), typed.left(length));
        }
    }
    // The next start shows the last text typed, though it names no folder.
    world.restart();
    Form1 form(world.context());
    form.Form_Load();
    QCOMPARE(text1(form)->text(), typed);
}

QTEST_MAIN(OutputAndPageChangeTest)
#include "tst_outputandpagechange.moc"
