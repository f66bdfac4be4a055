// "Start Changing" through the real windows and the real engine, on a temporary folder of workbooks.
#include "procedures/Main.h"
#include "procedures/PathHelpers.h"
#include "support/CompoundTestFiles.h"
#include "support/PaintWatch.h"
#include "support/ScriptedPrompts.h"
#include "support/TestContext.h"
#include "support/WorkbookFixtures.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"
#include "windows/Form2.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

using namespace quillset;
using namespace quillset::test;
using engine::BuiltinProperty;

namespace {

// What the page shows at a moment of the run: the bar's value and its text as drawn, the pointer.
struct PageState {
    int value;
    QString text;
    int pointer;
    bool operator==(const PageState&) const = default;
};

// QTest finds this overload by argument-dependent lookup, so a failing QCOMPARE on a PageState or
// a list of them prints each state as its value, quoted text and pointer number, for example 25
// "Processing: x" pointer followed by the pointer's number.
char* toString(const PageState& state)
{
    return QTest::toString(QStringLiteral("%1 \"%2\" pointer %3").arg(state.value).arg(state.text).arg(state.pointer));
}

// Text of the message each completed run ends with; kNoFiles is the only message a run with an
// empty list shows, after the application question when one is asked.
const QString kDone = QStringLiteral("Done.");
const QString kNoFiles = QStringLiteral("No files added.");

} // namespace

// Each test builds its own TestContext, temporary source and output folders and both pages. The
// run is driven by a real click, and the page is sampled whenever the run lets the event loop
// turn. Scripted prompt answers are queued before the click and consumed in order, and cleanup
// fails the test if any answer is left over or any prompt came unscripted.
class BatchRunTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A new context and new folders per test keep one test's output files and scripted answers
    // from reaching the next; whileProcessing is cleared so an earlier hook does not fire.
    void init();
    // Prompt checks come before the windows are destroyed; form2 is destroyed before form1 because
    // it was built from *form1.
    void cleanup();

    void progressForEachFile_data();
    void progressForEachFile();
    void fileNameShownAsItIs();
    void barPaintedLastInItsFinalState();
    void barAlwaysDrawnDuringRun();
    void emptyList_data();
    void emptyList();
    void answerNoTouchesNothing();
    void failingWorkbookReportedRunGoesOn();
    void signedFilesAskOnce_data();
    void signedFilesAskOnce();
    void sameNameTwiceFirstCopyStays();
    void savedInTheirOwnFolderLinksStay();
    void choiceChangedMidRunAppliesToLaterFiles();
    void listShortenedMidRun();
    void secondClickDuringRunDoesNothing();
    void closingWindowMidRunAsks_data();
    void closingWindowMidRunAsks();

