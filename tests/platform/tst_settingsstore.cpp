#include "platform/AppError.h"
#include "platform/SettingsStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quillset;

// Real settings files, each failure made on disk: a read reports only what went wrong in reading,
// a write only what went wrong in writing.
class SettingsStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void failedWriteLeavesReadsWorking();
    void damagedFileFailsTheReadThatLoadsIt();

private:
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

void SettingsStoreTest::failedWriteLeavesReadsWorking()
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
    writeFile(blocker, "a file where the settings folder should be");
    auto store = SettingsStore::inFile(blocker + QStringLiteral("/settings.ini"));

    QString value;
    QVERIFY_THROWS_NO_EXCEPTION(value = store->read(QStringLiteral("Extension"), QStringLiteral("xl*")));
    QCOMPARE(value, QStringLiteral("xl*"));
    QVERIFY_THROWS_EXCEPTION(AppError, store->write(QStringLiteral("Snapshot"), QStringLiteral("x")));
    // The failed write is not the reads' failure.
    QVERIFY_THROWS_NO_EXCEPTION(value = store->read(QStringLiteral("Extension"), QStringLiteral("xl*")));
    QCOMPARE(value, QStringLiteral("xl*"));
    QVERIFY_THROWS_NO_EXCEPTION(value = store->read(QStringLiteral("Text1"), QStringLiteral("/desk/")));
    QCOMPARE(value, QStringLiteral("/desk/"));
    bool found = true;
    QVERIFY_THROWS_NO_EXCEPTION(found = store->contains(QStringLiteral("Extension")));
    QVERIFY(!found);
    // Nor is it the next write's: that one fails on its own account.
    QVERIFY_THROWS_EXCEPTION(AppError, store->write(QStringLiteral("Text1"), QStringLiteral("/out/")));
}

void SettingsStoreTest::damagedFileFailsTheReadThatLoadsIt()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    writeFile(path, "[Quillset%20Software\nText1=/srv/out/\n");
    auto store = SettingsStore::inFile(path);

    try {
        store->read(QStringLiteral("Text1"), QString());
        QFAIL("a damaged store was read without a failure");
    } catch (const AppError& error) {
        QVERIFY2(error.description().contains(QStringLiteral("damaged")), qPrintable(error.description()));
    }
    // Writing works and rewrites the file whole; the damage found by the read is not its failure.
    QVERIFY_THROWS_NO_EXCEPTION(store->write(QStringLiteral("Extension"), QStringLiteral("txt")));
    QString value;
    QVERIFY_THROWS_NO_EXCEPTION(value = store->read(QStringLiteral("Extension"), QStringLiteral("xl*")));
    QCOMPARE(value, QStringLiteral("txt"));
    QVERIFY_THROWS_NO_EXCEPTION(value = store->read(QStringLiteral("Text1"), QString()));
    QCOMPARE(value, QStringLiteral("/srv/out/"));

    // The next start finds a sound file.
    auto next = SettingsStore::inFile(path);
    QCOMPARE(next->read(QStringLiteral("Extension"), QStringLiteral("xl*")), QStringLiteral("txt"));
    QCOMPARE(next->read(QStringLiteral("Text1"), QString()), QStringLiteral("/srv/out/"));
}

QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "tst_settingsstore.moc"
