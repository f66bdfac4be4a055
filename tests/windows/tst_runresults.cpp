// What a run did, through the real pages: "Stop", the results window of a run with failures, its report
// against the command line's, the option that keeps failures for the end, and windows that grow.
#include "cli/CommandLine.h"
#include "cli/Runner.h"
#include "job/Application.h"
#include "procedures/Main.h"
#include "procedures/PathHelpers.h"
#include "support/CompoundTestFiles.h"
#include "support/ScriptedPrompts.h"
#include "support/TestContext.h"
#include "support/TestPackage.h"
#include "support/WorkbookFixtures.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"
#include "windows/Form2.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sstream>

using namespace quillset;
using namespace quillset::test;
using engine::BuiltinProperty;

namespace {

// The message text that closes every run in these tests.
const QString kDone = QStringLiteral("Done.");

struct Row {
    QString file; // the whole path, shown on hover over the file's name
    QString outcome;
    QString reason;
};

// A missing file gives a fixed marker instead of an empty string, so it cannot match an empty
// report.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("(unreadable)");
}

} // namespace

class RunResultsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each test gets a fresh context, fresh temporary folders and an empty list.
    void init();
    // Fails if any prompt came unscripted or any scripted answer went unused. Form2 is destroyed
    // before Form1, because Form2 is built from a Form1 reference. Only then does it check for
    // leftover windows.
    void cleanup();

    void stopEndsRunAfterFileAtHand_data();
    void stopEndsRunAfterFileAtHand();
    void failuresListedWithReasonsAndCounts();
    void savedReportIsTheCommandLines();
    void failuresAtEndKeepsBoxesBackAndIsRemembered_data();
    void failuresAtEndKeepsBoxesBackAndIsRemembered();
    void windowsGrowWithTheirLists_data();
    void windowsGrowWithTheirLists();

private:
    // The output folder goes into Form1's Text1 with a trailing slash. Typing an Author gives
    // every written copy a property change.
    void openPages();
    QString addWorkbook(const char* corpusName);
    // A good workbook, a damaged one, an encrypted one, a file that is no office document, a good one.
    void addMixedFiles();
    void clickStart(const std::function<void(int)>& whileProcessing = {});
    QStringList messageTexts() const;
    QStringList outputFiles() const { return QDir(output->path()).entryList(QDir::Files, QDir::Name); }
    QWidget* resultsWindow() const;
    QList<Row> resultRows() const;

    // Held by pointer, so init can replace each one for every test.
    std::unique_ptr<TestContext> world;
    std::unique_ptr<QTemporaryDir> sources;
    std::unique_ptr<QTemporaryDir> output;
    std::unique_ptr<Form1> form1;
    std::unique_ptr<Form2> form2;
    // Paths in the order they were added to the file list. The rows of the results table are
    // compared against this order.
    QStringList listed;
};

void RunResultsTest::init()
{
    world = std::make_unique<TestContext>();
    sources = std::make_unique<QTemporaryDir>();
    output = std::make_unique<QTemporaryDir>();
    listed.clear();
}

void RunResultsTest::cleanup()
{
    QVERIFY2(world->prompts.unexpected().isEmpty(), qPrintable(world->prompts.unexpected().join(QLatin1Char('\n'))));
    QVERIFY(world->prompts.scriptDone());
    form2.reset();
    form1.reset();
    verifyNoWindowsLeft();
}

void RunResultsTest::openPages()
{
    form1 = std::make_unique<Form1>(world->context());
    form1->Form_Load();
    form1->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(output->path() + QLatin1Char('/'));
    form2 = std::make_unique<Form2>(world->context(), *form1);
    form2->Form_Load();
    form2->show();
    QVERIFY(QTest::qWaitForWindowExposed(form2.get()));
    typeText(form2->findChild<QLineEdit*>(QStringLiteral("Text3")), QStringLiteral("Ada Lovelace"));
}

