/*
 * Tests the folder-adding procedure's file system helpers: attribute lookup, wildcard matching,
 * listing the files of one folder, the folder prompt, and the recursive subfolder scan
 * GetSubDirectories2016. Each test builds a temporary tree with FolderTree and calls the procedure
 * against the real file system, or through FailingFileSystem or MountedFileSystem, which inject
 * errno failures or a mount loop. Expected orders are worked out separately by reading directories
 * with Qt, so the tests never assume a sorted listing. ScriptedPrompts supplies canned answers and
 * records each prompt, so a test can check that a scan asked nothing or showed exactly one
 * message.
 */
#include "platform/AppError.h"
#include "procedures/AddFolder.h"
#include "support/FolderTree.h"
#include "support/ScriptedPrompts.h"

#include <QTest>
#include <QTimer>

#include <cerrno>

using namespace quillset;
using namespace quillset::test;

// QtTest runs each private slot as a test; a slot named x_data supplies the table of rows that the
// slot x is run once for.
class AddFolderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void attributes_data();
    void attributes();
    void missingPathHasNoAttributes();
    void wildcard_data();
    void wildcard();
    void filesInFolderInReadOrder();
    void filesInFolderMatchWithoutCase();
    void filesInFolderNoneMatch();
    void filesInFolderOfMissingFolderFails();
    void browseGoesThroughPrompts();
    void scanIsBreadthFirstInReadOrder();
    void scanSkipsBadNamesAndLinks();
    void scanOfLinkLoopEnds();
    void scanOfMountLoopEnds();
    void scanWithoutRecursionListsOneLevel();
    void deniedChosenFolderIsRemoved();
    void deniedSubfolderIsRemovedOthersKept();
    void otherListingFailureKeepsFolder();
    void folderVanishingBeforeListingIsReported();
    void folderVanishingAfterListingBegunIsRemoved();
    void scanYieldsToEvents();
    void rootIsExamined();
};

// The values compose across rows: a dot-prefixed name adds 2 (32 becomes 34, 16 becomes 18), and a
// link adds 1024 to the target's folder value (16 becomes 1040, 18 becomes 1042). A link to a file
// carries 1024 alone, without the 32 seen on the plain file.
void AddFolderTest::attributes_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<bool>("existsAsFile");
    QTest::newRow("regular file: archive") << "book.xlsx" << 32 << false << true;
    QTest::newRow("hidden regular file: 34") << ".book.xlsx" << 34 << false << true;
    QTest::newRow("folder: 16") << "folder" << 16 << true << false;
    QTest::newRow("folder with trailing separator") << "folder/" << 16 << true << false;
    QTest::newRow("hidden folder: 18") << ".folder" << 18 << true << false;
    QTest::newRow("link to folder: 1040") << "to-folder" << 1040 << true << false;
    // A trailing separator does not make the lookup resolve the link: the value stays 1040 rather
    // than the folder's 16.
    QTest::newRow("link to folder with trailing separator is the link") << "to-folder/" << 1040 << true << false;
    QTest::newRow("hidden link to folder: 1042") << ".to-folder" << 1042 << true << false;
    QTest::newRow("link to file: 1024, opens as the file") << "to-book.xlsx" << 1024 << false << true;
    // A dangling link still has attributes of its own, so it is not missing, but FileExistsOnDisk
    // is false because nothing lies behind it.
    QTest::newRow("dangling link: present, not a file") << "dangling" << 1024 << false << false;
    QTest::newRow("non-ASCII name") << QStringLiteral("Übersicht €.xlsx") << 32 << false << true;
}