private:
    // The program's two pages over a hermetic world; the file list filled with workbooks by name.
    void openPages(const QList<const char*>& workbooks);
    QString typedAuthor(const QString& text);
    void clickStart();
    QStringList messageTexts() const;
    // Hidden files are listed too, so a leftover hidden file in the output folder makes any
    // comparison with an exact name list fail; names are sorted, which fixes the order the tests
    // compare against.
    QStringList outputFiles() const { return QDir(output->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // Holds the scripted prompts, the process list the program sees (environment.processes) and
    // the context both pages are built on.
    std::unique_ptr<TestContext> world;
    std::unique_ptr<QTemporaryDir> sources;
    std::unique_ptr<QTemporaryDir> output;
    std::unique_ptr<Form1> form1;
    std::unique_ptr<Form2> form2;
    // Source paths openPages added, in list order; used to check the list is unchanged after a run
    // and to read the sources back.
    QStringList listed;

    // The page as it stands while each file is processed (seen when the loop lets events run),
    // and what to do then, given the file's number from 1.
    QList<PageState> seen;
    // Called once per distinct page state with that state's number from 1, which while files run
    // is the number of the file in progress; null means no action.
    std::function<void(int)> whileProcessing;
};

void BatchRunTest::init()
{
    world = std::make_unique<TestContext>();
    sources = std::make_unique<QTemporaryDir>();
    output = std::make_unique<QTemporaryDir>();
    seen.clear();
    whileProcessing = nullptr;
    listed.clear();
}

void BatchRunTest::cleanup()
{
    // Every unexpected prompt text is joined into the failure message so the test log shows what
    // the program asked.
    QVERIFY2(world->prompts.unexpected().isEmpty(), qPrintable(world->prompts.unexpected().join(QLatin1Char('\n'))));
    // Fails when a queued answer was never used, which catches a run that showed fewer prompts
    // than the test expected.
    QVERIFY(world->prompts.scriptDone());
    form2.reset();
    form1.reset();
    verifyNoWindowsLeft();
}

// The folder box gets the output folder, and each named corpus workbook is copied into the source
// folder before it is listed, so runs never write to the corpus itself. Form2 is created only
// after the list is filled, and is shown and exposed so later paints and screen grabs act on a
// visible window.
void BatchRunTest::openPages(const QList<const char*>& workbooks)
{
    form1 = std::make_unique<Form1>(world->context());
    form1->Form_Load();
    auto* folderBox = form1->findChild<QLineEdit*>(QStringLiteral("Text1"));
    // The trailing slash is part of the folder text the program reads.
    folderBox->setText(output->path() + QLatin1Char('/'));
    for (const char* name : workbooks) {
        const QString path = copyCorpusWorkbook(name, sources->path());
        QVERIFY(!path.isEmpty());
        form1->fileList()->addEntry(path);
        listed << path;
    }
    form2 = std::make_unique<Form2>(world->context(), *form1);
    form2->Form_Load();
    form2->show();
    QVERIFY(QTest::qWaitForWindowExposed(form2.get()));
}

// Clears the author box before typing so a second call replaces the text, and returns it so
// callers can compare the saved Author with it.
QString BatchRunTest::typedAuthor(const QString& text)
{
    auto* box = form2->findChild<QLineEdit*>(QStringLiteral("Text3"));
    box->clear();
    typeText(box, text);
    return text;
}

// The run happens inside the synchronous mouse click, so this zero-interval timer fires only when
// the run itself lets events be processed. That makes each tick a sample of the page mid-run, and
// the timer is stopped as soon as the click returns.
void BatchRunTest::clickStart()
{
    auto* bar = form2->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
    QTimer observer;
    observer.setInterval(0);
    connect(&observer, &QTimer::timeout, this, [&] {
        // Ticks before the first file and after the bar is reset have other text, so only per-file
        // states are recorded.
        if (!form2 || !bar->text().startsWith(QStringLiteral("Processing: ")))
            return;
        PageState state{bar->value(), bar->text(), form2->mousePointer()};
        // Repeated ticks on the same file give the same state; collapsing them makes seen hold one
        // entry per file, and its size the current file's number.
        if (!seen.isEmpty() && seen.last() == state)
            return;
        seen << state;
        if (whileProcessing)
            whileProcessing(int(seen.size()));
    });
    observer.start();
    QTest::mouseClick(form2->findChild<QPushButton*>(QStringLiteral("PushButton1")), Qt::LeftButton);
    observer.stop();
}

QStringList BatchRunTest::messageTexts() const
{
    QStringList texts;
    for (const auto& message : world->prompts.messages())
        texts << message.text;
    return texts;
}

// The bar paints at most once a frame, however often the run sets it; what it shows in the end is the
// final state, and the run still sets each file's name.
void BatchRunTest::barPaintedLastInItsFinalState()
{
    const QList<const char*> workbooks{kExcelWorkbook, kExcel2007Workbook, kCalcWorkbook, kMacroWorkbook};
    openPages(workbooks);
    typedAuthor(QStringLiteral("Ada Lovelace"));
    auto* bar = form2->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
    QList<QPair<int, QString>> painted;
    PaintWatch watch(bar, [&] { painted << qMakePair(bar->value(), bar->text()); });
    world->prompts.answerMessage(MsgBox::Ok);

    clickStart();

    // One recorded state per workbook shows every file's name was set, even though paints are held
    // back.
    QCOMPARE(seen.size(), workbooks.size());
    for (int i = 0; i < workbooks.size(); ++i)
        QCOMPARE(seen[i].text, QStringLiteral("Processing: ") + QLatin1String(workbooks[i]));
    // QTRY_VERIFY waits because the final paint can arrive after the click returns; the last paint
    // must show the reset state, value 0 and "Progress Bar".
    QTRY_VERIFY(!painted.isEmpty() && painted.last() == qMakePair(0, QStringLiteral("Progress Bar")));
    // The run must not leave the bar with updates switched off.
    QVERIFY(bar->updatesEnabled());
}

// Whatever moment the screen is captured at, the bar is there with a recent state: its area of the
// window is never left as bare background while a paint is held back for the next frame.
void BatchRunTest::barAlwaysDrawnDuringRun()
{
    // Forty copies of one workbook under distinct names give the run enough files to sample the
    // bar many times.
    openPages({});
    for (int i = 0; i < 40; ++i) {
        const QString path = copyCorpusWorkbook(kExcelWorkbook, sources->path(), QStringLiteral("Book %1.xlsx").arg(i));
        QVERIFY(!path.isEmpty());
        form1->fileList()->addEntry(path);
    }
    typedAuthor(QStringLiteral("Ada Lovelace"));
    auto* bar = form2->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
    // The bar's rectangle in form2's coordinates, used to crop both captures to the bar alone.
    const QRect area(bar->mapTo(form2.get(), QPoint(0, 0)), bar->size());
    int captures = 0;
    QStringList blank;
    whileProcessing = [&](int file) {
        // Lets a pending repaint happen before capturing, as it would on screen between the run's
        // own event turns.
        QCoreApplication::processEvents(); // a paint the window asks for meanwhile, as a screen's would
        // One capture from the screen and one rendered by the widget itself; either can show a
        // bare area.
        const QPair<QString, QImage> views[] = {
            {QStringLiteral("screen"), form2->screen()->grabWindow(form2->winId()).toImage().copy(area)},
            {QStringLiteral("render"), form2->grab(area).toImage()},
        };
        for (const auto& [view, image] : views) {
            ++captures;
            // An image counts as blank when every pixel equals the centre one; a drawn bar has a
            // frame, chunk and text that differ from its background.
            const QRgb middle = image.pixel(image.width() / 2, image.height() / 2);
            bool uniform = true;
            for (int y = 0; y < image.height() && uniform; ++y)
                for (int x = 0; x < image.width() && uniform; ++x)
                    uniform = image.pixel(x, y) == middle;
            if (uniform)
                blank << QStringLiteral("file %1 (%2)").arg(file).arg(view);
        }
    };
    world->prompts.answerMessage(MsgBox::Ok);

    clickStart();

    // 40 files times 2 captures gives 80, which proves the hook ran once for each file.
    QCOMPARE(captures, 80);
    QVERIFY2(blank.isEmpty(), qPrintable(blank.join(QStringLiteral(", "))));
}

void BatchRunTest::progressForEachFile_data()
{
    QTest::addColumn<QList<const char*>>("workbooks");
    QTest::addColumn<QList<int>>("values");
    // Each value is the percentage of files finished once that file is reached, rounded: with
    // three files, 1 of 3 is 33.3 and gives 33, 2 of 3 is 66.7 and gives 67.
    QTest::newRow("one file") << QList<const char*>{kExcelWorkbook} << QList<int>{100};
    QTest::newRow("three files") << QList<const char*>{kExcelWorkbook, kCalcWorkbook, kMacroWorkbook}
                                 << QList<int>{33, 67, 100};
    QTest::newRow("four files") << QList<const char*>{kExcelWorkbook, kExcel2007Workbook, kCalcWorkbook, kMacroWorkbook}
                                << QList<int>{25, 50, 75, 100};
}

void BatchRunTest::progressForEachFile()
{
    QFETCH(QList<const char*>, workbooks);
    QFETCH(QList<int>, values);
    openPages(workbooks);
    const QString author = typedAuthor(QStringLiteral("Ada Lovelace"));
    auto* bar = form2->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
    std::optional<PageState> atDone;
    // Captures the page at the moment the next prompt, the Done message, is shown, which checks
    // the bar and pointer are reset before that message and not after it.
    world->prompts.duringNext([&] { atDone = PageState{bar->value(), bar->text(), form2->mousePointer()}; });
    world->prompts.answerMessage(MsgBox::Ok);

    clickStart();

    QList<PageState> expected;
    for (int i = 0; i < workbooks.size(); ++i)
        expected << PageState{values[i], QStringLiteral("Processing: ") + QLatin1String(workbooks[i]),
                              Pointer::Hourglass};
    // Every per-file state has the hourglass pointer and the expected percentage and name, in list
    // order.
    QCOMPARE(seen, expected);
    QCOMPARE(atDone, std::optional<PageState>(PageState{0, QStringLiteral("Progress Bar"), Pointer::Default}));
    QCOMPARE(messageTexts(), QStringList{kDone});
    const auto done = world->prompts.messages().first();
    QCOMPARE(done.style, MsgBox::OkOnly);
    QCOMPARE(done.title, QStringLiteral("Quillset"));
    for (const char* name : workbooks)
        QCOMPARE(propertyOf(output->filePath(QLatin1String(name)), BuiltinProperty::Author), author);
    QCOMPARE(outputFiles().size(), workbooks.size());
    // The run leaves the file list exactly as openPages filled it.
    QCOMPARE(form1->fileList()->entries(), listed);

    // The run is over: a new click starts a new run at once.
    world->prompts.answerMessage(MsgBox::Ok);
    seen.clear();
    clickStart();
    QCOMPARE(seen.size(), workbooks.size());
    QCOMPARE(messageTexts(), (QStringList{kDone, kDone}));
}

void BatchRunTest::fileNameShownAsItIs()
{
    openPages({});
    // QProgressBar replaces %v, %m and %p in its format with value, maximum and percentage, so
    // this name shows whether the bar's text keeps those sequences literally.
    const QString name = QStringLiteral("Growth 10%v of 100%m, 5%p.xlsx");
    const QString path = copyCorpusWorkbook(kExcelWorkbook, sources->path(), name);
    QVERIFY(!path.isEmpty());
    form1->fileList()->addEntry(path);
    world->prompts.answerMessage(MsgBox::Ok);

    clickStart();

    // One file gives 100, and the text carries the name unchanged.
    QCOMPARE(seen, (QList<PageState>{{100, QStringLiteral("Processing: ") + name, Pointer::Hourglass}}));
    QCOMPARE(outputFiles(), QStringList{name});
}

void BatchRunTest::emptyList_data()
{
    QTest::addColumn<bool>("applicationRunning");
    QTest::newRow("no spreadsheet application running") << false;
    QTest::newRow("a spreadsheet application running, Yes") << true;
}

void BatchRunTest::emptyList()
{
    QFETCH(bool, applicationRunning);
    openPages({});
    QStringList expected;
    if (applicationRunning) {
        // With this process listed, the run asks the application question first; Yes lets it go on
        // to find the list empty.
        world->environment.processes = {QStringLiteral("soffice.bin")};
        world->prompts.answerMessage(MsgBox::Yes);
        expected << QStringLiteral("Excel may be open. It is recommended that you close Excel first.\r"
                                   "Use Ctrl+Alt+Del > Task Manager > EXCEL.EXE if necessary.\r\n\r\n"
                                   "Would you like to proceed anyway?");
    }
    world->prompts.answerMessage(MsgBox::Ok);
    expected << kNoFiles;
    auto* bar = form2->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
    std::optional<PageState> atMessage;
    // Captures the page at the first prompt, the question when one is asked, otherwise the No
    // files message.
    world->prompts.duringNext([&] { atMessage = PageState{bar->value(), bar->text(), form2->mousePointer()}; });

    clickStart();

    QCOMPARE(messageTexts(), expected);
    QCOMPARE(world->prompts.messages().last().style, MsgBox::OkOnly);
    QCOMPARE(world->prompts.messages().last().title, QStringLiteral("Quillset"));
    // Neither the bar nor the pointer were touched.
    QCOMPARE(atMessage, std::optional<PageState>(PageState{0, QStringLiteral("Progress Bar"), Pointer::Default}));
    QCOMPARE(PageState(bar->value(), bar->text(), form2->mousePointer()),
             PageState(0, QStringLiteral("Progress Bar"), Pointer::Default));
    // No tick ever saw a processing text, so no file was started.
    QVERIFY(seen.isEmpty());
}

void BatchRunTest::answerNoTouchesNothing()
{
    openPages({kExcelWorkbook, kCalcWorkbook});
    typedAuthor(QStringLiteral("Should Not Appear"));
    // This process list is enough to make the run ask its question, which this test answers No.
    world->environment.processes = {QStringLiteral("bash"), QStringLiteral("gnumeric")};
    // Source bytes are kept so the test can prove that answering No leaves every source unchanged.
    QList<QByteArray> before;
    for (const QString& path : listed)
        before << fileBytes(path);
    world->prompts.answerMessage(MsgBox::No);

    clickStart();

    // Only the question was shown: no Done and no No files message after No.
    QCOMPARE(world->prompts.messages().size(), 1);
    QCOMPARE(world->prompts.messages().first().style, MsgBox::YesNo);
    QVERIFY(seen.isEmpty());
    QCOMPARE(outputFiles(), QStringList());
    for (int i = 0; i < listed.size(); ++i)
        QCOMPARE(fileBytes(listed[i]), before[i]);
    auto* bar = form2->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
    QCOMPARE(PageState(bar->value(), bar->text(), form2->mousePointer()),
             PageState(0, QStringLiteral("Progress Bar"), Pointer::Default));

    // A second click starts over with the question.
    world->prompts.answerMessage(MsgBox::No);
    clickStart();
    QCOMPARE(world->prompts.messages().size(), 2);
    // The second click asks the same question again instead of remembering the earlier answer.
    QCOMPARE(world->prompts.messages()[1].text, world->prompts.messages()[0].text);
    QCOMPARE(outputFiles(), QStringList());
}

void BatchRunTest::failingWorkbookReportedRunGoesOn()
{
    openPages({kExcelWorkbook});
    // A file with a workbook name whose content is not a workbook, placed between two real ones.
    const QString broken = writeNotAWorkbook(sources->path(), QStringLiteral("Broken.xlsx"));
    QVERIFY(!broken.isEmpty());
    form1->fileList()->addEntry(broken);
    const QString last = copyCorpusWorkbook(kCalcWorkbook, sources->path());
    form1->fileList()->addEntry(last);
    const QString author = typedAuthor(QStringLiteral("Grace Hopper"));
    // The open, the Author, taking the workbook to save and the save of the broken file.
    for (int i = 0; i < 5; ++i)
        world->prompts.answerMessage(MsgBox::Ok);

    clickStart();

    // Four error reports for the broken file, then Done.
    const auto messages = world->prompts.messages();
    QCOMPARE(messages.size(), 5);
    // Each of the four error reports names a different place in DoItByFile, in this order.
    const int lines[] = {102, 148, 200, 208};
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(messages[i].text.contains(
                     QStringLiteral("\r\nin QuillsetApp2021/08/31.Excel1.DoItByFile at line %1\r\r").arg(lines[i])),
                 qPrintable(messages[i].text));
        QCOMPARE(messages[i].title, QStringLiteral("Application Error"));
    }
    QVERIFY(messages[0].text.contains(QStringLiteral("Broken.xlsx")));
    QCOMPARE(messages[4].text, kDone);
    // Three files were started, the broken one second, so the run went on past its errors to the
    // last file.
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen[1].text, QStringLiteral("Processing: Broken.xlsx"));
    // The broken file has no copy in the output, and the files around it were written.
    QCOMPARE(outputFiles(), (QStringList{QLatin1String(kExcelWorkbook), QLatin1String(kCalcWorkbook)}));
    QCOMPARE(propertyOf(output->filePath(QLatin1String(kCalcWorkbook)), BuiltinProperty::Author), author);
}

