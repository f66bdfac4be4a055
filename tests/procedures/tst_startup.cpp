/*
 * Exercises the program's startup path and its error reporting, with scripted answers standing in
 * for every message and input box. The helper checks call `applicationTitleFor`,
 * `applicationErrorText` and `Guarded` directly. Most other tests build a `TestContext`, change
 * one thing in it (settings, desktop, cursor file, engine, HOME) and then call `Form1::Form_Load`.
 * They check the boxes recorded by `ScriptedPrompts`, the widgets found by object name, and
 * `ProgramIsEnding`. Each test queues exactly one `MsgBox::Ok` per report it expects, so an extra
 * or missing box shows up as a count mismatch.
 */
#include "platform/AppError.h"
#include "procedures/AddFolder.h"
#include "procedures/ErrorReport.h"
#include "procedures/Main.h"
#include "support/ScriptedPrompts.h"
#include "support/TestContext.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <new>

using namespace quillset;
using namespace quillset::test;

class StartupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function, so a form or box that a test leaves open fails that test
    // rather than a later one.
    void cleanup() { verifyNoWindowsLeft(); }

    void applicationTitle_data();
    void applicationTitle();
    void reportText();
    void guardedStatements();
    void firstStartStoresDesktop();
    void restartRestoresText1_data();
    void restartRestoresText1();
    void missingDesktopReportsLine132();
    void twoFailingStepsStillComplete();
    void missingHandCursorIsSilent();
    void handCursorLoaded();
    void noSpreadsheetEngineEndsProgram();
    void closingEndsProgram();
    void endAndTitleBelongToOneRun();
    void failingSettingsWriteRaises();
    void failedSettingsWriteLeavesLaterReadsWorking();
    void missingDesktopFolderOffersHome();
    void unscriptedPromptFailsTheTest();
};

void StartupTest::applicationTitle_data()
{
    QTest::addColumn<QString>("displayName");
    // The rows show the rule: the last word is always dropped, then more words are dropped while
    // the title is over 40 characters. For example, 56 characters lose Kappa (50), Iota (45) and
    // Theta (39). A name with no blank, or a first word over 40, leaves nothing, so the call must
    // throw.
    QTest::addColumn<QString>("title"); // empty: no title can be formed, an error
    QTest::newRow("two words") << "Quillset Software"
                               << "Quillset";
    QTest::newRow("exactly 40 characters still loses its last word") << "Aaaaaaaaa Bbbbbbbbb Ccccccccc Dddddddddd"
                                                                     << "Aaaaaaaaa Bbbbbbbbb Ccccccccc";
    QTest::newRow("over 40 loses words until at most 40") << "Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Kappa"
                                                          << "Alpha Beta Gamma Delta Epsilon Zeta Eta";
    QTest::newRow("no blank") << "Quillset"
                              << "";
    QTest::newRow("a long first word cannot be cut down") << QString(45, QLatin1Char('a')) + QStringLiteral(" x") << "";
}

void StartupTest::applicationTitle()
{
    QFETCH(QString, displayName);
    QFETCH(QString, title);
    // An empty expected title selects the throwing branch instead of a comparison.
    if (title.isEmpty())
        QVERIFY_THROWS_EXCEPTION(AppError, applicationTitleFor(displayName));
    else
        QCOMPARE(applicationTitleFor(displayName), title);
}

void StartupTest::reportText()
{
    // The report is the description, CRLF, the location, the line number followed by two bare CRs,
    // and then the support request.
    QCOMPARE(applicationErrorText(QStringLiteral("Path not found"), appLocation("Form1", "Form_Load"), 132),
             QStringLiteral("Path not found\r\nin QuillsetApp2021/08/31.Form1.Form_Load at line 132\r\r"
                            "Please email screenshot of this message to " QUILLSET_SUPPORT_EMAIL));
    // The folder-scan location has its own prefix and ends in a blank instead of a line number.
    QCOMPARE(folderScanLocation("AddFolder", "GetSubDirectories2016"),
             QStringLiteral("in Brenfold2021/08/31.AddFolder.GetSubDirectories2016 "));

    ScriptedPrompts prompts;
    // One answer is queued because exactly one box is expected.
    prompts.answerMessage(MsgBox::Ok);
    ShowApplicationError(prompts, QStringLiteral("Boom"), appLocation("Form1", "PushButton8_Click"), 100);
    QCOMPARE(prompts.messages().size(), 1);
    QCOMPARE(prompts.messages()[0].style, MsgBox::Exclamation);
    QCOMPARE(prompts.messages()[0].title, QStringLiteral("Application Error"));
}