void AddFolderTest::attributes()
{
    QFETCH(QString, relative);
    QFETCH(int, value);
    QFETCH(bool, directory);
    QFETCH(bool, existsAsFile);
    FolderTree tree;
    tree.file(QStringLiteral("book.xlsx"));
    tree.file(QStringLiteral(".book.xlsx"));
    tree.file(QStringLiteral("Übersicht €.xlsx"));
    tree.folder(QStringLiteral("folder"));
    tree.folder(QStringLiteral(".folder"));
    // link takes the target first and the new link's name second; its result is checked because
    // several rows rely on each link being present.
    QVERIFY(tree.link(QStringLiteral("folder"), QStringLiteral("to-folder")));
    QVERIFY(tree.link(QStringLiteral("folder"), QStringLiteral(".to-folder")));
    QVERIFY(tree.link(QStringLiteral("book.xlsx"), QStringLiteral("to-book.xlsx")));
    QVERIFY(tree.link(QStringLiteral("nowhere"), QStringLiteral("dangling")));

    const QString path = tree.path(relative);
    QCOMPARE(FileAttributes(path), value);
    QCOMPARE(IsDirectory(path), directory);
    QCOMPARE(FileExistsOnDisk(path), existsAsFile);
    // Every row names something that exists on disk, the dangling link included, so PathIsMissing
    // is false throughout.
    QCOMPARE(PathIsMissing(path), false);
}

void AddFolderTest::missingPathHasNoAttributes()
{
    FolderTree tree;
    const QString missing = tree.path(QStringLiteral("none.xlsx"));
    QVERIFY(PathIsMissing(missing));
    // An empty path counts as missing rather than raising an error.
    QVERIFY(PathIsMissing(QString()));
    QVERIFY(!IsDirectory(missing));
    QVERIFY(!FileExistsOnDisk(missing));
    // The tree root exists but is a folder, and FileExistsOnDisk only accepts regular files.
    QVERIFY(!FileExistsOnDisk(tree.root()));
    // FileAttributes does not return a value for a missing path; it throws AppError with number
    // 53.
    try {
        FileAttributes(missing);
        QFAIL("no failure");
    } catch (const AppError& error) {
        QCOMPARE(error.number(), 53);
    }
    QCOMPARE(FileAttributes(QStringLiteral("/")), 16); // the root is not hidden
}

// Rows cover the pattern rules the code relies on: * spans any run, ? is exactly one character,
// case is ignored for non-ASCII letters too, and brackets are literal. "*.*" matches a name with
// no dot, while "*.xl*" needs a real dot before xl.
void AddFolderTest::wildcard_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    QTest::newRow("xl* matches xlsx") << "a.xlsx"
                                      << "*.xl*" << true;
    QTest::newRow("xl* matches xls in capitals") << "B.XLS"
                                                 << "*.xl*" << true;
    QTest::newRow("xl* matches a name with two dots") << "a.b.xlsm"
                                                      << "*.xl*" << true;
    QTest::newRow("xl* does not match txt") << "notes.txt"
                                            << "*.xl*" << false;
    QTest::newRow("xl* does not match a name without a dot") << "xlsx"
                                                             << "*.xl*" << false;
    QTest::newRow("star-dot-star matches a name without a dot") << "README"
                                                                << "*.*" << true;
    QTest::newRow("star matches everything") << "x"
                                             << "*" << true;
    QTest::newRow("question mark is one character") << "a.xls"
                                                    << "*.xl?" << true;
    QTest::newRow("question mark is not zero characters") << "a.xl"
                                                          << "*.xl?" << false;
    // A dot typed after the star is literal, so "*..xlsx" needs two dots in a row in the name.
    QTest::newRow("leading dot typed: two dots in a row") << "a.xlsx"
                                                          << "*..xlsx" << false;
    QTest::newRow("leading dot typed matches a doubled dot") << "a..xlsx"
                                                             << "*..xlsx" << true;
    QTest::newRow("brackets are ordinary") << "a[1].csv"
                                           << "*[1].csv" << true;
    QTest::newRow("non-ASCII without case") << QStringLiteral("Ü.ÄBC") << QStringLiteral("*.äbc") << true;
}

void AddFolderTest::wildcard()
{
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    QCOMPARE(MatchesWildcard(name, pattern), matches);
}