void BatchRunTest::signedFilesAskOnce_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("Yes") << int(MsgBox::Yes);
    QTest::newRow("No") << int(MsgBox::No);
}

// Two signed files (compound workbooks with a signature storage) around an unsigned one: the first asks,
// once; Yes saves both, No reports each as a failure of its save and leaves it unwritten.
void BatchRunTest::signedFilesAskOnce()
{
    QFETCH(int, answer);
    using namespace engine::testing;
    openPages({});
    // A summary property set holding the text Before, to be placed in the signed compound files.
    const std::string summary = buildPropertySet({{kSummaryId, {{1, i2Value(1252)}, {4, lpstrValue("Before")}}}});
    // A compound file whose entries include a workbook stream, the summary stream and a
    // _signatures storage, which makes the program treat it as signed.
    const std::string signedBytes =
        buildCompound({3, {{"Workbook", biffStream()}, {"\005SummaryInformation", summary}, {"_signatures/s", "sig"}}})
            .bytes;
    const QStringList signedNames{QStringLiteral("Signed1.xls"), QStringLiteral("Signed2.xls")};
    // The same signed bytes are written under two names, with an unsigned corpus workbook listed
    // between them.
    writeFile(NativePath(sources->filePath(signedNames[0])), signedBytes);
    form1->fileList()->addEntry(sources->filePath(signedNames[0]));
    form1->fileList()->addEntry(copyCorpusWorkbook(kExcelWorkbook, sources->path()));
    writeFile(NativePath(sources->filePath(signedNames[1])), signedBytes);
    form1->fileList()->addEntry(sources->filePath(signedNames[1]));
    const QString author = typedAuthor(QStringLiteral("Signer"));
    // The signature question comes first; No adds one Ok for each signed file's failure, and the
    // last Ok is for Done.
    world->prompts.answerMessage(answer);
    if (answer == MsgBox::No) {
        world->prompts.answerMessage(MsgBox::Ok);
        world->prompts.answerMessage(MsgBox::Ok);
    }
    world->prompts.answerMessage(MsgBox::Ok);

    clickStart();

    const auto messages = world->prompts.messages();
    // Yes gives the question and Done; No adds the two failure reports between them.
    QCOMPARE(messages.size(), answer == MsgBox::Yes ? 2 : 4);
    QCOMPARE(messages[0].text, QStringLiteral("Some files are digitally signed. Changing their properties will "
                                              "invalidate their signatures. Change them anyway?"));
    QCOMPARE(messages[0].style, MsgBox::YesNo | MsgBox::Question);
    QCOMPARE(messages.last().text, kDone);
    if (answer == MsgBox::Yes) {
        QCOMPARE(outputFiles(), (QStringList{QLatin1String(kExcelWorkbook), signedNames[0], signedNames[1]}));
        for (const QString& name : signedNames)
            QCOMPARE(propertyOf(output->filePath(name), BuiltinProperty::Author), author);
        return;
    }
    // Reports 1 and 2 belong to the signed files in list order, each refused at its save.
    for (int i = 1; i <= 2; ++i) {
        QVERIFY2(messages[i].text.contains(QStringLiteral("it is digitally signed; changing its properties would "
                                                          "invalidate the signature")) &&
                     messages[i].text.contains(signedNames[i - 1]) &&
                     messages[i].text.contains(QStringLiteral("Excel1.DoItByFile at line 208\r\r")),
                 qPrintable(messages[i].text));
    }
    // With No, only the unsigned workbook is written.
    QCOMPARE(outputFiles(), QStringList{QLatin1String(kExcelWorkbook)});
}

