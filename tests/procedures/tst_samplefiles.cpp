/*
 * Tests the sample-file feature and the pieces it rests on. KeyedEncrypt and KeyedDecrypt add or
 * remove key bytes per character and run pending events for each one; their output is stored in
 * the settings as "Snapshot". Form_Load on a start writes that snapshot from the Samples folder
 * under the program folder. The "Load samples" button asks whether to open that folder, then adds
 * the snapshot's files that still exist and are not yet listed. SampleWorld builds a TestContext
 * with a chosen program folder and can simulate the next start over the same settings file. The
 * file also checks the help message and that each shipped sample accepts new properties.
 */
#include "engine/Document.h"
#include "job/Application.h"
#include "procedures/Main.h"
#include "procedures/SampleFiles.h"
#include "support/ScriptedPrompts.h"
#include "support/TestContext.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace quillset;
using namespace quillset::test;

namespace {

// The exact question the "Load samples" button asks each time it is pressed.
const QString kQuestion = QStringLiteral("Would you like this software to open the folder where these sample files are "
                                         "stored (so that you can view them before working with them)?");

// Creates the parent folders, then writes a small body. A failing QVERIFY here only returns from
// this helper: the failure is recorded, but the calling test goes on.
void makeFile(const QString& path)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("sample");
}

// Takes the list by value and sorts the copy, so comparisons do not depend on listing order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The test world with a program folder of the test's choosing.
class SampleWorld {
public:
    // world is declared before programFolder, so it is already built when world.root() is used
    // here. The constructor builds the folder and a first context, but no window.
    explicit SampleWorld(const QString& programFolderName = QStringLiteral("program"))
        : programFolder(world.root() + QLatin1Char('/') + programFolderName)
    {
        QDir().mkpath(programFolder);
        rebuild();
    }

    QString samples() const { return programFolder + QStringLiteral("/Samples"); }
    QString sample(const QString& name) const { return samples() + QLatin1Char('/') + name; }

    // The next start of the program: a fresh settings store over the same file and a fresh window.
    Form1& start()
    {
        // The window goes first because it was built over the current context. restart gives a
        // fresh settings store over the same file. rebuild then makes a context over that store
        // before the new window loads, which is when the snapshot is taken.
        form.reset();
        world.restart();
        rebuild();
        form = std::make_unique<Form1>(*context);
        form->Form_Load();
        return *form;
    }

    void pressLoadSamples(int answer)
    {
        // The answer is scripted before the click, since the click asks its question at once.
        world.prompts.answerMessage(answer);
        QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("PushButton9")), Qt::LeftButton);
    }

    QStringList listed() const { return form->fileList()->entries(); }

    TestContext world;
    QString programFolder;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<Form1> form;

private:
    void rebuild()
    {
        // The context bundles the world's prompts, settings, environment and engine with this
        // test's program folder.
        context = std::make_unique<AppContext>(
            AppContext{world.prompts, world.settings(), world.environment, world.engine, programFolder});
    }
};

} // namespace

class SampleFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { verifyNoWindowsLeft(); }

    void cipher_data();
    void cipher();
    void cipherRunsPendingEventsPerCharacter();
    void everyStoredCodeSurvivesTheSettingsStore_data();
    void everyStoredCodeSurvivesTheSettingsStore();
    void nonAsciiPathsRoundTrip();

    void twoPressesAddEachSampleOnce();
    void yesOpensTheSamplesFolder();
    void sampleListedWithOtherCaseAddedAgain();
    void deletedSampleSkippedSilently();
    void emptySamplesFolderSnapshottedAgain_data();
    void emptySamplesFolderSnapshottedAgain();
    void laterFilesNeverLoaded();
    void missingSnapshotAddsNothing();
    void isInFileListIsCaseSensitive();

    void helpText();
    void shippedSamplesTakeNewProperties();
};