void StartupTest::guardedStatements()
{
    ScriptedPrompts prompts;
    // Four answers, one for each failing statement below: 108, 110, 116 and 118.
    for (int box = 0; box < 4; ++box)
        prompts.answerMessage(MsgBox::Ok);
    QStringList ran;
    auto routineWithoutHandler = [] { throw AppError::fileNotFound(); };

    Guarded procedure(prompts, appLocation("Form1", "Form_Load"));
    procedure.line(108, routineWithoutHandler);
    // A test that throws is reported and then treated as true, so the body at 112 still runs, as
    // the `ran` check shows.
    if (procedure.test(110, []() -> bool { throw AppError::invalidArgument(); }))
        procedure.line(112, [&] { ran << QStringLiteral("guarded by the failed test"); });
    procedure.line(114, [&] { ran << QStringLiteral("next"); });
    // A failed allocation is a reason like any other, and so is what is not an exception class.
    procedure.line(116, [] { throw std::bad_alloc(); });
    // A thrown value that is not an exception class still produces a report, worded as an
    // unexpected failure.
    procedure.line(118, [] { throw 42; });

    QCOMPARE(ran, (QStringList{QStringLiteral("guarded by the failed test"), QStringLiteral("next")}));
    // Only the four failing statements report; the statements at 112 and 114 ran without a box.
    QCOMPARE(prompts.messages().size(), 4);
    QVERIFY(prompts.messages()[0].text.startsWith(
        QStringLiteral("File not found\r\nin QuillsetApp2021/08/31.Form1.Form_Load at line 108\r\r")));
    QVERIFY(prompts.messages()[1].text.contains(QStringLiteral("at line 110\r\r")));
    QVERIFY(prompts.messages()[2].text.startsWith(QStringLiteral("Out of memory\r\n")));
    QVERIFY(prompts.messages()[3].text.startsWith(QStringLiteral("Unexpected failure\r\n")));

    // A handler that looks at the number first can end the procedure without a report.
    Guarded withHandler(prompts, appLocation("Form1", "PushButton1_Click"));
    // The handler returns true only for this number, which ends the procedure silently instead of
    // showing a fifth box.
    withHandler.setErrorHandler([](const AppError& error) { return error.number() == kFileNameBufferTooSmall; });
    withHandler.line(112, [] { throw AppError(kFileNameBufferTooSmall, QStringLiteral("too small")); });
    QVERIFY(withHandler.ended());
    // Once ended, `line` returns false and skips its lambda, so `ran` stays at two entries.
    QVERIFY(!withHandler.line(114, [&] { ran << QStringLiteral("after the end"); }));
    QCOMPARE(ran.size(), 2);
    QCOMPARE(prompts.messages().size(), 4);
    QVERIFY(prompts.unexpected().isEmpty());
}

void StartupTest::firstStartStoresDesktop()
{
    TestContext world;
    Form1 form(world.context());
    form.Form_Load();
    // With no stored value, the first load falls back to the desktop folder plus a trailing slash.
    const QString expected = world.environment.desktop + QLatin1Char('/');
    QCOMPARE(form.findChild<QLineEdit*>(QStringLiteral("Text1"))->text(), expected);
    // The default is also written back, so the read finds it instead of the "missing" fallback.
    QCOMPARE(world.settings().read(QStringLiteral("Text1"), QStringLiteral("missing")), expected);
    QCOMPARE(form.windowTitle(), QStringLiteral("Quillset Software"));
    // The prompts' title is derived from the display name by `applicationTitleFor`, which drops
    // "Software".
    QCOMPARE(world.prompts.applicationTitle(), QStringLiteral("Quillset"));
    auto* list = form.findChild<FileListView*>(QStringLiteral("ListView1"));
    QCOMPARE(list->headerText(), QStringLiteral("Excel File(s)"));
    // The width is given in twips and converted through the form's own horizontal factor.
    QCOMPARE(list->columnWidth(0), form.twipsToPixelsX(7000));
    QVERIFY(world.prompts.records().isEmpty());
}

void StartupTest::restartRestoresText1_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("a folder") << "/srv/out";
    // An emptied field must come back empty, not be replaced by the desktop default.
    QTest::newRow("emptied") << "";
    QTest::newRow("non-ASCII") << "/home/zoë/Ergebnisse für März";
}

void StartupTest::restartRestoresText1()
{
    QFETCH(QString, typed);
    TestContext world;
    {
        Form1 form(world.context());
        form.Form_Load();
        auto* text1 = form.findChild<QLineEdit*>(QStringLiteral("Text1"));
        text1->clear();
        // Typing through the widget, not calling `setText`, so the form's own edit handling is
        // what stores the value.
        typeText(text1, typed);
    }
    world.restart();
    Form1 form(world.context());
    form.Form_Load();
    QCOMPARE(form.findChild<QLineEdit*>(QStringLiteral("Text1"))->text(), typed);
}

