// Both front ends give the same copies: every workbook of the corpus saved with the same choices once by
// the window's writer and once through the job library, as quillset-cli does, compared byte for byte.
#include "job/Application.h"
#include "job/FileWork.h"
#include "job/RunSaves.h"
#include "job/Target.h"
#include "procedures/ErrorReport.h"
#include "procedures/Excel1.h"
#include "support/CorpusManifest.h"
#include "support/ScriptedPrompts.h"
#include "support/TestContext.h"
#include "support/WorkbookFixtures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>

using namespace quillset;
using namespace quillset::test;
using engine::BuiltinProperty;

namespace {

const QString kCorpus = QStringLiteral(QUILLSET_CORPUS_DIR);

// More answers than the writer has statements, so that every failure report of one workbook is answered.
constexpr int kMostReports = 32;

// The same choices for both front ends, in UTF-8. Several texts, the empty one among them, non-ASCII
// (beyond the Basic Multilingual Plane too), markup characters and control characters; Title from
// the file name; Manager, Company and Comments left as they are.
job::Choices sharedChoices()
{
    job::Choices choices;
    choices[BuiltinProperty::Title] = {job::ChoiceMode::UseFileName, "typed but not chosen"};
    choices[BuiltinProperty::Subject] = {job::ChoiceMode::ChangeTo, "Überblick – März 2026 · 中村 \xF0\x9F\x98\x80"};
    choices[BuiltinProperty::Author] = {job::ChoiceMode::ChangeTo, ""};
    choices[BuiltinProperty::Category] = {job::ChoiceMode::ChangeTo, "Tom & Jerry <tj@example.com> \"q\" 's'"};
    choices[BuiltinProperty::Keywords] = {job::ChoiceMode::ChangeTo, "tab\there\r\nline two\x01\x07\x1b[2J\x7f end"};
    return choices;
}

// The property page showing the same choices.
ChoicesStandIn pageFor(const job::Choices& choices)
{
    ChoicesStandIn page;
    for (BuiltinProperty property : engine::kBuiltinProperties) {
        const job::Choice& choice = choices[property];
        const QString text = QString::fromStdString(choice.text);
        switch (choice.mode) {
        case job::ChoiceMode::DoNotChange: page.choices[property] = {PropertyMode::DoNotChange, text}; break;
        case job::ChoiceMode::ChangeTo: page.choices[property] = {PropertyMode::ChangeTo, text}; break;
        case job::ChoiceMode::UseFileName: page.choices[property] = {PropertyMode::UseFileName, text}; break;
        case job::ChoiceMode::Unset: break; // the page offers no removal
        }
    }
    return page;
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A copy saved in this tick and one saved in the next may differ in the times of the zip entries the
// save adds (a property part the source lacked): they carry the time of the save, in two-second steps.
std::time_t zipTimeTick()
{
    return std::time(nullptr) / 2;
}

std::string native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

class SameCopiesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void sameCopies_data();
    void sameCopies();
    void aDifferentChoiceGivesADifferentCopy();

private:
    struct Outcome {
        std::optional<QByteArray> copy; // the saved copy's bytes, none when no copy is left
        QString failure;                // the (first) failure's description, empty for none
    };
    Outcome saveThroughWriter(const QString& source, const job::Choices& choices);
    Outcome saveThroughJob(const QString& source, const job::Choices& choices);

    std::unique_ptr<TestContext> world;
    std::unique_ptr<QTemporaryDir> writerFolder;
    std::unique_ptr<QTemporaryDir> jobFolder;
};

void SameCopiesTest::init()
{
    world = std::make_unique<TestContext>();
    writerFolder = std::make_unique<QTemporaryDir>();
    jobFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(writerFolder->isValid() && jobFolder->isValid());
}

// The window's writer, as the batch run calls it: the workbook listed in the run first.
SameCopiesTest::Outcome SameCopiesTest::saveThroughWriter(const QString& source, const job::Choices& choices)
{
    const ChoicesStandIn page = pageFor(choices);
    OutputFolderStandIn folder;
    folder.folder = writerFolder->path();
    RunSaves run;
    run.addListed(native(source));
    world->prompts.clear();
    for (int i = 0; i < kMostReports; ++i)
        world->prompts.answerMessage(MsgBox::Ok);

    Excel1::DoItByFile(world->context(), page, folder, run, source);

    Outcome outcome;
    const QList<ScriptedPrompts::Record> reports = world->prompts.messages();
    world->prompts.clear();
    if (!reports.isEmpty()) {
        // The report is the description, then the writer's location and the statement's number.
        const QString text = reports.first().text;
        const QString location =
            QStringLiteral("\r\n") + appLocation("Excel1", "DoItByFile") + QStringLiteral("at line ");
        const qsizetype at = text.indexOf(location);
        outcome.failure = at < 0 ? text : text.left(at);
    }
    const QString copy = writerFolder->filePath(QFileInfo(source).fileName());
    if (QFile::exists(copy))
        outcome.copy = fileBytes(copy);
    return outcome;
}

// The job library, as quillset-cli calls it.
SameCopiesTest::Outcome SameCopiesTest::saveThroughJob(const QString& source, const job::Choices& choices)
{
    job::FileWork work(world->engine);
    RunSaves run;
    run.addListed(native(source));
    const std::string target = job::Target::intoFolder(native(jobFolder->path())).pathFor(native(source));
    Outcome outcome;
    try {
        job::FilePlan plan;
        plan.choices = choices;
        const job::SaveTo saveTo{target, &run};
        job::FileResult result;
        work.apply(native(source), plan, &saveTo, result);
    } catch (const std::exception& failure) {
        outcome.failure = QString::fromUtf8(failure.what());
    }
    if (QFile::exists(QFile::decodeName(target.c_str())))
        outcome.copy = fileBytes(QFile::decodeName(target.c_str()));
    return outcome;
}

void SameCopiesTest::sameCopies_data()
{
    // Every file the manifest lists; which of them the engine is to open is the engine's corpus test's
    // to judge, here only that both front ends agree.
    QTest::addColumn<QString>("name");
    for (const auto& [name, row] : readCorpusManifest(native(kCorpus)))
        QTest::newRow(name.c_str()) << QString::fromStdString(name);
}

void SameCopiesTest::sameCopies()
{
    QFETCH(QString, name);
    const QString source = kCorpus + QLatin1Char('/') + name;
    QVERIFY2(QFile::exists(source), "listed in the manifest but not in the corpus");
    const job::Choices choices = sharedChoices();

    // Only when the tick of the save time moved between the two saves may the copies differ: then both
    // are saved again, into emptied folders.
    for (int attempt = 1;; ++attempt) {
        const std::time_t tick = zipTimeTick();
        const Outcome writer = saveThroughWriter(source, choices);
        const Outcome job = saveThroughJob(source, choices);
        const bool sameTick = zipTimeTick() == tick;

        QCOMPARE(writer.failure, job.failure);
        if (!job.failure.isEmpty()) {
            QVERIFY2(!job.copy && !writer.copy, "a failed workbook left a copy");
            return;
        }
        QVERIFY(writer.copy && job.copy);
        if (*writer.copy == *job.copy) {
            // Not two copies that both ignored the choices: Title holds the file name.
            const std::string copy = native(jobFolder->filePath(name));
            QCOMPARE(job::FileWork(world->engine).read(copy)[0], native(name));
            return;
        }
        QVERIFY2(!sameTick && attempt < 3, "the copies differ, saved in the same tick of the clock");
        qInfo("the save time's tick moved between the two saves: both saved again");
        for (QTemporaryDir* folder : {writerFolder.get(), jobFolder.get()}) {
            for (const QString& file : filesIn(folder->path()))
                QVERIFY(QFile::remove(folder->filePath(file)));
        }
    }
}

// The comparison sees a single property set differently.
void SameCopiesTest::aDifferentChoiceGivesADifferentCopy()
{
    const QString source = kCorpus + QLatin1Char('/') + QLatin1String(kExcelWorkbook);
    job::Choices other = sharedChoices();
    other[BuiltinProperty::Comments] = {job::ChoiceMode::ChangeTo, "only through the job library"};

    const Outcome writer = saveThroughWriter(source, sharedChoices());
    const Outcome job = saveThroughJob(source, other);

    QCOMPARE(writer.failure, QString());
    QCOMPARE(job.failure, QString());
    QVERIFY(writer.copy && job.copy);
    QVERIFY(*writer.copy != *job.copy);
}

// The corpus is checked before Qt Test starts: without it the test exits 77, shown as skipped.
int main(int argc, char** argv)
{
    if (!std::filesystem::exists(native(kCorpus + QStringLiteral("/MANIFEST.tsv")))) {
        std::cerr << "no corpus at " << native(kCorpus) << "\n";
        return 77;
    }
    QApplication application(argc, argv);
    SameCopiesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_samecopies.moc"