void SampleFilesTest::cipher_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("enciphered");

    // The rows show the rule: a sum above 255 has 255 taken off. 255+255=510 gives 255, 256 gives
    // 1 and 329 gives 74.
    QTest::newRow("255 + 255 stays 255") << QByteArray("\xff") << QByteArray("\xff") << QByteArray("\xff");
    // 'l' is 108: 148 + 108 = 256 wraps to 1, 147 + 108 = 255 stays.
    QTest::newRow("sum 256 gives 1") << QByteArray("\x94") << QByteArray("lanterns") << QByteArray("\x01");
    QTest::newRow("sum 255 stays 255") << QByteArray("\x93") << QByteArray("lanterns") << QByteArray("\xff");
    // "A" is 65; "lanterns" is 108 97 110 116 101 114 110 115; the ninth uses "l" again.
    QTest::newRow("key wraps after the eighth character")
        << QByteArray("AAAAAAAAAA") << QByteArray("lanterns") << QByteArray("\xad\xa2\xaf\xb5\xa6\xb3\xaf\xb4\xad\xa2");
    // 'a'+1 is 'b', 'b'+2 is 'd', then the key restarts and 'c'+1 is 'd'.
    QTest::newRow("a short key wraps too") << QByteArray("abc") << QByteArray("\x01\x02") << QByteArray("bdd");
    QTest::newRow("empty text") << QByteArray() << QByteArray("lanterns") << QByteArray();
    // "\xe4" (a-umlaut in Windows-1252) + "e" is 329, which wraps to 74, "J".
    QTest::newRow("Windows-1252 path") << QByteArray("C:\\M\xe4rz") << QByteArray("lanterns")
                                       << QByteArray("\xaf\x9b\xca\xc1"
                                                     "J\xe4\xe8");
}

void SampleFilesTest::cipher()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, enciphered);
    QCOMPARE(KeyedEncrypt(text, key), enciphered);
    // Decryption must undo encryption for every row.
    QCOMPARE(KeyedDecrypt(enciphered, key), text);
}

void SampleFilesTest::cipherRunsPendingEventsPerCharacter()
{
    int ran = 0;
    // A zero-delay timer is queued; it fires only if the cipher runs pending events.
    QTimer::singleShot(0, this, [&] { ++ran; });
    KeyedEncrypt(QByteArray(), "lanterns");
    // An empty text runs no characters, so the queued event is still waiting, and the next call's
    // single character runs it.
    QCOMPARE(ran, 0); // no character, no pending events run
    KeyedEncrypt("x", "lanterns");
    QCOMPARE(ran, 1);

    // A new timer is queued because the first one already fired; decryption must run events per
    // character as well.
    QTimer::singleShot(0, this, [&] { ++ran; });
    KeyedDecrypt("x", "lanterns");
    QCOMPARE(ran, 2);
}

void SampleFilesTest::everyStoredCodeSurvivesTheSettingsStore_data()
{
    QTest::addColumn<QByteArray>("stored");
    // The loop starts at 1, so code 0 is not part of the round trip.
    QByteArray everyCode;
    for (int code = 1; code <= 255; ++code)
        everyCode.append(char(code));
    QTest::newRow("codes 1 to 255") << everyCode;
    QByteArray downwards = everyCode;
    std::reverse(downwards.begin(), downwards.end());
    QTest::newRow("codes 255 down to 1") << downwards;
    // Text that starts like the store's serialized-variant form must still come back unchanged.
    QTest::newRow("starts like a stored variant") << QByteArray("@Variant(\x01\x02)");
    QTest::newRow("blanks at both ends") << QByteArray("  \t x \xa0 ");
    QTest::newRow("list and line separators") << QByteArray("a,b;c\r\n\"d\"=e\\f");
}

void SampleFilesTest::everyStoredCodeSurvivesTheSettingsStore()
{
    QFETCH(QByteArray, stored);
    TestContext world;
    // fromLatin1 maps each byte to the character of the same code and toLatin1 maps it back, so
    // the comparison is byte for byte.
    world.settings().write(QStringLiteral("Snapshot"), QString::fromLatin1(stored));
    // Reading after restart goes through the stored file, not a cached value.
    world.restart();
    QCOMPARE(world.settings().read(QStringLiteral("Snapshot"), QString()).toLatin1(), stored);
}