void StartupTest::missingDesktopReportsLine132()
{
    TestContext world;
    // A stored value is present, yet the test expects an empty Text1 and a report at 132 once the
    // desktop is empty.
    world.settings().write(QStringLiteral("Text1"), QStringLiteral("/srv/out/"));
    world.environment.desktop.clear();
    world.prompts.answerMessage(MsgBox::Ok);
    Form1 form(world.context());
    form.Form_Load();
    QCOMPARE(world.prompts.messages().size(), 1);
    QVERIFY(world.prompts.messages()[0].text.contains(
        QStringLiteral("\r\nin QuillsetApp2021/08/31.Form1.Form_Load at line 132\r\r")));
    QCOMPARE(form.findChild<QLineEdit*>(QStringLiteral("Text1"))->text(), QString());
}

void StartupTest::twoFailingStepsStillComplete()
{
    TestContext world;
    QFile garbage(world.programFolder() + QStringLiteral("/HAND-M.CUR"));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a cursor");
    garbage.close();
    world.environment.desktop.clear();
    world.prompts.answerMessage(MsgBox::Ok);
    world.prompts.answerMessage(MsgBox::Ok);

    Form1 form(world.context());
    form.Form_Load();
    auto messages = world.prompts.messages();
    // Both failures are reported in statement order, 104 before 132, and each step after them
    // still runs.
    QCOMPARE(messages.size(), 2);
    QVERIFY(messages[0].text.contains(QStringLiteral("at line 104\r\r")));
    QVERIFY(messages[1].text.contains(QStringLiteral("at line 132\r\r")));
    // The steps after each failure ran.
    QCOMPARE(form.windowTitle(), QStringLiteral("Quillset Software"));
    QCOMPARE(form.fileList()->headerText(), QStringLiteral("Excel File(s)"));
    // Reported failures in Form_Load do not end the program.
    QVERIFY(!ProgramIsEnding(world.context()));
}

void StartupTest::missingHandCursorIsSilent()
{
    TestContext world;
    Form1 form(world.context());
    form.Form_Load();
    // A missing cursor file is not a failure: no box is shown and no mouse icon is set.
    QVERIFY(world.prompts.records().isEmpty());
    QVERIFY(!form.hasMouseIcon());
}

void StartupTest::handCursorLoaded()
{
    TestContext world;
    // A 1x1 cursor file with its hot spot at (0, 0).
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::black);
    // PNG data under the cursor file name is accepted as the mouse icon.
    QVERIFY(image.save(world.programFolder() + QStringLiteral("/HAND-M.CUR"), "png"));
    Form1 form(world.context());
    form.Form_Load();
    QVERIFY(world.prompts.records().isEmpty());
    QVERIFY(form.hasMouseIcon());
}

void StartupTest::noSpreadsheetEngineEndsProgram()
{
    TestContext world;
    // The engine cannot be created, which is a fatal startup case, not a guarded report.
    world.useFailingEngine();
    world.prompts.answerMessage(MsgBox::Ok);
    Form1 form(world.context());
    form.Form_Load();
    QCOMPARE(world.prompts.messages().size(), 1);
    const auto message = world.prompts.messages()[0];
    QCOMPARE(message.style, MsgBox::OkOnly);
    // This box uses the application title and the OkOnly style, not the "Application Error" box.
    QCOMPARE(message.title, QStringLiteral("Quillset"));
    QVERIFY(message.text.startsWith(
        QStringLiteral("Error 842001. A normal instance of Excel could not be created.\r\n\r\n1. Please make sure")));
    QVERIFY(message.text.endsWith(QStringLiteral("except for the rare Excel Starter and Student editions.")));
    // Four blank-line breaks split the text into five paragraphs.
    QCOMPARE(message.text.count(QStringLiteral("\r\n\r\n")), 4);
    // After this box the program is marked as ending.
    QVERIFY(ProgramIsEnding(world.context()));
}

void StartupTest::closingEndsProgram()
{
    TestContext world;
    Form1 form(world.context());
    form.Form_Load();
    form.show();
    // The window must be shown and exposed before `close` so the close event goes through the real
    // window path.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.close();
    QVERIFY(ProgramIsEnding(world.context()));
    QVERIFY(!form.isVisible());
}

// The end of one run and the title its boxes show are that run's own: a later run starts afresh.
void StartupTest::endAndTitleBelongToOneRun()
{
    {
        TestContext first;
        Form1 form(first.context());
        form.Form_Load();
        // The title change and the ending are both made on the first context; the second context
        // must see neither.
        first.prompts.setApplicationTitle(QStringLiteral("Another Title"));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.close();
        QVERIFY(ProgramIsEnding(first.context()));
    }
    TestContext second;
    QVERIFY(!ProgramIsEnding(second.context()));
    second.prompts.answerMessage(MsgBox::Ok);
    // A plain box from a fresh context carries the default title, not the one set above.
    second.prompts.messageBox(QStringLiteral("Hello"), MsgBox::OkOnly);
    QCOMPARE(second.prompts.messages().at(0).title, QStringLiteral("Quillset"));
}