QString RunResultsTest::addWorkbook(const char* corpusName)
{
    const QString path = copyCorpusWorkbook(corpusName, sources->path());
    form1->fileList()->addEntry(path);
    listed << path;
    return path;
}

void RunResultsTest::addMixedFiles()
{
    using namespace engine::testing;
    // The order set here (good, damaged, encrypted, not an office document, good) is the order of
    // outcomes that failuresListedWithReasonsAndCounts expects.
    addWorkbook(kExcelWorkbook);
    std::vector<TestEntry> entries = workbookEntries();
    for (TestEntry& entry : entries)
        if (entry.name == "docProps/core.xml")
            entry.crc = 0x12345678; // the bytes no longer match their checksum
    const QString damaged = sources->filePath(QStringLiteral("Damaged.xlsx"));
    writeFile(NativePath(damaged), buildArchive({.entries = entries}).bytes);
    const QString encrypted = sources->filePath(QStringLiteral("Locked.xls"));
    writeFile(NativePath(encrypted), buildCompound({3, {{"Workbook", biffStream(64, true)}}}).bytes);
    const QString notOffice = writeNotAWorkbook(sources->path(), QStringLiteral("Notes.xlsx"));
    for (const QString& path : {damaged, encrypted, notOffice}) {
        form1->fileList()->addEntry(path);
        listed << path;
    }
    addWorkbook(kCalcWorkbook);
}

// Clicks "Start Changing"; whileProcessing runs once for each file when the run lets events through.
void RunResultsTest::clickStart(const std::function<void(int)>& whileProcessing)
{
    // A zero-interval timer fires whenever the run lets events through. Each new "Processing: "
    // text on the bar counts as the next file, so two events with the same text count once.
    auto* bar = form2->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
    QString last;
    int file = 0;
    QTimer observer;
    observer.setInterval(0);
    connect(&observer, &QTimer::timeout, this, [&] {
        if (!bar->text().startsWith(QStringLiteral("Processing: ")) || bar->text() == last)
            return;
        last = bar->text();
        if (whileProcessing)
            whileProcessing(++file);
    });
    observer.start();
    // The checks that callers make afterwards assume the run has ended by the time this click
    // returns.
    QTest::mouseClick(form2->findChild<QPushButton*>(QStringLiteral("PushButton1")), Qt::LeftButton);
    observer.stop();
}

QStringList RunResultsTest::messageTexts() const
{
    QStringList texts;
    for (const auto& message : world->prompts.messages())
        texts << message.text;
    return texts;
}

// Returns the last visible top-level window with that name, or null if there is none.
QWidget* RunResultsTest::resultsWindow() const
{
    QWidget* found = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("RunResultsWindow") && widget->isVisible())
            found = widget;
    return found;
}

QList<Row> RunResultsTest::resultRows() const
{
    QList<Row> rows;
    // Assumes a results window is visible. Column 0's tooltip holds the full path; columns 1 and 2
    // hold the outcome and the reason.
    auto* table = resultsWindow()->findChild<QTableWidget*>(QStringLiteral("ResultsTable"));
    for (int row = 0; row < table->rowCount(); ++row)
        rows << Row{table->item(row, 0)->toolTip(), table->item(row, 1)->text(), table->item(row, 2)->text()};
    return rows;
}

void RunResultsTest::stopEndsRunAfterFileAtHand_data()
{
    QTest::addColumn<int>("stopDuring");
    QTest::newRow("during the first of three") << 1;
    QTest::newRow("during the second of three") << 2;
}

