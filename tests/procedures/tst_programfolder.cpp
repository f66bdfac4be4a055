/*
 * Tests three start-up steps: choosing the program folder, parsing the command line, and feeding
 * parsed paths into the file list. programFolderFor picks the executable's own folder when any
 * resource sits beside it, and otherwise the shared data folder. parseProgramArguments turns
 * arguments into an action, absolute paths and an error text, resolving relative paths against a
 * given start folder. Form1::addCommandLinePaths takes those paths in order, expanding folders. Qt
 * Test calls cleanup after each test function to check that no window is left behind.
 */
#include "procedures/Main.h"
#include "procedures/ProgramFolder.h"
#include "support/FolderTree.h"
#include "support/TestContext.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"

#include <QTest>

using namespace quillset;
using namespace quillset::test;

using Action = ProgramArguments::Action;

namespace {

// Builds a QStringList from UTF-8 literals so the table rows stay short.
QStringList names(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

} // namespace

class ProgramFolderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { verifyNoWindowsLeft(); }

    void programFolder_data();
    void programFolder();
    void arguments_data();
    void arguments();
    void commandLinePathsAddedAsADropAddsThem();
};

void ProgramFolderTest::programFolder_data()
{
    // Any single resource beside the program is enough to choose the program's folder. For the
    // skin, only x/o.cjs counts, not another file in x.
    QTest::addColumn<QStringList>("besideProgram"); // made in bin/; everything is also in share/quillset
    QTest::addColumn<bool>("expectBeside");
    QTest::newRow("installed: nothing beside the program") << QStringList() << false;
    QTest::newRow("build tree: all four beside")
        << names({"HAND-M.CUR", "drag.ico", "x/o.cjs", "Samples/a.xlsx"}) << true;
    QTest::newRow("only the hand cursor") << names({"HAND-M.CUR"}) << true;
    QTest::newRow("only the drag cursor") << names({"drag.ico"}) << true;
    QTest::newRow("only the skin") << names({"x/o.cjs"}) << true;
    QTest::newRow("only the samples") << names({"Samples/a.xlsx"}) << true;
    QTest::newRow("an empty x folder is not the skin") << names({"x/other"}) << false;
    QTest::newRow("other files do not count") << names({"quillset-cli", "README"}) << false;
}

void ProgramFolderTest::programFolder()
{
    QFETCH(QStringList, besideProgram);
    QFETCH(bool, expectBeside);
    FolderTree tree;
    // The shared folder always holds the full set, so only what lies beside the program decides
    // the result.
    tree.file(QStringLiteral("usr/bin/quillset"));
    for (const QString& item : names({"HAND-M.CUR", "drag.ico", "x/o.cjs", "Samples/a.xlsx"}))
        tree.file(QStringLiteral("usr/share/quillset/") + item);
    for (const QString& item : std::as_const(besideProgram))
        tree.file(QStringLiteral("usr/bin/") + item);
    // The function is given the bin folder, where the executable lives.
    const QString folder = programFolderFor(tree.path(QStringLiteral("usr/bin")));
    QCOMPARE(folder,
             expectBeside ? tree.path(QStringLiteral("usr/bin")) : tree.path(QStringLiteral("usr/share/quillset")));
}

void ProgramFolderTest::arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QStringList>("paths"); // relative to /start
    QTest::newRow("none") << QStringList() << Action::Run << QStringList();
    // Paths keep their order, relative ones are resolved against /start, and a trailing slash is
    // dropped.
    QTest::newRow("files and a folder in order") << names({"/data/b.xls", "a.xlsx", "reports/"}) << Action::Run
                                                 << names({"/data/b.xls", "/start/a.xlsx", "/start/reports"});
    QTest::newRow("dots are resolved") << names({"../up.xlsx", "./here.xlsx"}) << Action::Run
                                       << names({"/up.xlsx", "/start/here.xlsx"});
    // Help outranks version and an unknown option, yet the paths are still collected and the
    // unknown option still fills the error.
    QTest::newRow("help wins over everything")
        << names({"a.xlsx", "--bogus", "--version", "--help"}) << Action::Help << names({"/start/a.xlsx"});
    QTest::newRow("version") << names({"--version", "a.xlsx"}) << Action::Version << names({"/start/a.xlsx"});
    QTest::newRow("unknown option") << names({"a.xlsx", "--bogus"}) << Action::UsageError << names({"/start/a.xlsx"});
    // After "--" even option-like arguments are paths, and a lone "-" is always a file name.
    QTest::newRow("after -- every argument is a path")
        << names({"--", "--help", "-x.xlsx"}) << Action::Run << names({"/start/--help", "/start/-x.xlsx"});
    QTest::newRow("a lone dash is a file name") << names({"-"}) << Action::Run << names({"/start/-"});
    QTest::newRow("properties of one file")
        << names({"--properties", "a.xlsx"}) << Action::Properties << names({"/start/a.xlsx"});
    // --properties may come before or after its file, but it needs exactly one file; none or two
    // give a usage error.
    QTest::newRow("properties before or after the file")
        << names({"../a.xlsx", "--properties"}) << Action::Properties << names({"/a.xlsx"});
    QTest::newRow("properties of no file") << names({"--properties"}) << Action::UsageError << QStringList();
    QTest::newRow("properties of two files") << names({"--properties", "a.xlsx", "b.xlsx"}) << Action::UsageError
                                             << names({"/start/a.xlsx", "/start/b.xlsx"});
}

void ProgramFolderTest::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(QStringList, paths);
    const ProgramArguments parsed = parseProgramArguments(arguments, QStringLiteral("/start"));
    QCOMPARE(parsed.action, action);
    QCOMPARE(parsed.paths, paths);
    // The unknown option is named, but help and the version are answered even so.
    QString error;
    // The unknown option's error takes precedence over the --properties error. Rows with neither
    // expect an empty error.
    if (arguments.contains(QStringLiteral("--bogus")))
        error = QStringLiteral("unknown option --bogus");
    else if (action == Action::UsageError)
        error = QStringLiteral("--properties takes one FILE");
    QCOMPARE(parsed.error, error);
}

void ProgramFolderTest::commandLinePathsAddedAsADropAddsThem()
{
    FolderTree tree;
    tree.file(QStringLiteral("one.xlsx"));
    tree.file(QStringLiteral("two.xls"));
    tree.file(QStringLiteral("folder/c.xlsx"));
    tree.file(QStringLiteral("folder/~$c.xlsx")); // a lock file: the folder scan leaves it out
    tree.file(QStringLiteral("folder/deeper/d.xlsm"));
    TestContext world;
    Form1 form(world.context());
    // Relative arguments resolve inside the tree because its root is the start folder.
    const ProgramArguments parsed = parseProgramArguments(
        {QStringLiteral("two.xls"), QStringLiteral("folder"), QStringLiteral("one.xlsx")}, tree.root());
    form.addCommandLinePaths(parsed.paths);
    // Each folder expands in place, recursively, between the files around it; the lock file is
    // left out.
    QCOMPARE(form.fileList()->entries(),
             (QStringList{tree.path(QStringLiteral("two.xls")), tree.path(QStringLiteral("folder/c.xlsx")),
                          tree.path(QStringLiteral("folder/deeper/d.xlsm")), tree.path(QStringLiteral("one.xlsx"))}));
    // Adding the paths asks the user nothing.
    QVERIFY(world.prompts.records().isEmpty());
}

QTEST_MAIN(ProgramFolderTest)
#include "tst_programfolder.moc"