// GetFilesInFolder must keep the directory's read order rather than sorting it, and must list
// hidden files, links to files and non-ASCII names while leaving out folders even when their names
// match.
void AddFolderTest::filesInFolderInReadOrder()
{
    FolderTree tree;
    for (int i = 0; i < 120; ++i) // beyond the design's first array size
        tree.file(QStringLiteral("f%1.xlsx").arg(i, 3, 10, QLatin1Char('0')));
    tree.file(QStringLiteral(".hidden.xlsx"));
    tree.file(QStringLiteral("ñandú.xls"));
    tree.folder(QStringLiteral("folder.xlsx")); // a folder is not a file
    QVERIFY(tree.link(QStringLiteral("f000.xlsx"), QStringLiteral("link.xlsx")));
    QVERIFY(tree.link(QStringLiteral("nowhere.xlsx"), QStringLiteral("dangling.xlsx")));

    // The expectation comes from Qt's own file listing minus the dangling link, which has no file
    // behind it: 120 numbered files, the hidden one, the non-ASCII one and the link give 123.
    QStringList expected = FolderTree::readOrder(tree.root(), QDir::Files);
    expected.removeAll(QStringLiteral("dangling.xlsx"));
    QCOMPARE(expected.size(), 123);
    QCOMPARE(GetFilesInFolder(tree.root(), QStringLiteral("*.xl*")), expected);
    // A trailing separator on the folder gives the same list, and "*.*" selects the same names
    // because every name here has a dot.
    QCOMPARE(GetFilesInFolder(tree.root() + QLatin1Char('/'), QStringLiteral("*.*")), expected);
}

void AddFolderTest::filesInFolderMatchWithoutCase()
{
    FolderTree tree;
    tree.file(QStringLiteral("UPPER.XLSX"));
    tree.file(QStringLiteral("lower.xlsx"));
    tree.file(QStringLiteral("notes.txt"));
    tree.file(QStringLiteral("README"));
    // Case is ignored in both directions, so the mixed-case pattern finds both names; the result
    // is sorted because only membership is checked here.
    QStringList found = GetFilesInFolder(tree.root(), QStringLiteral("*.XlS*"));
    found.sort();
    QCOMPARE(found, (QStringList{QStringLiteral("UPPER.XLSX"), QStringLiteral("lower.xlsx")}));
    // "*.*" counts all four files, README included even though it has no dot.
    QCOMPARE(GetFilesInFolder(tree.root(), QStringLiteral("*.*")).size(), 4);
    QCOMPARE(GetFilesInFolder(tree.root(), QStringLiteral("*.txt")), QStringList{QStringLiteral("notes.txt")});
}

void AddFolderTest::filesInFolderNoneMatch()
{
    FolderTree tree;
    tree.file(QStringLiteral("notes.txt"));
    QVERIFY(GetFilesInFolder(tree.root(), QStringLiteral("*.xl*")).isEmpty());
    tree.folder(QStringLiteral("empty"));
    QVERIFY(GetFilesInFolder(tree.path(QStringLiteral("empty")), QStringLiteral("*.*")).isEmpty());
}

void AddFolderTest::filesInFolderOfMissingFolderFails()
{
    FolderTree tree;
    try {
        // A folder that does not exist raises AppError number 76.
        GetFilesInFolder(tree.path(QStringLiteral("gone")), QStringLiteral("*.*"));
        QFAIL("no failure");
    } catch (const AppError& error) {
        QCOMPARE(error.number(), 76);
    }
    FailingFileSystem denied;
    // The failure is keyed by the path with a trailing separator, the form the listing reads even
    // though the call below passes the root without one.
    denied.readFailures[tree.root() + QLatin1Char('/')] = EACCES;
    try {
        GetFilesInFolder(tree.root(), QStringLiteral("*.*"), denied);
        QFAIL("no failure");
    } catch (const AppError& error) {
        // A denied listing raises number 70, which tells it apart from the missing-folder case
        // above.
        QCOMPARE(error.number(), 70);
    }
}

// BrowseForFolder shows one folder prompt with the given text and default and returns its answer
// unchanged; a cancelled prompt's empty answer comes back as an empty string.
void AddFolderTest::browseGoesThroughPrompts()
{
    ScriptedPrompts prompts;
    prompts.answerFolder(QStringLiteral("/chosen"));
    QCOMPARE(BrowseForFolder(prompts, nullptr, QStringLiteral("Please select folder:"), QStringLiteral("/last")),
             QStringLiteral("/chosen"));
    QCOMPARE(prompts.records().size(), 1);
    QCOMPARE(prompts.records()[0].text, QStringLiteral("Please select folder:"));
    QCOMPARE(prompts.records()[0].defaultText, QStringLiteral("/last"));
    prompts.answerFolder(QString()); // cancelled
    QCOMPARE(BrowseForFolder(prompts, nullptr, QStringLiteral("t"), QString()), QString());
}