void RunResultsTest::stopEndsRunAfterFileAtHand()
{
    QFETCH(int, stopDuring);
    openPages();
    const QList<const char*> names{kExcelWorkbook, kExcel2007Workbook, kCalcWorkbook};
    for (const char* name : names)
        addWorkbook(name);
    QList<QByteArray> before;
    for (const QString& path : listed)
        before << fileBytes(path);
    auto* bar = form2->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
    QString barAtDone;
    // Runs when the next prompt appears, which is the final message. It records the bar's text
    // with its value appended, such as "Progress Bar0".
    world->prompts.duringNext([&] { barAtDone = bar->text() + QString::number(bar->value()); });
    world->prompts.answerMessage(MsgBox::Ok);

    int files = 0;
    // Clicks Stop while file number stopDuring is being processed.
    clickStart([&](int file) {
        files = file;
        if (file == stopDuring)
            QTest::mouseClick(form2->findChild<QPushButton*>(QStringLiteral("StopButton")), Qt::LeftButton);
    });

    // The file at hand was finished, no later one started; the bar reset and "Done." as after any run.
    QCOMPARE(files, stopDuring);
    // Sorted because outputFiles lists the folder by name.
    QStringList expected;
    for (int i = 0; i < stopDuring; ++i)
        expected << QLatin1String(names[i]);
    expected.sort();
    QCOMPARE(outputFiles(), expected);
    // The file that was in progress when Stop came still received the typed Author.
    QCOMPARE(propertyOf(output->filePath(QLatin1String(names[stopDuring - 1])), BuiltinProperty::Author),
             QStringLiteral("Ada Lovelace"));
    QCOMPARE(messageTexts(), QStringList{kDone});
    QCOMPARE(barAtDone, QStringLiteral("Progress Bar0"));
    // The source files are unchanged byte for byte.
    for (int i = 0; i < listed.size(); ++i)
        QCOMPARE(fileBytes(listed[i]), before[i]);
    QVERIFY(!resultsWindow()); // nothing failed

    // The last run lists the files it never reached.
    QTest::mouseClick(form2->findChild<QPushButton*>(QStringLiteral("LastRunButton")), Qt::LeftButton);
    QVERIFY(resultsWindow());
    const QList<Row> rows = resultRows();
    QCOMPARE(rows.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(rows[i].outcome, i < stopDuring ? QStringLiteral("written") : QStringLiteral("not started"));
    QCOMPARE(resultsWindow()->findChild<QLabel*>(QStringLiteral("CountsText"))->text(),
             QStringLiteral("%1 written, 0 unchanged, 0 failed, %2 not started").arg(stopDuring).arg(3 - stopDuring));
    resultsWindow()->close();

    // The next run starts afresh, without the stop.
    world->prompts.answerMessage(MsgBox::Ok);
    // All three files are written this time.
    clickStart();
    QCOMPARE(outputFiles().size(), 3);
}

void RunResultsTest::failuresListedWithReasonsAndCounts()
{
    openPages();
    addMixedFiles();
    // With failures kept for the end, the failed files raise no box, only the final message.
    form2->findChild<QCheckBox*>(QStringLiteral("FailuresAtEndCheck"))->click();
    world->prompts.answerMessage(MsgBox::Ok);

    clickStart();

    QCOMPARE(messageTexts(), QStringList{kDone});
    QWidget* window = resultsWindow();
    QVERIFY(window);
    const QList<Row> rows = resultRows();
    QCOMPARE(rows.size(), listed.size());
    const QStringList outcomes{QStringLiteral("written"), QStringLiteral("failed"), QStringLiteral("failed"),
                               QStringLiteral("failed"), QStringLiteral("written")};
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].file, listed[i]);
        // Column 0 shows just the file name; the full path is in its tooltip.
        QCOMPARE(resultsWindow()->findChild<QTableWidget*>()->item(i, 0)->text(), FileNameOf(listed[i]));
        QCOMPARE(rows[i].outcome, outcomes[i]);
        // A failure's reason is one line naming the file; a written file has none.
        if (outcomes[i] == QLatin1String("failed")) {
            QVERIFY2(rows[i].reason.contains(FileNameOf(listed[i])), qPrintable(rows[i].reason));
            QVERIFY(!rows[i].reason.contains(QLatin1Char('\n')));
        } else {
            QCOMPARE(rows[i].reason, QString());
        }
    }
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("CountsText"))->text(),
             QStringLiteral("2 written, 0 unchanged, 3 failed"));

    // The folder request is recorded by the scripted prompts, not carried out. It carries the
    // output folder with its trailing slash.
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("OpenFolderButton")), Qt::LeftButton);
    const auto& opened = world->prompts.records().last();
    QCOMPARE(opened.kind, ScriptedPrompts::Kind::OpenFolder);
    QCOMPARE(opened.text, output->path() + QLatin1Char('/'));
    window->close();
}