void BatchRunTest::sameNameTwiceFirstCopyStays()
{
    openPages({});
    // Two folders give two sources with the same file name but different content.
    QVERIFY(QDir(sources->path()).mkpath(QStringLiteral("a")) && QDir(sources->path()).mkpath(QStringLiteral("b")));
    const QString first =
        copyCorpusWorkbook(kExcel2007Workbook, sources->filePath(QStringLiteral("a")), QStringLiteral("Book.xlsx"));
    const QString second =
        copyCorpusWorkbook(kCalcWorkbook, sources->filePath(QStringLiteral("b")), QStringLiteral("Book.xlsx"));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    form1->fileList()->addEntry(first);
    form1->fileList()->addEntry(second);
    const QString author = typedAuthor(QStringLiteral("Both Runs"));
    // One Ok is for the error on the second file, one for Done.
    world->prompts.answerMessage(MsgBox::Ok);
    world->prompts.answerMessage(MsgBox::Ok);

    clickStart();

    const auto messages = world->prompts.messages();
    QCOMPARE(messages.size(), 2);
    QVERIFY2(
        messages[0].text.contains(QStringLiteral("\r\nin QuillsetApp2021/08/31.Excel1.DoItByFile at line 208\r\r")),
        qPrintable(messages[0].text));
    // The error names both source paths, so the user can tell which file clashed.
    QVERIFY2(messages[0].text.contains(first) && messages[0].text.contains(second), qPrintable(messages[0].text));
    QCOMPARE(messages[1].text, kDone);
    QCOMPARE(outputFiles(), QStringList{QStringLiteral("Book.xlsx")});
    // Company tells which source the kept copy came from, and Author shows it was written in this
    // run.
    QCOMPARE(propertyOf(output->filePath(QStringLiteral("Book.xlsx")), BuiltinProperty::Company),
             QStringLiteral("Distrigas NV"));
    QCOMPARE(propertyOf(output->filePath(QStringLiteral("Book.xlsx")), BuiltinProperty::Author), author);

    // A new run is a new run: its first save may replace what the last run wrote.
    world->prompts.answerMessage(MsgBox::Ok);
    world->prompts.answerMessage(MsgBox::Ok);
    clickStart();
    QCOMPARE(world->prompts.messages().size(), 4);
    QCOMPARE(world->prompts.messages()[3].text, kDone);
    QCOMPARE(propertyOf(output->filePath(QStringLiteral("Book.xlsx")), BuiltinProperty::Company),
             QStringLiteral("Distrigas NV"));
}