namespace {

// The folders the scan must give for a tree, level by level, read with Qt rather than the program.
QStringList breadthFirst(const QString& top, const QSet<QString>& skippedNames)
{
    // Each level's children are appended in the order Qt reads each parent, with a trailing '/',
    // and become the next level to read. NoSymLinks leaves links out, and a skipped name drops its
    // whole subtree. For top holding a and b, with a holding a1: top, top/a/, top/b/, top/a/a1/.
    QStringList result{top};
    QStringList level{top};
    while (!level.isEmpty()) {
        QStringList next;
        for (const QString& folder : level)
            for (const QString& name : FolderTree::readOrder(folder, QDir::Dirs | QDir::NoSymLinks))
                if (!skippedNames.contains(name))
                    next << folder + name + QLatin1Char('/');
        result << next;
        level = next;
    }
    return result;
}

QStringList scan(const QString& folder, Prompts& prompts, FileSystem& fileSystem = FileSystem::system())
{
    // The scan extends the seeded list in place with recursion on; it can also remove entries, so
    // the returned list may be shorter than the seed.
    QStringList folders{folder};
    GetSubDirectories2016(prompts, folders, true, fileSystem);
    return folders;
}

} // namespace

void AddFolderTest::scanIsBreadthFirstInReadOrder()
{
    FolderTree tree;
    // These paths give 16 folders: the top, 5 on the first level (a, b, c, ç, .hidden), 6 on the
    // second, 3 on the third and a211 on the fourth.
    for (const char* relative : {"b/b1/b11", "b/b2", "a/a1", "a/a2/a21/a211", "c", "ç/ü", ".hidden/h1", "a/a1/x"})
        tree.folder(QString::fromUtf8(relative));
    ScriptedPrompts prompts;
    const QString top = tree.root() + QLatin1Char('/');
    const QStringList folders = scan(top, prompts);

    QCOMPARE(folders, breadthFirst(top, {}));
    QCOMPARE(folders.size(), 16);
    // Levels follow each other; within one, the parents' order groups the children.
    auto depth = [](const QString& path) { return path.count(QLatin1Char('/')); };
    // Depth is counted by separators, so it never falling along the list shows that no deeper
    // folder comes before a shallower one.
    for (qsizetype i = 1; i < folders.size(); ++i)
        QVERIFY(depth(folders[i - 1]) <= depth(folders[i]));
    QVERIFY(folders.contains(top + QStringLiteral(".hidden/h1/"))); // a hidden folder is entered
    QVERIFY(folders.contains(top + QStringLiteral("ç/ü/")));
    // A scan that meets no failure shows no prompt at all.
    QVERIFY(prompts.records().isEmpty());
}

void AddFolderTest::scanSkipsBadNamesAndLinks()
{
    FolderTree tree;
    tree.folder(QStringLiteral("good/below"));
    tree.folder(QStringLiteral("what?/below"));
    tree.folder(QStringLiteral("tab\there/below"));
    tree.folder(QStringLiteral("bell\u0085/below"));
    tree.folder(QStringLiteral("€uro/below"));
    QVERIFY(tree.link(QStringLiteral("good"), QStringLiteral("link-to-good")));
    ScriptedPrompts prompts;
    const QString top = tree.root() + QLatin1Char('/');
    const QStringList folders = scan(top, prompts);

    QCOMPARE(folders,
             breadthFirst(top, {QStringLiteral("what?"), QStringLiteral("tab\there"), QStringLiteral("bell\u0085")}));
    QCOMPARE(folders.size(), 5);
    QVERIFY(!folders.contains(top + QStringLiteral("link-to-good/")));
    QVERIFY(folders.contains(top + QStringLiteral("€uro/below/")));
}

