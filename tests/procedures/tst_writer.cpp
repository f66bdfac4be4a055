// The workbook property writer on real workbooks in a temporary folder, through the real engine.
#include "job/RunSaves.h"
#include "procedures/Excel1.h"
#include "support/ScriptedPrompts.h"
#include "support/TestContext.h"
#include "support/WorkbookFixtures.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace quillset;
using namespace quillset::test;
using engine::BuiltinProperty;

namespace {

// The statement numbers of the failure reports shown, in order.
QList<int> reportedLines(const ScriptedPrompts& prompts)
{
    // The static pattern is compiled once and captures the statement number of a report from
    // `DoItByFile`.
    static const QRegularExpression atLine(
        QStringLiteral("\\r\\nin QuillsetApp2021/08/31\\.Excel1\\.DoItByFile at line (\\d+)\\r\\r"));
    QList<int> lines;
    for (const auto& message : prompts.messages()) {
        QRegularExpressionMatch match = atLine.match(message.text);
        // A box that does not match becomes -1 instead of being skipped, so stray boxes still
        // change the list that is compared.
        lines << (match.hasMatch() ? match.captured(1).toInt() : -1);
    }
    return lines;
}

QStringList filesIn(const QString& folder)
{
    // Hidden and system entries are included, so a leftover temporary file shows up; the sort by
    // name makes comparisons stable.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class WriterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void allUnchangedGivesIdenticalCopy_data();
    void allUnchangedGivesIdenticalCopy();
    void allEightWritten();
    void useFileNameAsTitle();
    void changeToEmptyEmptiesProperty();
    void targetPath_data();
    void targetPath();
    void outputFolderIsSourceFolder();
    void existingTargetReplaced();
    void choicesAndFolderReadPerWorkbook();
    void failingSteps_data();
    void failingSteps();
    void readOnlyOutputFolder();
    void sameNameTwiceInOneRun();
    void listedWorkbookInOutputFolderKept_data();
    void listedWorkbookInOutputFolderKept();

private:
    // Lists the workbooks of a run, as the batch run does before the first one.
    void listRun(const QStringList& paths);
    // Converts to the local file-name encoding that `RunSaves` takes.
    std::string native(const QString& path) const { return QFile::encodeName(path).toStdString(); }

    // Held by pointer so that `init` can replace it with a fresh instance before every test.
    std::unique_ptr<TestContext> world;
    std::unique_ptr<QTemporaryDir> sources;
    // The default output folder; `init` points `folder` at it.
    std::unique_ptr<QTemporaryDir> output;
    ChoicesStandIn choices;
    OutputFolderStandIn folder;
    // Remembers the workbooks listed for a run and is reset per test, so listings never carry over
    // between tests.
    RunSaves run;
};

void WriterTest::init()
{
    world = std::make_unique<TestContext>();
    sources = std::make_unique<QTemporaryDir>();
    output = std::make_unique<QTemporaryDir>();
    choices = ChoicesStandIn();
    folder.folder = output->path();
    // `RunSaves` starts empty, so later tests begin with no workbooks listed.
    run = RunSaves();
}

void WriterTest::cleanup()
{
    // Any box that no script expected fails the test, and the unexpected texts are printed.
    QVERIFY2(world->prompts.unexpected().isEmpty(), qPrintable(world->prompts.unexpected().join(QLatin1Char('\n'))));
    // The prompt script must also report done.
    QVERIFY(world->prompts.scriptDone());
}

void WriterTest::allUnchangedGivesIdenticalCopy_data()
{
    QTest::addColumn<QString>("corpusName");
    QTest::newRow("Excel") << QString::fromLatin1(kExcelWorkbook);
    QTest::newRow("Excel 2007") << QString::fromLatin1(kExcel2007Workbook);
    QTest::newRow("LibreOffice") << QString::fromLatin1(kCalcWorkbook);
    QTest::newRow("with macros") << QString::fromLatin1(kMacroWorkbook);
}

void WriterTest::allUnchangedGivesIdenticalCopy()
{
    QFETCH(QString, corpusName);
    const QString source = copyCorpusWorkbook(qPrintable(corpusName), sources->path());
    QVERIFY(!source.isEmpty());

    // With every choice left at "Do not change", the copy must match the source byte for byte, for
    // each workbook format.
    Excel1::DoItByFile(world->context(), choices, folder, run, source);

    QVERIFY(world->prompts.records().isEmpty());
    QCOMPARE(filesIn(output->path()), QStringList{corpusName});
    QCOMPARE(fileBytes(output->path() + QLatin1Char('/') + corpusName), fileBytes(source));
}

void WriterTest::allEightWritten()
{
    const QString source = copyCorpusWorkbook(kExcel2007Workbook, sources->path());
    QVERIFY(!source.isEmpty());
    // The values cover non-ASCII, markup characters, a 2000-character value, surrounding blanks,
    // CRLF and a control character; each must come back unchanged.
    const std::map<BuiltinProperty, QString> texts = {
        {BuiltinProperty::Title, QStringLiteral("Überblick – März")},
        {BuiltinProperty::Subject, QStringLiteral("Tom & Jerry <tj@example.com> \"q\" 's'")},
        {BuiltinProperty::Author, QStringLiteral("Zoë Nakamura 中村")},
        {BuiltinProperty::Manager, QString(2000, QLatin1Char('m'))},
        {BuiltinProperty::Company, QStringLiteral("  spaces kept  ")},
        {BuiltinProperty::Category, QStringLiteral("line one\r\nline two")},
        {BuiltinProperty::Keywords, QStringLiteral("alpha; beta")},
        {BuiltinProperty::Comments, QStringLiteral("bell \x07 inside")},
    };
    for (const auto& [property, text] : texts)
        choices.changeTo(property, text);

    Excel1::DoItByFile(world->context(), choices, folder, run, source);

    QVERIFY(world->prompts.records().isEmpty());
    const QString copy = output->filePath(QString::fromLatin1(kExcel2007Workbook));
    for (const auto& [property, text] : texts)
        QCOMPARE(propertyOf(copy, property), text);
    // The source itself is untouched.
    QCOMPARE(propertyOf(source, BuiltinProperty::Company), QStringLiteral("Distrigas NV"));
}

void WriterTest::useFileNameAsTitle()
{
    const QString source = copyCorpusWorkbook(kExcelWorkbook, sources->path(), QStringLiteral("Q3 Report.xlsx"));
    QVERIFY(!source.isEmpty());
    // In UseFileName mode the typed text is ignored.
    choices.choices[BuiltinProperty::Title] = {PropertyMode::UseFileName, QStringLiteral("typed but not chosen")};

    Excel1::DoItByFile(world->context(), choices, folder, run, source);

    QVERIFY(world->prompts.records().isEmpty());
    // The title becomes the file name, extension included.
    QCOMPARE(propertyOf(output->filePath(QStringLiteral("Q3 Report.xlsx")), BuiltinProperty::Title),
             QStringLiteral("Q3 Report.xlsx"));
}

void WriterTest::changeToEmptyEmptiesProperty()
{
    const QString source = copyCorpusWorkbook(kExcel2007Workbook, sources->path());
    QVERIFY(!source.isEmpty());
    QCOMPARE(propertyOf(source, BuiltinProperty::Author), QStringLiteral("MSV044"));
    // Changing to an empty string clears the property; it is not treated as "leave unchanged".
    choices.changeTo(BuiltinProperty::Author, QString());

    Excel1::DoItByFile(world->context(), choices, folder, run, source);

    QVERIFY(world->prompts.records().isEmpty());
    const QString copy = output->filePath(QString::fromLatin1(kExcel2007Workbook));
    QCOMPARE(propertyOf(copy, BuiltinProperty::Author), QString());
    // A property left on "Do not change" keeps its value.
    QCOMPARE(propertyOf(copy, BuiltinProperty::Company), QStringLiteral("Distrigas NV"));
}

void WriterTest::targetPath_data()
{
    QTest::addColumn<QString>("typedFolder"); // "<out>" stands for the output folder
    QTest::newRow("plain") << "<out>";
    QTest::newRow("trailing separator") << "<out>/";
    // Doubled or repeated separators still reach the same folder. For example, "<out>////sub"
    // lands in `output/sub`.
    QTest::newRow("doubled separators inside") << "<out>//sub//";
    QTest::newRow("four in a row") << "<out>////sub";
}

void WriterTest::targetPath()
{
    QFETCH(QString, typedFolder);
    QVERIFY(QDir(output->path()).mkpath(QStringLiteral("sub")));
    const QString source = copyCorpusWorkbook(kExcelWorkbook, sources->path(), QStringLiteral("Book1.xlsx"));
    QVERIFY(!source.isEmpty());
    folder.folder = QString(typedFolder).replace(QStringLiteral("<out>"), output->path());
    choices.changeTo(BuiltinProperty::Subject, QStringLiteral("placed"));

    Excel1::DoItByFile(world->context(), choices, folder, run, source);

    QVERIFY(world->prompts.records().isEmpty());
    // The expected folder depends only on whether the typed path names "sub".
    const QString expectedFolder =
        typedFolder.contains(QStringLiteral("sub")) ? output->filePath(QStringLiteral("sub")) : output->path();
    QCOMPARE(filesIn(expectedFolder), QStringList{QStringLiteral("Book1.xlsx")});
    QCOMPARE(propertyOf(expectedFolder + QStringLiteral("/Book1.xlsx"), BuiltinProperty::Subject),
             QStringLiteral("placed"));
}

void WriterTest::outputFolderIsSourceFolder()
{
    const QString source = copyCorpusWorkbook(kCalcWorkbook, sources->path());
    QVERIFY(!source.isEmpty());
    // Source and output are the same folder, so the workbook is saved over itself.
    folder.folder = sources->path() + QLatin1Char('/');
    choices.changeTo(BuiltinProperty::Author, QStringLiteral("Replaced In Place"));

    Excel1::DoItByFile(world->context(), choices, folder, run, source);

    QVERIFY(world->prompts.records().isEmpty());
    // Saving in place leaves one file, with the changed property set and the other properties
    // kept.
    QCOMPARE(filesIn(sources->path()), QStringList{QString::fromLatin1(kCalcWorkbook)});
    QCOMPARE(propertyOf(source, BuiltinProperty::Author), QStringLiteral("Replaced In Place"));
    QCOMPARE(propertyOf(source, BuiltinProperty::Company), QStringLiteral("Vaadin"));
}

void WriterTest::existingTargetReplaced()
{
    const QString source = copyCorpusWorkbook(kExcelWorkbook, sources->path());
    QVERIFY(!source.isEmpty());
    // Something else of the same name already stands in the output folder.
    QVERIFY(!writeNotAWorkbook(output->path(), QString::fromLatin1(kExcelWorkbook)).isEmpty());
    choices.changeTo(BuiltinProperty::Keywords, QStringLiteral("fresh"));

    Excel1::DoItByFile(world->context(), choices, folder, run, source);

    QVERIFY(world->prompts.records().isEmpty());
    QCOMPARE(filesIn(output->path()), QStringList{QString::fromLatin1(kExcelWorkbook)});
    QCOMPARE(propertyOf(output->filePath(QString::fromLatin1(kExcelWorkbook)), BuiltinProperty::Keywords),
             QStringLiteral("fresh"));
}

void WriterTest::choicesAndFolderReadPerWorkbook()
{
    const QString first = copyCorpusWorkbook(kExcelWorkbook, sources->path());
    const QString second = copyCorpusWorkbook(kCalcWorkbook, sources->path());
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QVERIFY(QDir(output->path()).mkpath(QStringLiteral("later")));

    choices.changeTo(BuiltinProperty::Manager, QStringLiteral("First"));
    Excel1::DoItByFile(world->context(), choices, folder, run, first);
    // Counts the choice reads for one workbook; with eight properties there are at least eight.
    const int readsForOne = choices.reads;
    QVERIFY(readsForOne >= 8);

    choices.changeTo(BuiltinProperty::Manager, QStringLiteral("Second"));
    folder.folder = output->filePath(QStringLiteral("later"));
    Excel1::DoItByFile(world->context(), choices, folder, run, second);

    QVERIFY(world->prompts.records().isEmpty());
    // The second workbook reads as often as the first, so the choices are read per workbook rather
    // than cached, and the changed folder is used too.
    QCOMPARE(choices.reads, 2 * readsForOne);
    QCOMPARE(propertyOf(output->filePath(QString::fromLatin1(kExcelWorkbook)), BuiltinProperty::Manager),
             QStringLiteral("First"));
    QCOMPARE(
        propertyOf(output->filePath(QStringLiteral("later/") + QLatin1String(kCalcWorkbook)), BuiltinProperty::Manager),
        QStringLiteral("Second"));
}

void WriterTest::failingSteps_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("titleFromName");
    QTest::addColumn<bool>("changeAuthor");
    // The statement numbers at which boxes are expected, in order.
    QTest::addColumn<QList<int>>("lines");
    QTest::addColumn<QString>("firstDescription");

