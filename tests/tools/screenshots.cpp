// Takes pictures of the program's windows for the README, each without and with the skin:
//   xvfb-run -a -s "-screen 0 1024x768x24" quillset_screenshots DATA_DIR OUT_DIR
// The windows are the real ones, loaded in a throwaway program folder and settings store under
// a fixed temporary folder, so the paths in the pictures stay the same from run to run.
#include "Application.h"
#include "ScriptedPrompts.h"
#include "SettingsStore.h"
#include "TestContext.h"
#include "frame/AppContext.h"
#include "frame/Form1.h"
#include "frame/Main.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace quillset;
using namespace quillset::test;

namespace {

bool copyTree(const QString& from, const QString& to)
{
    QDir source(from);
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo& entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() ? !copyTree(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

// A world like the tests' one, at a fixed place: program folder, settings file, desktop.
struct DemoWorld {
    explicit DemoWorld(const QString& root)
        : root(root), settings(SettingsStore::inFile(root + QStringLiteral("/settings.ini")))
    {
        environment.desktop = root + QStringLiteral("/Desktop");
        QDir().mkpath(environment.desktop);
        QDir().mkpath(programFolder());
        context = std::make_unique<AppContext>(AppContext{prompts, *settings, environment, engine, programFolder()});
    }
    ~DemoWorld() { QDir(root).removeRecursively(); }
    QString programFolder() const { return root + QStringLiteral("/Quillset"); }

    QString root;
    ScriptedPrompts prompts;
    FakeEnvironment environment;
    engine::EngineApplicationFactory engine;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AppContext> context;
};

// A program folder holding the data files; the skin file only when asked for.
bool prepareProgramFolder(const DemoWorld& world, const QString& dataDir, bool withSkin)
{
    const QString folder = world.programFolder();
    for (const char* name : {"HAND-M.CUR", "drag.ico"})
        if (!QFile::copy(dataDir + QLatin1Char('/') + QLatin1String(name), folder + QLatin1Char('/') + QLatin1String(name)))
            return false;
    if (!copyTree(dataDir + QStringLiteral("/Samples"), folder + QStringLiteral("/Samples")))
        return false;
    return !withSkin || copyTree(dataDir + QStringLiteral("/x"), folder + QStringLiteral("/x"));
}

bool save(QWidget& window, const QString& path)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    QTest::qWait(200);
    const bool saved = window.grab().save(path);
    std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

bool shootForm1(const QString& dataDir, const QString& outDir, bool withSkin)
{
    const QString root = QDir::tempPath() + QStringLiteral("/quillset-demo");
    QDir(root).removeRecursively();
    DemoWorld world(root);
    if (!prepareProgramFolder(world, dataDir, withSkin))
        return false;
    Form1 form(*world.context);
    form.Form_Load();
    if (!world.prompts.records().isEmpty())
        return false; // start-up reported something: not a picture of the normal window
    // The samples in the list, as a new user sees them after the first press.
    world.prompts.answerMessage(MsgBox::No);
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("PushButton9")), Qt::LeftButton);
    const bool saved =
        save(form, outDir + (withSkin ? QStringLiteral("/form1-skin.png") : QStringLiteral("/form1.png")));
    form.hide();
    return saved;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR OUT_DIR\n", argv[0]);
        return 2;
    }
    const QString dataDir = QString::fromLocal8Bit(argv[1]);
    const QString outDir = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(outDir);
    bool ok = true;
    for (bool withSkin : {false, true}) {
        resetProgramEndingForTests();
        ok = shootForm1(dataDir, outDir, withSkin) && ok;
    }
    return ok ? 0 : 1;
}