void AddFolderTest::scanOfLinkLoopEnds()
{
    FolderTree tree;
    tree.folder(QStringLiteral("a/b"));
    QVERIFY(tree.link(QStringLiteral(".."), QStringLiteral("a/b/up")));
    QVERIFY(tree.link(tree.root(), QStringLiteral("a/top")));
    QVERIFY(tree.link(QStringLiteral("."), QStringLiteral("self")));
    ScriptedPrompts prompts;
    const QString top = tree.root() + QLatin1Char('/');
    QCOMPARE(scan(top, prompts), (QStringList{top, top + QStringLiteral("a/"), top + QStringLiteral("a/b/")}));

    // A link given as the folder itself is followed; the links met below it are still not entered.
    const QString linkTop = tree.path(QStringLiteral("a/top/"));
    QCOMPARE(scan(linkTop, prompts),
             (QStringList{linkTop, linkTop + QStringLiteral("a/"), linkTop + QStringLiteral("a/b/")}));
}

// A folder mounted again below itself is the same folder: the scan does not list it twice.
void AddFolderTest::scanOfMountLoopEnds()
{
    // MountedFileSystem makes a/mnt appear as the root itself. The expectation is only the first
    // level, because a's one child, mnt, is the top again and is dropped, and b is empty.
    FolderTree tree;
    tree.folder(QStringLiteral("a/mnt"));
    tree.folder(QStringLiteral("b"));
    MountedFileSystem fileSystem(tree.path(QStringLiteral("a/mnt")), tree.root());
    ScriptedPrompts prompts;
    const QString top = tree.root() + QLatin1Char('/');
    QStringList expected{top};
    for (const QString& name : FolderTree::readOrder(top, QDir::Dirs))
        expected << top + name + QLatin1Char('/');
    QCOMPARE(scan(top, prompts, fileSystem), expected);
    QVERIFY(prompts.records().isEmpty());
}

// With recursion off only the top's direct children are added, so a/deeper is never reached.
void AddFolderTest::scanWithoutRecursionListsOneLevel()
{
    FolderTree tree;
    tree.folder(QStringLiteral("a/deeper"));
    tree.folder(QStringLiteral("b"));
    ScriptedPrompts prompts;
    const QString top = tree.root() + QLatin1Char('/');
    QStringList folders{top};
    GetSubDirectories2016(prompts, folders, false);
    QStringList expected{top};
    for (const QString& name : FolderTree::readOrder(top, QDir::Dirs))
        expected << top + name + QLatin1Char('/');
    QCOMPARE(folders, expected);
}

// When the chosen folder itself cannot be listed (EACCES, and EPERM below), it is removed and the
// result is empty, with no message shown.
void AddFolderTest::deniedChosenFolderIsRemoved()
{
    FolderTree tree;
    tree.folder(QStringLiteral("sub"));
    const QString top = tree.root() + QLatin1Char('/');
    FailingFileSystem fileSystem;
    fileSystem.readFailures[top] = EACCES;
    ScriptedPrompts prompts;
    QVERIFY(scan(top, prompts, fileSystem).isEmpty());
    QVERIFY(prompts.records().isEmpty());

    fileSystem.readFailures[top] = EPERM;
    QVERIFY(scan(top, prompts, fileSystem).isEmpty());
}

// The denied folder is removed, and its child is never seen; what is left is top, open and
// open/inner: 3.
void AddFolderTest::deniedSubfolderIsRemovedOthersKept()
{
    FolderTree tree;
    tree.folder(QStringLiteral("open/inner"));
    tree.folder(QStringLiteral("closed/hidden-away"));
    const QString top = tree.root() + QLatin1Char('/');
    FailingFileSystem fileSystem;
    fileSystem.readFailures[top + QStringLiteral("closed/")] = EACCES;
    ScriptedPrompts prompts;
    const QStringList folders = scan(top, prompts, fileSystem);
    QVERIFY(folders.contains(top + QStringLiteral("open/inner/")));
    QVERIFY(!folders.contains(top + QStringLiteral("closed/")));
    QVERIFY(!folders.contains(top + QStringLiteral("closed/hidden-away/")));
    QCOMPARE(folders.size(), 3);
    QVERIFY(prompts.records().isEmpty());
}