    QTest::newRow("not a workbook, nothing to change")
        << "not a workbook" << false << false << QList<int>{102, 200, 208} << "it is not an office document";
    QTest::newRow("not a workbook, two properties to change")
        << "not a workbook" << true << true << QList<int>{102, 128, 148, 200, 208} << "it is not an office document";
    QTest::newRow("missing file") << "missing" << false << true << QList<int>{102, 148, 200, 208}
                                  << "the file does not exist";
    QTest::newRow("no application object")
        << "no engine" << true << false << QList<int>{100, 102, 104, 106, 128, 200, 208, 210}
        << "The spreadsheet engine could not be started";
    QTest::newRow("output folder missing") << "no folder" << false << true << QList<int>{208} << "Cannot";
}

void WriterTest::failingSteps()
{
    QFETCH(QString, fault);
    QFETCH(bool, titleFromName);
    QFETCH(bool, changeAuthor);
    QFETCH(QList<int>, lines);
    QFETCH(QString, firstDescription);

    QString source = fault == QStringLiteral("not a workbook")
                         ? writeNotAWorkbook(sources->path(), QStringLiteral("Broken.xlsx"))
                         : copyCorpusWorkbook(kExcelWorkbook, sources->path(), QStringLiteral("Broken.xlsx"));
    QVERIFY(!source.isEmpty());
    if (fault == QStringLiteral("missing"))
        QVERIFY(QFile::remove(source));
    if (fault == QStringLiteral("no engine"))
        world->useFailingEngine();
    if (fault == QStringLiteral("no folder"))
        folder.folder = output->filePath(QStringLiteral("not there"));
    if (titleFromName)
        choices.choices[BuiltinProperty::Title] = {PropertyMode::UseFileName, {}};
    if (changeAuthor)
        choices.changeTo(BuiltinProperty::Author, QStringLiteral("Nobody"));
    // One Ok is queued per expected report, so each report's box is answered.
    for (int i = 0; i < lines.size(); ++i)
        world->prompts.answerMessage(MsgBox::Ok);

    Excel1::DoItByFile(world->context(), choices, folder, run, source);

    QCOMPARE(reportedLines(world->prompts), lines);
    const auto first = world->prompts.messages().first();
    QVERIFY2(first.text.contains(firstDescription), qPrintable(first.text));
    QCOMPARE(first.style, MsgBox::Exclamation);
    QCOMPARE(first.title, QStringLiteral("Application Error"));
    // Nothing is left in the output folder, not even a temporary file.
    QCOMPARE(filesIn(output->path()), QStringList());
    // The missing folder's report names that folder.
    if (fault == QStringLiteral("no folder"))
        QVERIFY(first.text.contains(QStringLiteral("not there")));
}