// With the output folder being the workbooks' own: a symbolic link is saved through (the file it leads
// to changes, the link stays), and a workbook with another hard link is refused at its save.
void BatchRunTest::savedInTheirOwnFolderLinksStay()
{
    openPages({});
    // Pointing the output folder at the source folder makes each save an in-place save.
    form1->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(sources->path() + QLatin1Char('/'));
    const QString hard = copyCorpusWorkbook(kExcel2007Workbook, sources->path(), QStringLiteral("Hard.xlsx"));
    // The symbolic link's target lives in the other folder, so a save that replaced the link would
    // leave it unchanged.
    const QString real = copyCorpusWorkbook(kExcel2007Workbook, output->path(), QStringLiteral("Real.xlsx"));
    QVERIFY(!hard.isEmpty() && !real.isEmpty());
    const QString otherName = output->filePath(QStringLiteral("Other.xlsx"));
    // POSIX link gives Hard.xlsx a second name in the output folder, making its link count 2; 0
    // means the link was made.
    QCOMPARE(::link(QFile::encodeName(hard).constData(), QFile::encodeName(otherName).constData()), 0);
    const QString link = sources->filePath(QStringLiteral("Link.xlsx"));
    // Link.xlsx in the source folder is a symbolic link to Real.xlsx.
    QVERIFY(QFile::link(real, link));
    form1->fileList()->addEntry(hard);
    form1->fileList()->addEntry(link);
    const QByteArray hardBefore = fileBytes(hard);
    const QString author = typedAuthor(QStringLiteral("Own Folder"));
    world->prompts.answerMessage(MsgBox::Ok);
    world->prompts.answerMessage(MsgBox::Ok);

    clickStart();

    const auto messages = world->prompts.messages();
    QCOMPARE(messages.size(), 2);
    QVERIFY2(
        messages[0].text.contains(QStringLiteral("\r\nin QuillsetApp2021/08/31.Excel1.DoItByFile at line 208\r\r")),
        qPrintable(messages[0].text));
    QVERIFY2(messages[0].text.contains(QStringLiteral("it has 2 hard links; an in-place save would separate them")),
             qPrintable(messages[0].text));
    QCOMPARE(messages[1].text, kDone);
    // Both names of the hard-linked file keep their original bytes, so the refused save wrote
    // nothing.
    QCOMPARE(fileBytes(hard), hardBefore);
    QCOMPARE(fileBytes(otherName), hardBefore);
    // The link is still a symbolic link to the same target, and the change reached the target.
    QCOMPARE(QFileInfo(link).symLinkTarget(), real);
    QCOMPARE(propertyOf(real, BuiltinProperty::Author), author);
    // QDir::System also lists broken symbolic links, so any file a save left in the folder would
    // show up here.
    QCOMPARE(QDir(sources->path()).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name),
             (QStringList{QStringLiteral("Hard.xlsx"), QStringLiteral("Link.xlsx")}));
}