void SampleFilesTest::nonAsciiPathsRoundTrip()
{
    SampleWorld samples(QStringLiteral("prögram Ωμέγα 日本"));
    const QStringList names{QStringLiteral("Übersicht März.xlsx"), QStringLiteral("Бюджет 2024.xls"),
                            QStringLiteral("コスト.xlsx")};
    QStringList expected;
    for (const QString& name : names) {
        makeFile(samples.sample(name));
        expected << samples.sample(name);
    }
    // The first start writes the snapshot. Its deciphered form is the full paths joined by '|' in
    // no fixed order, hence the sorting.
    samples.start();
    const QString stored = samples.world.settings().read(QStringLiteral("Snapshot"), QString());
    QVERIFY(!stored.isEmpty());
    // Seeing no "Samples" text shows the stored value is enciphered, not plain.
    QVERIFY(!stored.contains(QStringLiteral("Samples"))); // enciphered
    QCOMPARE(sorted(decipherSnapshot(stored).split(QLatin1Char('|'))), sorted(expected));

    // The next start keeps the snapshot, and the press loads from it.
    samples.start();
    samples.pressLoadSamples(MsgBox::No);
    QCOMPARE(sorted(samples.listed()), sorted(expected));
    QVERIFY(samples.world.prompts.unexpected().isEmpty());
    samples.form.reset();
}

void SampleFilesTest::twoPressesAddEachSampleOnce()
{
    SampleWorld samples;
    for (const char* name : {"Budget 2024.xlsx", "Inventory.xls", "Sales by Region.xlsx"})
        makeFile(samples.sample(QString::fromLatin1(name)));
    samples.start();
    // Starting takes the snapshot without asking anything.
    QVERIFY(samples.world.prompts.records().isEmpty());

    samples.pressLoadSamples(MsgBox::No);
    // The second press finds every sample already listed and adds none again, but it still asks.
    samples.pressLoadSamples(MsgBox::No);
    QCOMPARE(sorted(samples.listed()), (QStringList{samples.sample(QStringLiteral("Budget 2024.xlsx")),
                                                    samples.sample(QStringLiteral("Inventory.xls")),
                                                    samples.sample(QStringLiteral("Sales by Region.xlsx"))}));
    const auto messages = samples.world.prompts.messages();
    QCOMPARE(messages.size(), 2);
    for (const auto& message : messages) {
        QCOMPARE(message.text, kQuestion);
        QCOMPARE(message.style, MsgBox::YesNo);
        QCOMPARE(message.title, QStringLiteral("Quillset"));
    }
    // Answering No opens nothing, so the only records are the two questions.
    QCOMPARE(samples.world.prompts.records().size(), 2); // No opens nothing
    samples.form.reset();
}

void SampleFilesTest::yesOpensTheSamplesFolder()
{
    SampleWorld samples;
    makeFile(samples.sample(QStringLiteral("Budget 2024.xlsx")));
    samples.start();
    samples.pressLoadSamples(MsgBox::Yes);
    const auto records = samples.world.prompts.records();
    // Answering Yes adds an open-folder record after the question, for the Samples folder with a
    // trailing slash.
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[1].kind, ScriptedPrompts::Kind::OpenFolder);
    QCOMPARE(records[1].text, samples.programFolder + QStringLiteral("/Samples/"));
    samples.form.reset();
}

void SampleFilesTest::sampleListedWithOtherCaseAddedAgain()
{
    SampleWorld samples;
    makeFile(samples.sample(QStringLiteral("Budget.xlsx")));
    samples.start();
    // The listed path differs only in case, so the case-sensitive check does not find the sample
    // and it is added after it.
    const QString otherCase = samples.programFolder + QStringLiteral("/SAMPLES/budget.XLSX");
    samples.form->fileList()->addEntry(otherCase);
    samples.pressLoadSamples(MsgBox::No);
    QCOMPARE(samples.listed(), (QStringList{otherCase, samples.sample(QStringLiteral("Budget.xlsx"))}));
    samples.form.reset();
}