void WriterTest::readOnlyOutputFolder()
{
    const QString source = copyCorpusWorkbook(kExcelWorkbook, sources->path());
    QVERIFY(!source.isEmpty());
    QVERIFY(QFile::setPermissions(output->path(), QFile::ReadOwner | QFile::ExeOwner));
    // Restores write permission on scope exit so the temporary folder can be removed afterwards.
    auto restore = qScopeGuard(
        [&] { QFile::setPermissions(output->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    // Permission bits do not stop the superuser; the kernel's own attribute folder refuses everyone.
    if (::access(QFile::encodeName(output->path()).constData(), W_OK) == 0)
        folder.folder = QStringLiteral("/sys");
    // The target folder's contents are taken before the run, so the check can show that the failed
    // save left no file behind.
    const QStringList before = filesIn(folder.folder);
    choices.changeTo(BuiltinProperty::Author, QStringLiteral("Nobody"));
    world->prompts.answerMessage(MsgBox::Ok);

    Excel1::DoItByFile(world->context(), choices, folder, run, source);

    // The only failure is at the save, statement 108; earlier steps still succeed.
    QCOMPARE(reportedLines(world->prompts), QList<int>{208});
    QCOMPARE(filesIn(folder.folder), before);
    QCOMPARE(filesIn(output->path()), QStringList());
}

void WriterTest::listRun(const QStringList& paths)
{
    for (const QString& path : paths)
        run.addListed(native(path));
}

void WriterTest::sameNameTwiceInOneRun()
{
    QVERIFY(QDir(sources->path()).mkpath(QStringLiteral("a")) && QDir(sources->path()).mkpath(QStringLiteral("b")));
    const QString first =
        copyCorpusWorkbook(kExcel2007Workbook, sources->filePath(QStringLiteral("a")), QStringLiteral("Book.xlsx"));
    const QString second =
        copyCorpusWorkbook(kCalcWorkbook, sources->filePath(QStringLiteral("b")), QStringLiteral("Book.xlsx"));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    // Both workbooks are listed before the first save, as in a batch run, so the clash of names is
    // known.
    listRun({first, second});
    choices.changeTo(BuiltinProperty::Keywords, QStringLiteral("run"));
    world->prompts.answerMessage(MsgBox::Ok);

    Excel1::DoItByFile(world->context(), choices, folder, run, first);
    Excel1::DoItByFile(world->context(), choices, folder, run, second);

    // The second is reported at its save, naming both sources; the first copy stays.
    QCOMPARE(reportedLines(world->prompts), QList<int>{208});
    const QString text = world->prompts.messages().first().text;
    QVERIFY2(text.contains(QLatin1Char('"') + first + QLatin1Char('"')), qPrintable(text));
    QVERIFY2(text.contains(QLatin1Char('"') + second + QLatin1Char('"')), qPrintable(text));
    QCOMPARE(filesIn(output->path()), QStringList{QStringLiteral("Book.xlsx")});
    const QString copy = output->filePath(QStringLiteral("Book.xlsx"));
    QCOMPARE(propertyOf(copy, BuiltinProperty::Company), QStringLiteral("Distrigas NV"));
    QCOMPARE(propertyOf(copy, BuiltinProperty::Keywords), QStringLiteral("run"));
}

void WriterTest::listedWorkbookInOutputFolderKept_data()
{
    QTest::addColumn<bool>("otherFirst");
    QTest::newRow("other workbook first") << true;
    QTest::newRow("other workbook last") << false;
}

// A workbook of the run that stands in the output folder is saved over itself only, never replaced by
// the copy of another workbook of its name.
void WriterTest::listedWorkbookInOutputFolderKept()
{
    QFETCH(bool, otherFirst);
    // This workbook stands in the output folder itself, so its save is in place.
    const QString kept = copyCorpusWorkbook(kCalcWorkbook, output->path(), QStringLiteral("Book.xlsx"));
    const QString other = copyCorpusWorkbook(kExcel2007Workbook, sources->path(), QStringLiteral("Book.xlsx"));
    QVERIFY(!kept.isEmpty() && !other.isEmpty());
    // Both orders are run; in each the other workbook's copy must not replace the one in place.
    const QStringList order = otherFirst ? QStringList{other, kept} : QStringList{kept, other};
    listRun(order);
    choices.changeTo(BuiltinProperty::Keywords, QStringLiteral("in place"));
    world->prompts.answerMessage(MsgBox::Ok);

    for (const QString& path : order)
        Excel1::DoItByFile(world->context(), choices, folder, run, path);

    // Exactly one report in either order: the other workbook is refused at 208, and the report
    // names both paths in quotes.
    QCOMPARE(reportedLines(world->prompts), QList<int>{208});
    const QString text = world->prompts.messages().first().text;
    QVERIFY2(text.contains(QLatin1Char('"') + other + QLatin1Char('"')), qPrintable(text));
    QVERIFY2(text.contains(QLatin1Char('"') + kept + QLatin1Char('"')), qPrintable(text));
    QCOMPARE(filesIn(output->path()), QStringList{QStringLiteral("Book.xlsx")});
    QCOMPARE(propertyOf(kept, BuiltinProperty::Company), QStringLiteral("Vaadin"));
    // The kept workbook is saved in place with the new keywords, while the other source keeps its
    // own values.
    QCOMPARE(propertyOf(kept, BuiltinProperty::Keywords), QStringLiteral("in place"));
    QCOMPARE(propertyOf(other, BuiltinProperty::Company), QStringLiteral("Distrigas NV"));
}

QTEST_MAIN(WriterTest)
#include "tst_writer.moc"