void BatchRunTest::choiceChangedMidRunAppliesToLaterFiles()
{
    openPages({kExcelWorkbook, kExcel2007Workbook, kCalcWorkbook});
    typedAuthor(QStringLiteral("Before"));
    // On the second file the author text is changed and the Company option chosen while the run is
    // going on.
    whileProcessing = [&](int file) {
        if (file != 2)
            return;
        typedAuthor(QStringLiteral("After"));
        // And Company from now on, by its option alone: an empty text empties it.
        form2->findChild<QRadioButton*>(QStringLiteral("Option11"))->click();
    };
    world->prompts.answerMessage(MsgBox::Ok);

    clickStart();

    QCOMPARE(messageTexts(), QStringList{kDone});
    auto copy = [&](const char* name) { return output->filePath(QLatin1String(name)); };
    // The first file was saved before the change and keeps the old author.
    QCOMPARE(propertyOf(copy(kExcelWorkbook), BuiltinProperty::Author), QStringLiteral("Before"));
    QCOMPARE(propertyOf(copy(kExcel2007Workbook), BuiltinProperty::Author), QStringLiteral("After"));
    QCOMPARE(propertyOf(copy(kCalcWorkbook), BuiltinProperty::Author), QStringLiteral("After"));
    // Company with its option on and an empty box becomes empty in both later copies.
    QCOMPARE(propertyOf(copy(kExcel2007Workbook), BuiltinProperty::Company), QString());
    QCOMPARE(propertyOf(copy(kCalcWorkbook), BuiltinProperty::Company), QString());
    // The source of the third file keeps its Company; only the copy is changed.
    QCOMPARE(propertyOf(listed[2], BuiltinProperty::Company), QStringLiteral("Vaadin"));
}

