#include "platform/Environment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quillset;

// The desktop session as the system reports it: real folders under a home of the test's own, and
// real processes.
class EnvironmentTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void desktopFolder_data();
    void desktopFolder();
    void processListNamesOwnProcesses();

private:
    QByteArray savedHome_;
};

void EnvironmentTest::init()
{
    savedHome_ = qgetenv("HOME");
}

void EnvironmentTest::cleanup()
{
    qputenv("HOME", savedHome_);
}

void EnvironmentTest::desktopFolder_data()
{
    QTest::addColumn<bool>("desktopExists");
    QTest::addColumn<QString>("expected"); // below the home folder; "" for the home folder itself
    QTest::newRow("the desktop folder") << true << "/Desktop";
    QTest::newRow("no desktop folder: the home folder") << false << "";
}

void EnvironmentTest::desktopFolder()
{
    QFETCH(bool, desktopExists);
    QFETCH(QString, expected);
    QTemporaryDir home;
    if (desktopExists)
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Desktop")));
    qputenv("HOME", QFile::encodeName(home.path()));
    SystemEnvironment environment;
    QCOMPARE(environment.desktopFolder(), home.path() + expected);
}

// A process of this user, under a name of the test's own choosing, is listed while it runs.
void EnvironmentTest::processListNamesOwnProcesses()
{
    QTemporaryDir dir;
    const QString name = QStringLiteral("qsprobe%1").arg(QCoreApplication::applicationPid() % 100000);
    const QString program = dir.filePath(name);
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    SystemEnvironment environment;
    QVERIFY(!environment.runningProcessNames().contains(name));

    QProcess probe;
    probe.start(program, {QStringLiteral("30")});
    QVERIFY(probe.waitForStarted());
    const QStringList names = environment.runningProcessNames();
    probe.kill();
    probe.waitForFinished();
    QVERIFY2(names.contains(name), qPrintable(names.join(QLatin1Char(' '))));
    QVERIFY(!environment.runningProcessNames().contains(name));
}

QTEST_GUILESS_MAIN(EnvironmentTest)
#include "tst_environment.moc"