// The window's report and the command line's report of the same files and choices are the same bytes.
void RunResultsTest::savedReportIsTheCommandLines()
{
    openPages();
    addMixedFiles();
    // These choices, together with the Author typed in openPages, match the --title-from-filename
    // and --author arguments given to the command line below.
    form2->findChild<QRadioButton*>(QStringLiteral("Option1"))->click(); // title from the file name
    form2->findChild<QCheckBox*>(QStringLiteral("FailuresAtEndCheck"))->click();
    world->prompts.answerMessage(MsgBox::Ok);
    clickStart();
    QVERIFY(resultsWindow());
    const QString windowReport = sources->filePath(QStringLiteral("window-report.csv"));
    world->prompts.answerSaveFile(windowReport);
    QTest::mouseClick(resultsWindow()->findChild<QPushButton*>(QStringLiteral("SaveReportButton")), Qt::LeftButton);
    resultsWindow()->close();
    QCOMPARE(world->prompts.records().last().kind, ScriptedPrompts::Kind::SaveFile);
    // The save dialog proposed report.csv in the output folder.
    QCOMPARE(world->prompts.records().last().defaultText, output->filePath(QStringLiteral("report.csv")));

    QTemporaryDir cliOutput;
    const QString cliReport = sources->filePath(QStringLiteral("cli-report.csv"));
    std::vector<std::string> arguments{
        "--author", "Ada Lovelace",       "--title-from-filename", "--output", NativePath(cliOutput.path()),
        "--report", NativePath(cliReport)};
    for (const QString& path : listed)
        arguments.push_back(NativePath(path));
    const cli::ParseResult parsed = cli::parseCommandLine(arguments);
    QVERIFY2(parsed.ok(), parsed.usageError.c_str());
    std::ostringstream out;
    std::ostringstream errors;
    job::EngineApplicationFactory engine;
    cli::Runner(engine, out, errors, false).run(parsed.options);

    const QString expected = readAll(cliReport);
    // More than four line breaks: a header, written rows and failed rows.
    QVERIFY(expected.count(QLatin1Char('\n')) > 4); // a header, written rows and failed rows
    QCOMPARE(readAll(windowReport), expected);
}

void RunResultsTest::failuresAtEndKeepsBoxesBackAndIsRemembered_data()
{
    QTest::addColumn<bool>("atEnd");
    QTest::newRow("off: the boxes as ever") << false;
    QTest::newRow("on: only Done.") << true;
}