void BatchRunTest::listShortenedMidRun()
{
    openPages({kExcelWorkbook, kExcel2007Workbook, kCalcWorkbook, kMacroWorkbook});
    typedAuthor(QStringLiteral("Short List"));
    // On the second file Back is clicked and the list is shortened from four entries to two.
    whileProcessing = [&](int file) {
        if (file != 2)
            return;
        // "< Back" works during the run; on the first page the last two entries go.
        form2->findChild<QPushButton*>(QStringLiteral("PushButton2"))->click();
        QVERIFY(form1->isVisible());
        QVERIFY(!form2->isVisible());
        // Removing entry 4 before entry 3 keeps number 3 pointing at the third entry; entries are
        // numbered from 1 here.
        form1->fileList()->removeEntry(4);
        form1->fileList()->removeEntry(3);
    };
    world->prompts.answerMessage(MsgBox::Ok);

    clickStart();

    QCOMPARE(messageTexts(), QStringList{kDone});
    // The run stops after the second file: the removed entries are never started.
    QCOMPARE(seen.size(), 2);
    // The percentage stays at 2 of 4, 50, as computed from the list the run began with.
    QCOMPARE(seen.last().value, 50);
    QCOMPARE(outputFiles(), (QStringList{QLatin1String(kExcel2007Workbook), QLatin1String(kExcelWorkbook)}));
    auto* bar = form2->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
    QCOMPARE(PageState(bar->value(), bar->text(), form2->mousePointer()),
             PageState(0, QStringLiteral("Progress Bar"), Pointer::Default));
    // Back showed form1; it is hidden again before cleanup checks for windows.
    form1->hide();
}