void StartupTest::failingSettingsWriteRaises()
{
    TestContext world;
    // A regular file at the folder's path makes any settings file beneath it impossible to create.
    QFile blocker(world.root() + QStringLiteral("/not-a-folder"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto store = SettingsStore::inFile(world.root() + QStringLiteral("/not-a-folder/settings.ini"));
    // The store throws on a failed write instead of failing silently.
    QVERIFY_THROWS_EXCEPTION(AppError, store->write(QStringLiteral("Text1"), QStringLiteral("x")));
}

// The settings folder is a regular file: the snapshot's write fails and is reported at its line;
// the reads after it still work, so the output folder is filled and "Add All" and "Load Sample"
// ask their questions.
void StartupTest::failedSettingsWriteLeavesLaterReadsWorking()
{
    TestContext world;
    QFile blocker(world.root() + QStringLiteral("/not-a-folder"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The store under the blocked path is used only here, wired into a hand-built context with the
    // world's other parts.
    auto store = SettingsStore::inFile(blocker.fileName() + QStringLiteral("/settings.ini"));
    AppContext context{world.prompts, *store, world.environment, world.engine, world.programFolder()};

    world.prompts.answerMessage(MsgBox::Ok);
    Form1 form(context);
    form.Form_Load();
    QCOMPARE(world.prompts.messages().size(), 1);
    // The snapshot write fails at statement 108; the load continues and fills Text1 from the
    // desktop.
    QVERIFY(world.prompts.messages()[0].text.contains(QStringLiteral("cannot be written\r\nin ")));
    QVERIFY(world.prompts.messages()[0].text.contains(QStringLiteral("at line 108\r\r")));
    QCOMPARE(form.findChild<QLineEdit*>(QStringLiteral("Text1"))->text(), world.environment.desktop + QLatin1Char('/'));

    world.prompts.clear();
    // An empty answer to the filter question, so PushButton4 asks once and then stops.
    world.prompts.answerInput(QString());
    form.findChild<QPushButton*>(QStringLiteral("PushButton4"))->click();
    QCOMPARE(world.prompts.records().size(), 1);
    QCOMPARE(world.prompts.records()[0].kind, ScriptedPrompts::Kind::Input);
    // The filter question's default is "xl*".
    QCOMPARE(world.prompts.records()[0].defaultText, QStringLiteral("xl*"));

    world.prompts.clear();
    // PushButton9 asks a Yes/No question; answering No keeps it from going further.
    world.prompts.answerMessage(MsgBox::No);
    form.findChild<QPushButton*>(QStringLiteral("PushButton9"))->click();
    QCOMPARE(world.prompts.messages().size(), 1);
    QCOMPARE(world.prompts.messages()[0].style, MsgBox::YesNo);
}

// A fresh account without a desktop folder: the home folder is offered, and "Next >" accepts it.
void StartupTest::missingDesktopFolderOffersHome()
{
    TestContext world;
    // HOME is saved first, because `SystemEnvironment` reads the real process environment.
    const QByteArray savedHome = qgetenv("HOME");
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    SystemEnvironment system;
    AppContext context{world.prompts, world.settings(), system, world.engine, world.programFolder()};
    Form1 form(context);
    form.Form_Load();
    // HOME is restored before any check, so a failing check cannot leave the changed value for
    // later tests.
    qputenv("HOME", savedHome);
    QVERIFY(world.prompts.records().isEmpty());
    const QString offered = form.findChild<QLineEdit*>(QStringLiteral("Text1"))->text();
    // The fresh home has no desktop folder, so the home folder is offered with a trailing slash
    // and no box.
    QCOMPARE(offered, home.path() + QLatin1Char('/'));
    // The temporary home is still alive here, so the offered path must exist as a folder.
    QVERIFY(IsDirectory(offered));
}

void StartupTest::unscriptedPromptFailsTheTest()
{
    ScriptedPrompts prompts;
    // With no scripted answer, the comparison on the next line is expected to fail; Continue lets
    // the check after it run.
    QEXPECT_FAIL("", "a box that no script expected fails the test that showed it", Continue);
    QCOMPARE(prompts.messageBox(QStringLiteral("Surprise"), MsgBox::OkOnly), MsgBox::Ok);
    // The unscripted box is recorded by kind and text.
    QCOMPARE(prompts.unexpected(), QStringList{QStringLiteral("message: Surprise")});
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