void SampleFilesTest::deletedSampleSkippedSilently()
{
    SampleWorld samples;
    for (const char* name : {"a.xlsx", "b.xls", "c.xlsx"})
        makeFile(samples.sample(QString::fromLatin1(name)));
    samples.start();
    // The snapshot from the first start still names b.xls, so the deleted file tests the skip
    // path.
    QVERIFY(QFile::remove(samples.sample(QStringLiteral("b.xls"))));
    samples.start();
    samples.pressLoadSamples(MsgBox::No);
    QCOMPARE(sorted(samples.listed()),
             (QStringList{samples.sample(QStringLiteral("a.xlsx")), samples.sample(QStringLiteral("c.xlsx"))}));
    // A listed file that no longer exists is skipped without any report.
    QCOMPARE(samples.world.prompts.records().size(), 1); // only the question, no report
    samples.form.reset();
}

void SampleFilesTest::emptySamplesFolderSnapshottedAgain_data()
{
    QTest::addColumn<bool>("folderExists");
    QTest::newRow("empty Samples folder") << true;
    QTest::newRow("no Samples folder") << false;
}

void SampleFilesTest::emptySamplesFolderSnapshottedAgain()
{
    QFETCH(bool, folderExists);
    SampleWorld samples;
    if (folderExists)
        QVERIFY(QDir().mkpath(samples.samples()));
    samples.start();
    QVERIFY(samples.world.prompts.records().isEmpty());
    // The key exists but holds an empty value; the "missing" default coming back empty proves the
    // key was written.
    QVERIFY(samples.world.settings().contains(QStringLiteral("Snapshot")));
    QCOMPARE(samples.world.settings().read(QStringLiteral("Snapshot"), QStringLiteral("missing")), QString());
    samples.pressLoadSamples(MsgBox::No);
    QCOMPARE(samples.listed(), QStringList());
    // Even with nothing to add, the question is still asked.
    QCOMPARE(samples.world.prompts.messages().size(), 1); // still asks

    makeFile(samples.sample(QStringLiteral("Arrived later.xlsx")));
    // An empty snapshot is taken again on the next start, so a file that arrived later becomes the
    // snapshot.
    samples.start();
    QCOMPARE(decipherSnapshot(samples.world.settings().read(QStringLiteral("Snapshot"), QString())),
             samples.sample(QStringLiteral("Arrived later.xlsx")));
    samples.pressLoadSamples(MsgBox::No);
    QCOMPARE(samples.listed(), QStringList{samples.sample(QStringLiteral("Arrived later.xlsx"))});
    samples.form.reset();
}

void SampleFilesTest::laterFilesNeverLoaded()
{
    SampleWorld samples;
    makeFile(samples.sample(QStringLiteral("Shipped.xlsx")));
    samples.start();
    const QString first = samples.world.settings().read(QStringLiteral("Snapshot"), QString());
    makeFile(samples.sample(QStringLiteral("Saved by the user.xlsx")));
    // A non-empty snapshot is never retaken, so files saved later are never loaded as samples.
    samples.start();
    QCOMPARE(samples.world.settings().read(QStringLiteral("Snapshot"), QString()), first);
    samples.pressLoadSamples(MsgBox::No);
    QCOMPARE(samples.listed(), QStringList{samples.sample(QStringLiteral("Shipped.xlsx"))});
    samples.form.reset();
}

void SampleFilesTest::missingSnapshotAddsNothing()
{
    SampleWorld samples;
    FileListView list;
    makeFile(samples.sample(QStringLiteral("Budget.xlsx")));
    samples.world.prompts.answerMessage(MsgBox::No);
    // Calling LoadSampleFiles without any start means no snapshot is stored. It still asks, but
    // adds nothing.
    LoadSampleFiles(list, *samples.context); // never started, so no snapshot is stored
    QCOMPARE(list.count(), 0);
    QCOMPARE(samples.world.prompts.messages().size(), 1);
    QCOMPARE(samples.world.prompts.messages()[0].text, kQuestion);
}