void RunResultsTest::failuresAtEndKeepsBoxesBackAndIsRemembered()
{
    QFETCH(bool, atEnd);
    openPages();
    addWorkbook(kExcelWorkbook);
    const QString broken = writeNotAWorkbook(sources->path(), QStringLiteral("Broken.xlsx"));
    form1->fileList()->addEntry(broken);
    auto* check = form2->findChild<QCheckBox*>(QStringLiteral("FailuresAtEndCheck"));
    QVERIFY(!check->isChecked()); // off unless chosen
    if (atEnd)
        check->click();
    // The broken file's open, its Author, taking the workbook to save and the save: four boxes.
    const int boxes = atEnd ? 0 : 4;
    // One extra answer for the final message.
    for (int i = 0; i < boxes + 1; ++i)
        world->prompts.answerMessage(MsgBox::Ok);

    clickStart();

    const auto messages = world->prompts.messages();
    QCOMPARE(messages.size(), boxes + 1);
    for (int i = 0; i < boxes; ++i)
        QCOMPARE(messages[i].title, QStringLiteral("Application Error"));
    QCOMPARE(messages.last().text, kDone);
    QCOMPARE(outputFiles(), QStringList{QLatin1String(kExcelWorkbook)});
    QVERIFY(resultsWindow());
    // Row 1 is the broken file, added second.
    QCOMPARE(resultRows().at(1).outcome, QStringLiteral("failed"));
    resultsWindow()->close();

    // The next start of the program shows the option as it was left.
    form2.reset();
    form1.reset();
    // The pages are destroyed and the context restarted, so the check box is read back as the next
    // start of the program would read it.
    world->restart();
    Form1 nextForm1(world->context());
    nextForm1.Form_Load();
    Form2 nextForm2(world->context(), nextForm1);
    nextForm2.Form_Load();
    QCOMPARE(nextForm2.findChild<QCheckBox*>(QStringLiteral("FailuresAtEndCheck"))->isChecked(), atEnd);
}

void RunResultsTest::windowsGrowWithTheirLists_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("growsInHeight");
    QTest::newRow("main window") << QStringLiteral("Form1") << QStringLiteral("ListView1") << true;
    QTest::newRow("property page: comments") << QStringLiteral("Form2") << QStringLiteral("Text8") << true;
    QTest::newRow("property page: a line") << QStringLiteral("Form2") << QStringLiteral("Text3") << false;
    QTest::newRow("results") << QStringLiteral("RunResultsWindow") << QStringLiteral("ResultsTable") << true;
}

void RunResultsTest::windowsGrowWithTheirLists()
{
    QFETCH(QString, window);
    QFETCH(QString, list);
    QFETCH(bool, growsInHeight);
    openPages();
    QWidget* shown = form2.get();
    // For the main window, the property page is hidden and the main window shown in its place.
    if (window == QLatin1String("Form1")) {
        form2->hide();
        form1->show();
        shown = form1.get();
    } else if (window == QLatin1String("RunResultsWindow")) {
        addWorkbook(kExcelWorkbook);
        world->prompts.answerMessage(MsgBox::Ok);
        clickStart();
        QTest::mouseClick(form2->findChild<QPushButton*>(QStringLiteral("LastRunButton")), Qt::LeftButton);
        shown = resultsWindow();
    }
    QVERIFY(shown);
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    if (auto* page = qobject_cast<Window*>(shown)) // the pages open at the design's size, and no smaller
        QCOMPARE(page->minimumSize(), page->size());
    auto* control = shown->findChild<QWidget*>(list);
    QVERIFY(control);
    const QSize before = control->size();
    // The window grows by 300 pixels in width and 200 in height.
    const QSize grown = shown->size() + QSize(300, 200);

    shown->resize(grown);
    QTRY_COMPARE(shown->size(), grown);

    // The control must take at least half of the added width, and at least 160 of the 200 added
    // pixels of height.
    QVERIFY2(control->width() >= before.width() + 150, qPrintable(QString::number(control->width())));
    if (growsInHeight)
        QVERIFY2(control->height() >= before.height() + 200 - 40, qPrintable(QString::number(control->height())));
    else
        QCOMPARE(control->height(), before.height());
    // Still inside the window.
    const QRect inWindow(control->mapTo(shown, QPoint(0, 0)), control->size());
    // After growing, the control must lie entirely within the window's rectangle.
    QVERIFY(shown->rect().contains(inWindow));
    // Closes or hides the window this row opened.
    if (window == QLatin1String("RunResultsWindow"))
        shown->close();
    if (window == QLatin1String("Form1"))
        form1->hide();
}

QTEST_MAIN(RunResultsTest)
#include "tst_runresults.moc"
