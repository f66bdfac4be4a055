// The checks for a spreadsheet application already running, before a run.
#include "procedures/IsInstalled.h"
#include "support/ScriptedPrompts.h"
#include "support/TestContext.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace quillset;
using namespace quillset::test;

namespace {
// The exact question text, mixed \r and \r\n breaks included. stopForRunningExcel compares it
// character for character.
const QString kQuestion = QStringLiteral(
    "Excel may be open. It is recommended that you close Excel first.\rUse Ctrl+Alt+Del > Task Manager > "
    "EXCEL.EXE if necessary.\r\n\r\nWould you like to proceed anyway?");

// Opening for writing creates an empty file, or truncates an existing one. The QFile closes it
// when it goes out of scope, and the return value tells whether opening worked.
bool touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}
} // namespace

class PresenceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void alreadyRunning_data();
    void alreadyRunning();
    void processListFailureMeansNotRunning();
    void stopForRunningExcel_data();
    void stopForRunningExcel();
};

void PresenceTest::alreadyRunning_data()
{
    QTest::addColumn<QStringList>("processes");
    QTest::addColumn<QString>("lockFile"); // made beside the listed workbooks; "" for none
    QTest::addColumn<bool>("running");

    // Processes that never count as a spreadsheet application; every row starts from these.
    const QStringList ordinary{QStringLiteral("bash"), QStringLiteral("quillset"), QStringLiteral("Xvfb")};
    QTest::newRow("nothing") << ordinary << "" << false;
    QTest::newRow("LibreOffice") << (ordinary + QStringList{QStringLiteral("soffice.bin")}) << "" << true;
    QTest::newRow("Gnumeric") << (ordinary + QStringList{QStringLiteral("gnumeric")}) << "" << true;
    QTest::newRow("Excel under Wine, upper case")
        << (ordinary + QStringList{QStringLiteral("EXCEL.EXE")}) << "" << true;
    // Names that merely resemble a counted process name do not count.
    QTest::newRow("names that only look alike")
        << (ordinary + QStringList{QStringLiteral("soffice"), QStringLiteral("excel"), QStringLiteral("gnumeric-x")})
        << "" << false;
    // A lock file counts only when its name is built from a listed workbook's name, here "Sales
    // 2024.xlsx", with one of the two lock prefixes.
    QTest::newRow("lock file of one application") << ordinary << "~$Sales 2024.xlsx" << true;
    QTest::newRow("lock file of another") << ordinary << ".~lock.Sales 2024.xlsx#" << true;
    QTest::newRow("lock file of a workbook not listed") << ordinary << "~$Other.xlsx" << false;
    // A dot prefix alone is not a lock-file form.
    QTest::newRow("hidden file that is no lock") << ordinary << ".Sales 2024.xlsx" << false;
}

void PresenceTest::alreadyRunning()
{
    QFETCH(QStringList, processes);
    QFETCH(QString, lockFile);
    QFETCH(bool, running);
    TestContext world;
    // The process list seen by the check is whatever the fake environment holds.
    world.environment.processes = processes;
    const QString folder = world.root() + QStringLiteral("/data");
    QVERIFY(QDir().mkpath(folder));
    // The workbooks handed to the check; lock files are matched against their names in the same
    // folder.
    const QStringList listed{folder + QStringLiteral("/Sales 2024.xlsx"), folder + QStringLiteral("/Plan.xlsm")};
    for (const QString& workbook : listed)
        QVERIFY(touch(workbook));
    if (!lockFile.isEmpty())
        QVERIFY(touch(folder + QLatin1Char('/') + lockFile));

    QCOMPARE(IsInstalled::ExcelAlreadyRunning(world.context(), listed), running);
    // Detection alone never asks the user anything.
    QVERIFY(world.prompts.records().isEmpty());
}

void PresenceTest::processListFailureMeansNotRunning()
{
    TestContext world;
    // When listing processes fails, the answer is "not running" even though the list holds a
    // counted name. The empty workbook list keeps lock files out of it.
    world.environment.processListFails = true;
    world.environment.processes = {QStringLiteral("soffice.bin")};
    QCOMPARE(IsInstalled::ExcelAlreadyRunning(world.context(), {}), false);
    QVERIFY(world.prompts.records().isEmpty());
}

void PresenceTest::stopForRunningExcel_data()
{
    QTest::addColumn<bool>("running");
    // The MsgBox answers used in the rows are nonzero, so 0 can mean no scripted answer.
    QTest::addColumn<int>("answer"); // 0: no question expected
    QTest::addColumn<bool>("stop");
    QTest::newRow("not running: no question") << false << 0 << false;
    QTest::newRow("running, Yes goes on") << true << MsgBox::Yes << false;
    QTest::newRow("running, No stops") << true << MsgBox::No << true;
}

void PresenceTest::stopForRunningExcel()
{
    QFETCH(bool, running);
    QFETCH(int, answer);
    QFETCH(bool, stop);
    TestContext world;
    if (running)
        world.environment.processes = {QStringLiteral("soffice.bin")};
    if (answer)
        world.prompts.answerMessage(answer);

    // With no workbooks listed, only the process list decides whether the question is asked.
    QCOMPARE(IsInstalled::StopForRunningExcel(world.context(), {}), stop);

    // Nothing was asked beyond the script, every scripted answer was used, and exactly one
    // question appears when one was expected.
    QVERIFY(world.prompts.unexpected().isEmpty());
    QVERIFY(world.prompts.scriptDone());
    QCOMPARE(world.prompts.messages().size(), answer ? 1 : 0);
    if (answer) {
        const auto question = world.prompts.messages().first();
        QCOMPARE(question.text, kQuestion);
        QCOMPARE(question.style, MsgBox::YesNo);
        QCOMPARE(question.title, QStringLiteral("Quillset"));
    }
}

// The generated main creates a full application object for the test.
QTEST_MAIN(PresenceTest)
#include "tst_presence.moc"