// An I/O error other than a denial keeps the folder in the list, but its children are not read, so
// flaky/inner is absent.
void AddFolderTest::otherListingFailureKeepsFolder()
{
    FolderTree tree;
    tree.folder(QStringLiteral("flaky/inner"));
    const QString top = tree.root() + QLatin1Char('/');
    FailingFileSystem fileSystem;
    fileSystem.readFailures[top + QStringLiteral("flaky/")] = EIO;
    ScriptedPrompts prompts;
    QCOMPARE(scan(top, prompts, fileSystem), (QStringList{top, top + QStringLiteral("flaky/")}));
    QVERIFY(prompts.records().isEmpty());
}

// Unlike the denied cases, a chosen folder that disappears is reported: one message box, answered
// Ok, is shown, and only the seed remains. The failure is keyed by the root path without a
// separator. The message text and title are compared whole.
void AddFolderTest::folderVanishingBeforeListingIsReported()
{
    FolderTree tree;
    tree.folder(QStringLiteral("sub"));
    const QString top = tree.root() + QLatin1Char('/');
    FailingFileSystem fileSystem;
    // Seen when the scan starts and found a folder, gone when its turn to be examined comes.
    fileSystem.statusFailures[tree.root()] = ENOENT;
    fileSystem.failAfter = 2;
    ScriptedPrompts prompts;
    prompts.answerMessage(MsgBox::Ok);
    QCOMPARE(scan(top, prompts, fileSystem), QStringList{top});
    QCOMPARE(prompts.messages().size(), 1);
    QCOMPARE(prompts.messages()[0].text,
             QStringLiteral("Path not found\r\nin Brenfold2021/08/31.AddFolder.GetSubDirectories2016 at line 104\r\r"
                            "Please email screenshot of this message to " QUILLSET_SUPPORT_EMAIL));
    QCOMPARE(prompts.messages()[0].title, QStringLiteral("Application Error"));
}

// A subfolder that disappears before its own turn is dropped silently, with no message, unlike the
// chosen folder in the test above.
void AddFolderTest::folderVanishingAfterListingBegunIsRemoved()
{
    FolderTree tree;
    tree.folder(QStringLiteral("first"));
    tree.folder(QStringLiteral("second/inner"));
    const QString top = tree.root() + QLatin1Char('/');
    FailingFileSystem fileSystem;
    fileSystem.statusFailures[top + QStringLiteral("second")] = ENOENT;
    fileSystem.failAfter = 2; // found while the top is listed, gone when its own turn comes
    ScriptedPrompts prompts;
    const QStringList folders = scan(top, prompts, fileSystem);
    QVERIFY(folders.contains(top + QStringLiteral("first/")));
    QVERIFY(!folders.contains(top + QStringLiteral("second/")));
    QVERIFY(prompts.records().isEmpty());
}

// 20 folders, each with one child, plus the top give 41 entries.
void AddFolderTest::scanYieldsToEvents()
{
    FolderTree tree;
    for (int i = 0; i < 20; ++i)
        tree.folder(QStringLiteral("f%1/g").arg(i));
    const QString top = tree.root() + QLatin1Char('/');
    QStringList folders{top};
    qsizetype seenDuringScan = -1;
    // A zero-delay timer can only fire while events are processed, so seenDuringScan leaves -1
    // only if the scan processes events. Reading 1 means new folders are merged into the list only
    // at the end.
    QTimer::singleShot(0, this, [&] { seenDuringScan = folders.size(); });
    ScriptedPrompts prompts;
    GetSubDirectories2016(prompts, folders, true);
    QCOMPARE(seenDuringScan, 1); // the timer ran inside the scan, before anything was merged
    QCOMPARE(folders.size(), 41);
}

void AddFolderTest::rootIsExamined()
{
    // The root of the file system itself: only its first level, to stay quick.
    ScriptedPrompts prompts;
    // The root is given as "//", and its children keep that prefix, as in "//tmp/". The check
    // accepts either of two common top-level folders because the contents depend on the host
    // machine.
    QStringList folders{QStringLiteral("//")};
    GetSubDirectories2016(prompts, folders, false);
    QVERIFY(folders.size() > 1);
    QCOMPARE(folders[0], QStringLiteral("//"));
    QVERIFY(folders.contains(QStringLiteral("//tmp/")) || folders.contains(QStringLiteral("//usr/")));
}

// QTEST_MAIN creates the application object and runs every slot. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(AddFolderTest)
#include "tst_addfolder.moc"