void SampleFilesTest::isInFileListIsCaseSensitive()
{
    FileListView list;
    // An empty text is not found in an empty list.
    QVERIFY(!IsInFileList(list, QString()));
    list.addEntry(QStringLiteral("/srv/a.xlsx"));
    list.addEntry(QStringLiteral("/srv/b.xlsx"));
    QVERIFY(IsInFileList(list, QStringLiteral("/srv/b.xlsx")));
    // Matching is exact: a different case or a shorter extension is not found.
    QVERIFY(!IsInFileList(list, QStringLiteral("/srv/B.xlsx")));
    QVERIFY(!IsInFileList(list, QStringLiteral("/srv/b.xls")));
}

void SampleFilesTest::helpText()
{
    TestContext world;
    Form1 form(world.context());
    form.Form_Load();
    world.prompts.answerMessage(MsgBox::Ok);
    // PushButton5 shows the help message with a single OK button.
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("PushButton5")), Qt::LeftButton);
    const auto messages = world.prompts.messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].text,
             QStringLiteral("This software will change the file properties such as Author, Title, Subject, Keywords, "
                            "etc. in Excel files.\r\rTo see the properties in Excel 2007 and greater, go to Office "
                            "Button > Prepare > Properties.\r\rTo see the properties in Excel 2003 and lower, go to "
                            "File > Properties.\r\rQuestions? Please contact Team Tarnwick at ") +
                 QStringLiteral(QUILLSET_CONTACT_URL));
    QCOMPARE(messages[0].style, MsgBox::OkOnly);
    QCOMPARE(messages[0].title, QStringLiteral("Quillset"));
    QVERIFY(world.prompts.unexpected().isEmpty());
}

// Every shipped sample is a workbook the program can work on: it opens, takes all eight properties
// and is saved into the output folder.
void SampleFilesTest::shippedSamplesTakeNewProperties()
{
    // The shipped samples come from the data folder set at build time, and the set must hold at
    // least one .xlsx and one .xls.
    const QDir shipped(QStringLiteral(QUILLSET_DATA_DIR "/Samples"));
    const QStringList names = shipped.entryList(QDir::Files, QDir::Name);
    QVERIFY(names.filter(QStringLiteral(".xlsx")).size() >= 1);
    // filter with a plain string matches substrings, so ".xls" would also match .xlsx names. The
    // anchored pattern counts only true .xls files.
    QVERIFY(names.filter(QRegularExpression(QStringLiteral("\\.xls$"))).size() >= 1);
    QTemporaryDir output;
    job::EngineApplicationFactory factory;
    for (const QString& name : names) {
        auto application = factory.create();
        // Alerts are turned off so that opening or saving shows no dialog.
        application->displayAlerts = false;
        job::Workbook& workbook = application->workbooks().open(shipped.filePath(name).toStdString());
        for (const char* property :
             {"Title", "Subject", "Author", "Manager", "Company", "Category", "Keywords", "Comments"})
            workbook.builtinDocumentProperties(property).setValue("Changed by the test");
        const QString target = output.filePath(name);
        workbook.saveAs(target.toStdString());
        // Each sample gets its own application, which is quit once the copy is saved.
        application->quit();
        // Read back on their own: the eight values are new, as written.
        const auto saved = engine::openDocument(target.toStdString());
        for (engine::BuiltinProperty property : engine::kBuiltinProperties)
            QCOMPARE(saved->property(property), std::string("Changed by the test"));
        // The source sample keeps its old Title, so the save went only to the copy.
        QVERIFY(engine::openDocument(shipped.filePath(name).toStdString())->property(engine::BuiltinProperty::Title) !=
                "Changed by the test");
    }
}

// The generated main creates a full application, which the windows built here need.
QTEST_MAIN(SampleFilesTest)
#include "tst_samplefiles.moc"