void BatchRunTest::secondClickDuringRunDoesNothing()
{
    openPages({kExcelWorkbook, kCalcWorkbook});
    typedAuthor(QStringLiteral("Once"));
    // With an application running, a second run would begin with the question again.
    world->environment.processes = {QStringLiteral("soffice.bin")};
    world->prompts.answerMessage(MsgBox::Yes);
    whileProcessing = [&](int file) {
        // A click while the first file is processed must not start another run.
        if (file == 1)
            QTest::mouseClick(form2->findChild<QPushButton*>(QStringLiteral("PushButton1")), Qt::LeftButton);
    };
    world->prompts.answerMessage(MsgBox::Ok);

    clickStart();

    // One question and one Done: the extra click added neither.
    QCOMPARE(world->prompts.messages().size(), 2);
    QCOMPARE(messageTexts().last(), kDone);
    QCOMPARE(seen.size(), 2);
    // Two files at 50 and 100 show the single run went straight through, with no restart.
    QCOMPARE(seen[0].value, 50);
    QCOMPARE(seen[1].value, 100);
    QCOMPARE(outputFiles().size(), 2);
}

void BatchRunTest::closingWindowMidRunAsks_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("Yes: the program ends") << int(MsgBox::Yes);
    QTest::newRow("No: the run goes on") << int(MsgBox::No);
}

void BatchRunTest::closingWindowMidRunAsks()
{
    QFETCH(int, answer);
    const QList<const char*> workbooks{kExcelWorkbook, kExcel2007Workbook, kCalcWorkbook};
    openPages(workbooks);
    typedAuthor(QStringLiteral("Interrupted"));
    whileProcessing = [&](int file) {
        // Closing the window while the second file is processed asks whether to stop.
        if (file == 2)
            form2->close();
    };
    // No adds an Ok for the Done message, since the run then completes.
    world->prompts.answerMessage(answer);
    if (answer == MsgBox::No)
        world->prompts.answerMessage(MsgBox::Ok);

    clickStart();

    const auto messages = world->prompts.messages();
    QCOMPARE(messages.first().text,
             QStringLiteral("Properties are still being changed. Stop now and close the program?"));
    QCOMPARE(messages.first().style, MsgBox::YesNo | MsgBox::Question);
    if (answer == MsgBox::No) {
        // After No, the program is not ending, the page stays open and all three copies are
        // written.
        QVERIFY(!ProgramIsEnding(world->context()));
        QVERIFY(form2->isVisible());
        QCOMPARE(outputFiles().size(), workbooks.size());
        QCOMPARE(messages.last().text, kDone);
        QCOMPARE(seen.size(), 3);
        // The page is hidden before returning so cleanup sees no window left open.
        form2->hide();
        return;
    }
    // After Yes, the program is ending and both pages are hidden.
    QVERIFY(ProgramIsEnding(world->context()));
    QVERIFY(!form2->isVisible());
    QVERIFY(!form1->isVisible());
    // The first copy is whole; no later workbook was started, and nothing half-written is left.
    QCOMPARE(outputFiles(), QStringList{QLatin1String(kExcelWorkbook)});
    QCOMPARE(propertyOf(output->filePath(QLatin1String(kExcelWorkbook)), BuiltinProperty::Author),
             QStringLiteral("Interrupted"));
    // Only the close question was shown: no Done.
    QCOMPARE(messages.size(), 1);
    // The second file had been started, since the bar showed it, yet it left no copy in the
    // output.
    QCOMPARE(seen.size(), 2);
}

QTEST_MAIN(BatchRunTest)
#include "tst_batchrun.moc"
