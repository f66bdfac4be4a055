/*
 * Drives Form1's add procedures through its buttons and through drops on its file list, with a
 * real folder tree on disk and scripted answers for every prompt. Each test builds a FolderTree, a
 * TestContext whose prompts hand out queued answers in call order, and a Form1 on that context. It
 * then clicks PushButton1 (the file dialog) or PushButton4 (an extension box, a folder picker and
 * a level-by-level scan), or drops mime data on the list. Results are read back from the list
 * entries, the recorded prompts and messages, the stored settings and the mouse pointer. A
 * FailingFileSystem set on the list makes chosen folder reads fail with errno values and records
 * each read and each look.
 */
#include "procedures/AddFolder.h"
#include "procedures/Main.h"
#include "support/FolderTree.h"
#include "support/ListDriving.h"
#include "support/PaintWatch.h"
#include "support/ScriptedPrompts.h"
#include "support/TestContext.h"

#include <QTimer>

#include <cerrno>

using namespace quillset;
using namespace quillset::test;

namespace {

// This is the tail of the message shown for a chosen path that is not added; tests put the path in
// front of it. The two CRs leave a blank line.
const QString kRefusal = QStringLiteral("\r\rwas not added because it has bad characters in the filename.");

// A tree with every kind of name the adding procedures must tell apart.
void makeMixedTree(FolderTree& tree)
{
    // a.xlsx and B.XLSM differ in case, so extension matching must ignore case.
    tree.file(QStringLiteral("a.xlsx"));
    tree.file(QStringLiteral("B.XLSM"));
    // notes.txt and README match neither xl* nor any other office pattern; README has no dot at
    // all.
    tree.file(QStringLiteral("notes.txt"));
    tree.file(QStringLiteral("README"));
    tree.file(QStringLiteral("~$a.xlsx"));     // an office lock file
    tree.file(QStringLiteral(".hidden.xlsx")); // hidden regular file: 34
    // A non-ASCII name with a space, which must be found as it is.
    tree.file(QStringLiteral("ñandú €.xls"));
    tree.link(QStringLiteral("a.xlsx"), QStringLiteral("link.xlsx")); // 1024: not 34, so admitted
    // sub1 and sub1/deep add two more levels below the top, so the level-by-level order can be
    // checked.
    tree.file(QStringLiteral("sub1/c.xlsx"));
    tree.file(QStringLiteral("sub1/deep/d.xlsx"));
    // A tilde name below the top level must also be skipped by a scan.
    tree.file(QStringLiteral("sub1/deep/~d.xlsx"));
    tree.file(QStringLiteral("sub2/e.xls"));
    // e.csv is left out by xl* but expected when a folder is dropped.
    tree.file(QStringLiteral("sub2/e.csv"));
    tree.file(QStringLiteral(".hid/f.xlsx")); // a hidden folder is entered
    // Folders whose names contain ? or a tab are never entered by the scan. folderOrder skips them
    // too, so g.xlsx and h.xlsx are never expected.
    tree.file(QStringLiteral("what?/g.xlsx"));
    tree.file(QStringLiteral("tab\there/h.xlsx"));
    // An empty folder adds a level with no files in it.
    tree.folder(QStringLiteral("empty"));
    // loop points at the tree itself and to-sub1 at a real folder. Entering either would loop
    // forever or list sub1's files twice.
    tree.link(QStringLiteral("."), QStringLiteral("loop"));
    tree.link(QStringLiteral("sub1"), QStringLiteral("to-sub1"));
}

// The folders of a scan, level by level in the file system's order, read with Qt.
QStringList folderOrder(const QString& top)
{
    // Starts with top alone. Each pass lists the subfolders of the whole current level, so every
    // level-1 folder comes before any level-2 one. In the mixed tree, sub1/deep/ comes after all
    // of .hid/, empty/, sub1/ and sub2/.
    QStringList result{top};
    QStringList level{top};
    // The loop ends at the first level that has no subfolders.
    while (!level.isEmpty()) {
        QStringList next;
        // QDir::NoSymLinks leaves out loop and to-sub1. Folder paths keep a trailing '/' so that
        // names can be appended directly, which is why callers pass top already ending in '/'.
        for (const QString& folder : level)
            for (const QString& name : FolderTree::readOrder(folder, QDir::Dirs | QDir::NoSymLinks))
                if (!name.contains(QLatin1Char('?')) && !name.contains(QLatin1Char('\t')))
                    next << folder + name + QLatin1Char('/');
        result << next;
        level = next;
    }
    return result;
}

// The files the list must gain for a scan of top with the pattern, in order.
QStringList expectedFiles(const QString& top, const QString& pattern)
{
    QStringList paths;
    for (const QString& folder : folderOrder(top)) {
        for (const QString& name : FolderTree::readOrder(folder, QDir::Files)) {
            const QString path = folder + name;
            // Names starting with '~' are skipped whatever the pattern, as lock-file names.
            if (!MatchesWildcard(name, pattern) || name.startsWith(QLatin1Char('~')))
                continue;
            // A file name starting with a dot is skipped unless the entry is itself a symbolic
            // link. Only the file name is checked, so .hid/f.xlsx in a hidden folder is kept.
            if (name.startsWith(QLatin1Char('.')) && !QFileInfo(path).isSymLink())
                continue;
            paths << path;
        }
    }
    return paths;
}

QStringList sorted(QStringList texts)
{
    texts.sort();
    return texts;
}

// Strips the root and its separator, then sorts. For example, root + "/sub1/c.xlsx" becomes
// "sub1/c.xlsx", so expectations can be written relative to the tree.
QStringList relativeTo(const FolderTree& tree, QStringList paths)
{
    for (QString& path : paths)
        path.remove(0, tree.root().size() + 1);
    paths.sort();
    return paths;
}

} // namespace

class AddFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // After every test, the helper checks that no window is still open.
    void cleanup() { verifyNoWindowsLeft(); }

    void dialogCancelled();
    void dialogOneFile_data();
    void dialogOneFile();
    void dialogSeveralFiles();
    void dialogFilesOfTwoFolders();
    void dialogSeveralInRootHaveOneSeparator();
    void dialogRefusesMissingFiles();
    void dialogSameFileTwice();
    void dialogKeepsChosenFilter();
    void dialogTooManyFiles_data();
    void dialogTooManyFiles();

    void chosenLinkIsFollowed_data();
    void chosenLinkIsFollowed();
    void scanAddsBreadthFirst();
    void scanExtension_data();
    void scanExtension();
    void scanCancelledAtExtension();
    void scanCancelledAtFolder();
    void scanRemembersAndRepeats();
    void scanOfDeniedFolderAddsNothing();
    void clickListsAndLooksAtEachFolderOnce();
    void scanReportsUnlistableFilesAndGoesOn();
    void scanKeepsWindowResponsive();
    void closingDuringScanStopsIt();

    void dropRefusesNonFiles_data();
    void dropRefusesNonFiles();
    void dropFilesAsTheyAre();
    void dropFolderExpanded();
    void dropFoldersAndFilesInOrder();
    void dropEmptyFolderAddsNothing();
    void dropDeniedFolderAddsNothingFromIt();
    void dropFailingFolderEndsQuietly();
};

// --- "Add Excel File(s)"

void AddFilesTest::dialogCancelled()
{
    TestContext world;
    Form1 form(world.context());
    // An empty answer text stands for the user cancelling the dialog.
    world.prompts.answerOpenFileText(QString());
    click(form, "PushButton1");
    QCOMPARE(listOf(form)->count(), 0);
    // Only the dialog itself is recorded; a cancel shows no message.
    QCOMPARE(world.prompts.records().size(), 1);
    const OpenFileRequest& request = world.prompts.lastOpenFileRequest;
    QCOMPARE(request.title, QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"));
    // Only the start and end of the long filter are checked.
    QVERIFY(request.filter.startsWith(QStringLiteral("Excel Files (*.xl*)|*.xl*|Office Documents|*.xl*;*.doc;")));
    QVERIFY(request.filter.endsWith(QStringLiteral(";*.odt;*.ott;*.odp;*.otp|")));
    QVERIFY(request.multiSelect);
    // 30000 is the length limit passed to the dialog, the same value openFileResultTexts is tested
    // with.
    QCOMPARE(request.maxFileSize, 30000);
}

void AddFilesTest::dialogOneFile_data()
{
    QTest::addColumn<QString>("relative");
    // relative is the file that is created; asReturned is how the dialog's text spells it.
    QTest::addColumn<QString>("asReturned"); // how the dialog spells it, relative to the tree
    QTest::newRow("plain") << "Book.xlsx"
                           << "Book.xlsx";
    QTest::newRow("non-ASCII") << QStringLiteral("Bücher/Überblick €.xlsx")
                               << QStringLiteral("Bücher/Überblick €.xlsx");
    // The file is created as in/Book.xlsx, but the dialog returns it with a doubled separator. The
    // list must keep the text exactly as returned.
    QTest::newRow("a doubled separator is kept") << "in/Book.xlsx"
                                                 << "in//Book.xlsx";
    // This button adds whatever single existing file the dialog returns, with no extension or
    // lock-name filtering.
    QTest::newRow("any extension, even a lock name") << "~$Book.txt"
                                                     << "~$Book.txt";
}

void AddFilesTest::dialogOneFile()
{
    QFETCH(QString, relative);
    QFETCH(QString, asReturned);
    FolderTree tree;
    tree.file(relative);
    TestContext world;
    Form1 form(world.context());
    const QString returned = tree.path(asReturned);
    world.prompts.answerOpenFileText(returned);
    click(form, "PushButton1");
    QCOMPARE(listOf(form)->entries(), QStringList{returned});
    QVERIFY(world.prompts.messages().isEmpty());
}

void AddFilesTest::dialogSeveralFiles()
{
    FolderTree tree;
    // The names are not in sorted order, so the check below shows that the list keeps the dialog's
    // order.
    const QStringList names{QStringLiteral("z.xlsx"), QStringLiteral("ä.xls"), QStringLiteral("m.xlsm")};
    QStringList chosen;
    for (const QString& name : names) {
        tree.file(QStringLiteral("Bücher/") + name);
        chosen << tree.path(QStringLiteral("Bücher/") + name);
    }
    TestContext world;
    Form1 form(world.context());
    world.prompts.answerOpenFile(chosen);
    click(form, "PushButton1");
    QCOMPARE(listOf(form)->entries(), chosen); // in the dialog's order
    QVERIFY(world.prompts.messages().isEmpty());
}

// Files picked in two folders, one name in both: each file is listed in its own folder, in the
// dialog's order folder by folder, and no other file of that name takes its place.
void AddFilesTest::dialogFilesOfTwoFolders()
{
    FolderTree tree;
    // The picks alternate between folders a, b, a and b. A file named a/Other.xlsx also exists, so
    // b/Other.xlsx must not be resolved in a.
    const QStringList chosen{tree.path(QStringLiteral("a/Book.xlsx")), tree.path(QStringLiteral("b/Other.xlsx")),
                             tree.path(QStringLiteral("a/Second.xlsx")), tree.path(QStringLiteral("b/Book.xlsx"))};
    for (const QString& name :
         {QStringLiteral("a/Book.xlsx"), QStringLiteral("a/Second.xlsx"), QStringLiteral("a/Other.xlsx"),
          QStringLiteral("b/Other.xlsx"), QStringLiteral("b/Book.xlsx")})
        tree.file(name);
    TestContext world;
    Form1 form(world.context());
    world.prompts.answerOpenFile(chosen);
    click(form, "PushButton1");
    // The result is grouped by folder in order of first appearance: a's Book and Second, then b's
    // Other and Book. That is indices 0, 2, 1, 3 of the picks.
    QCOMPARE(listOf(form)->entries(), (QStringList{chosen[0], chosen[2], chosen[1], chosen[3]}));
    QVERIFY(world.prompts.messages().isEmpty());
}

void AddFilesTest::dialogSeveralInRootHaveOneSeparator()
{
    TestContext world;
    Form1 form(world.context());
    const QString a = QStringLiteral("quillset-no-such-a.xlsx");
    const QString b = QStringLiteral("quillset-no-such-b.xlsx");
    // This is a multi-file text whose folder is "/". Each path must come out as "/name", not
    // "//name".
    world.prompts.answerOpenFileText(QStringLiteral("/") + QChar(0) + a + QChar(0) + b);
    // Two OK answers are queued, one for each refusal, since neither file exists in the root.
    world.prompts.answerMessage(MsgBox::Ok);
    world.prompts.answerMessage(MsgBox::Ok);
    click(form, "PushButton1");
    QCOMPARE(world.prompts.messages().size(), 2);
    QCOMPARE(world.prompts.messages()[0].text, QStringLiteral("/") + a + kRefusal);
    QCOMPARE(world.prompts.messages()[1].text, QStringLiteral("/") + b + kRefusal);
    QCOMPARE(listOf(form)->count(), 0);
}

void AddFilesTest::dialogRefusesMissingFiles()
{
    FolderTree tree;
    tree.file(QStringLiteral("one.xlsx"));
    tree.file(QStringLiteral("three.xlsx"));
    TestContext world;
    Form1 form(world.context());
    // A folder and three names, with the middle name missing on disk.
    world.prompts.answerOpenFileText(tree.root() + QChar(0) + QStringLiteral("one.xlsx") + QChar(0) +
                                     QStringLiteral("two.xlsx") + QChar(0) + QStringLiteral("three.xlsx"));
    world.prompts.answerMessage(MsgBox::Ok);
    click(form, "PushButton1");
    // The two existing files are added in order around the refused one.
    QCOMPARE(listOf(form)->entries(),
             (QStringList{tree.path(QStringLiteral("one.xlsx")), tree.path(QStringLiteral("three.xlsx"))}));
    QCOMPARE(world.prompts.messages().size(), 1);
    QCOMPARE(world.prompts.messages()[0].text, tree.path(QStringLiteral("two.xlsx")) + kRefusal);
    QCOMPARE(world.prompts.messages()[0].style, MsgBox::OkOnly);
    QCOMPARE(world.prompts.messages()[0].title, QStringLiteral("Quillset"));

    // One chosen file that is missing: its message, and nothing added.
    world.prompts.clear();
    // gone.xlsx was never created, so this single pick is refused.
    world.prompts.answerOpenFileText(tree.path(QStringLiteral("gone.xlsx")));
    world.prompts.answerMessage(MsgBox::Ok);
    click(form, "PushButton1");
    // The count stays at 2, the entries from the first click.
    QCOMPARE(listOf(form)->count(), 2);
    QCOMPARE(world.prompts.messages().size(), 1);
    QCOMPARE(world.prompts.messages()[0].text, tree.path(QStringLiteral("gone.xlsx")) + kRefusal);
    // unexpected() lists prompts that arrived with no queued answer. None are allowed here.
    QVERIFY(world.prompts.unexpected().isEmpty());
}

void AddFilesTest::dialogSameFileTwice()
{
    FolderTree tree;
    tree.file(QStringLiteral("one.xlsx"));
    TestContext world;
    Form1 form(world.context());
    world.prompts.answerOpenFile({tree.path(QStringLiteral("one.xlsx"))});
    world.prompts.answerOpenFile({tree.path(QStringLiteral("one.xlsx"))});
    click(form, "PushButton1");
    click(form, "PushButton1");
    // Choosing the same file twice lists it twice; entries are not made unique.
    QCOMPARE(listOf(form)->entries(), QStringList(2, tree.path(QStringLiteral("one.xlsx"))));
}

// The filter last chosen in the dialog is the one it shows first the next time, also after a restart.
void AddFilesTest::dialogKeepsChosenFilter()
{
    FolderTree tree;
    tree.file(QStringLiteral("one.docx"));
    TestContext world;
    const QStringList chosen{tree.path(QStringLiteral("one.docx"))};
    // Builds a fresh Form1 on each call and answers the dialog with the file and a filter to
    // report as chosen. It returns the selectedFilter the request carried into the dialog, or
    // "(not added)" if the file did not arrive.
    auto clickAdd = [&](const QString& filter) -> QString {
        Form1 form(world.context());
        world.prompts.answerOpenFile(chosen, filter);
        click(form, "PushButton1");
        if (listOf(form)->entries() != chosen)
            return QStringLiteral("(not added)");
        return world.prompts.lastOpenFileRequest.selectedFilter;
    };
    // At first the request carries no filter, and the answer picks Office Documents.
    QCOMPARE(clickAdd(QStringLiteral("Office Documents")), QString()); // the first filter at first
    // After a restart, the new forms must find the chosen filter in the stored settings.
    world.restart();
    // An empty filter answer leaves the shown filter as it was, so Office Documents is still shown
    // on the following call.
    QCOMPARE(clickAdd(QString()), QStringLiteral("Office Documents"));
    QCOMPARE(clickAdd(QStringLiteral("Excel Files")), QStringLiteral("Office Documents"));
    // Excel Files, chosen on the call before, is the filter shown this time.
    QCOMPARE(clickAdd(QString()), QStringLiteral("Excel Files"));
    // Cancelled, the dialog changes nothing.
    Form1 form(world.context());
    world.prompts.answerOpenFileText(QString());
    click(form, "PushButton1");
    // The cancelled dialog was still opened with Excel Files.
    QCOMPARE(world.prompts.lastOpenFileRequest.selectedFilter, QStringLiteral("Excel Files"));
    // The stored OpenFilter setting is unchanged by the cancel.
    QCOMPARE(world.settings().read(QStringLiteral("OpenFilter"), {}), QStringLiteral("Excel Files"));
}

void AddFilesTest::dialogTooManyFiles_data()
{
    // 0 means one raw answer text of 30001 characters; any other value is the number of paths
    // picked.
    QTest::addColumn<int>("files");
    // 30001 is one character over the 30000 limit.
    QTest::newRow("30001 characters") << 0;
    // 3000 paths of 21 to 24 characters each are far more than 30000 characters in total.
    QTest::newRow("3000 chosen files") << 3000;
}

void AddFilesTest::dialogTooManyFiles()
{
    QFETCH(int, files);
    TestContext world;
    Form1 form(world.context());
    if (files == 0) {
        world.prompts.answerOpenFileText(QString(30001, QLatin1Char('a')));
    } else {
        QStringList chosen;
        for (int i = 0; i < files; ++i)
            chosen << QStringLiteral("/data/Workbook %1.xlsx").arg(i);
        world.prompts.answerOpenFile(chosen);
    }
    world.prompts.answerMessage(MsgBox::Ok);
    click(form, "PushButton1");
    // Nothing is added, not even the files that would have fitted.
    QCOMPARE(listOf(form)->count(), 0);
    QCOMPARE(world.prompts.messages().size(), 1);
    QCOMPARE(world.prompts.messages()[0].text,
             QStringLiteral("You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button."));
    QCOMPARE(world.prompts.messages()[0].style, MsgBox::OkOnly);
    QCOMPARE(world.prompts.messages()[0].title, QStringLiteral("Quillset"));
}

// --- "Add All Excel File(s) In Folder"

void AddFilesTest::chosenLinkIsFollowed_data()
{
    // The same chosen link is either dropped on the list or picked through Add All.
    QTest::addColumn<bool>("dropped");
    QTest::newRow("chosen in Add All") << false;
    QTest::newRow("dropped") << true;
}

// The folder the user chose or dropped is a link: the scan goes through it to every level below,
// and still enters no link it meets there.
void AddFilesTest::chosenLinkIsFollowed()
{
    QFETCH(bool, dropped);
    FolderTree tree;
    tree.file(QStringLiteral("books/a.xlsx"));
    tree.file(QStringLiteral("books/sub/b.xlsx"));
    tree.file(QStringLiteral("books/sub/deep/c.xlsx"));
    tree.file(QStringLiteral("elsewhere/x.xlsx"));
    // to-elsewhere is an absolute link inside books/sub, and up points back to the tree root.
    // Neither may be entered.
    QVERIFY(tree.link(tree.path(QStringLiteral("elsewhere")), QStringLiteral("books/sub/to-elsewhere")));
    QVERIFY(tree.link(QStringLiteral(".."), QStringLiteral("books/sub/up")));
    // booklink is a relative link to books, and the path given to the procedure is the link
    // itself.
    QVERIFY(tree.link(QStringLiteral("books"), QStringLiteral("booklink")));
    const QString chosen = tree.path(QStringLiteral("booklink"));
    TestContext world;
    Form1 form(world.context());
    if (dropped) {
        // localFiles builds mime data holding local file URLs, and dropOn reports whether the drop
        // was accepted.
        QVERIFY(dropOn(listOf(form), *localFiles({chosen})));
    } else {
        world.prompts.answerInput(QStringLiteral("xl*"));
        world.prompts.answerFolder(chosen);
        click(form, "PushButton4");
    }
    // The paths keep the link's spelling, not the target's, and come in level order: a, then
    // sub/b, then sub/deep/c. x.xlsx is never reached.
    QCOMPARE(listOf(form)->entries(),
             (QStringList{chosen + QStringLiteral("/a.xlsx"), chosen + QStringLiteral("/sub/b.xlsx"),
                          chosen + QStringLiteral("/sub/deep/c.xlsx")}));
    QVERIFY(world.prompts.messages().isEmpty());
}

void AddFilesTest::scanAddsBreadthFirst()
{
    FolderTree tree;
    makeMixedTree(tree);
    TestContext world;
    Form1 form(world.context());
    world.prompts.answerInput(QStringLiteral("xl*"));
    world.prompts.answerFolder(tree.root());
    int pointerDuringScan = -1;
    // The single-shot timer fires only once the scan lets events run, so it samples the pointer
    // while the scan is still going.
    QTimer::singleShot(0, &form, [&] { pointerDuringScan = form.mousePointer(); });
    click(form, "PushButton4");

    const QStringList entries = listOf(form)->entries();
    // The typed xl* becomes the pattern *.xl*.
    QCOMPARE(entries, expectedFiles(tree.root() + QLatin1Char('/'), QStringLiteral("*.xl*")));
    // This sorted comparison checks which files were added, whatever their order. Lock names,
    // .hidden.xlsx, e.csv, notes.txt, README and every file reached only through a link are left
    // out.
    QCOMPARE(
        relativeTo(tree, entries),
        sorted(QStringList{QStringLiteral(".hid/f.xlsx"), QStringLiteral("B.XLSM"), QStringLiteral("a.xlsx"),
                           QStringLiteral("link.xlsx"), QStringLiteral("ñandú €.xls"), QStringLiteral("sub1/c.xlsx"),
                           QStringLiteral("sub1/deep/d.xlsx"), QStringLiteral("sub2/e.xls")}));
    // Level by level: every file of the chosen folder first, the deepest last.
    QCOMPARE(entries.last(), tree.path(QStringLiteral("sub1/deep/d.xlsx")));

    // Two prompts are recorded: the extension box and the folder picker.
    const auto records = world.prompts.records();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].text, QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for all txt "
                                             "files, doc for all doc files, etc.)"));
    QCOMPARE(records[0].title, QStringLiteral("Quillset"));
    QCOMPARE(records[0].defaultText, QStringLiteral("xl*"));
    QCOMPARE(records[1].text, QStringLiteral("Please select folder:"));
    // No LastFolder is stored yet, so the picker gets no start folder.
    QCOMPARE(records[1].defaultText, QString());
    // Both answers are stored for the next run.
    QCOMPARE(world.settings().read(QStringLiteral("Extension"), {}), QStringLiteral("xl*"));
    QCOMPARE(world.settings().read(QStringLiteral("LastFolder"), {}), tree.root());
    // The pointer is the hourglass during the scan and back to the default afterwards.
    QCOMPARE(pointerDuringScan, Pointer::Hourglass);
    QCOMPARE(form.mousePointer(), Pointer::Default);
}

void AddFilesTest::scanExtension_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QStringList>("expected");
    const QStringList documents{QStringLiteral("a.xlsx"), QStringLiteral("b.docx"), QStringLiteral("c.odt"),
                                QStringLiteral("d.pptx")};
    // "*" matches all six files, listed in relativeTo's sorted order, where README sorts before
    // the lowercase names.
    QTest::newRow("star: every file") << "*"
                                      << QStringList{QStringLiteral("README")} + documents +
                                             QStringList{QStringLiteral("notes.txt")};
    QTest::newRow("txt") << "txt" << QStringList{QStringLiteral("notes.txt")};
    // ".xlsx" turns into a pattern with two dots, which matches nothing here.
    QTest::newRow("typed with its dot: two dots, nothing") << ".xlsx" << QStringList{};
    // Matching ignores case.
    QTest::newRow("capitals") << "XLSX" << QStringList{QStringLiteral("a.xlsx")};
    // Several patterns are separated by semicolons, each with * or ?; od? matches c.odt.
    QTest::newRow("several at once") << "xl*;doc*;ppt*;od?" << documents;
    // Blanks around each part are trimmed and the empty part is ignored, while the stored setting
    // keeps the text exactly as typed.
    QTest::newRow("blanks and an empty part")
        << " txt ;; xlsx" << QStringList{QStringLiteral("a.xlsx"), QStringLiteral("notes.txt")};
    // A file that two patterns match is listed once.
    QTest::newRow("a file two patterns match, once") << "xl*;xlsx" << QStringList{QStringLiteral("a.xlsx")};
}

void AddFilesTest::scanExtension()
{
    QFETCH(QString, extension);
    QFETCH(QStringList, expected);
    FolderTree tree;
    for (const char* name : {"a.xlsx", "b.docx", "c.odt", "d.pptx", "notes.txt", "README"})
        tree.file(QLatin1String(name));
    TestContext world;
    Form1 form(world.context());
    world.prompts.answerInput(extension);
    world.prompts.answerFolder(tree.root());
    click(form, "PushButton4");
    QCOMPARE(relativeTo(tree, listOf(form)->entries()), expected);
    QCOMPARE(world.settings().read(QStringLiteral("Extension"), {}), extension);
    QVERIFY(world.prompts.messages().isEmpty()); // no message, also when nothing was found
}

void AddFilesTest::scanCancelledAtExtension()
{
    TestContext world;
    // csv is stored before the form is built, so the extension box offers it.
    world.settings().write(QStringLiteral("Extension"), QStringLiteral("csv"));
    Form1 form(world.context());
    // An empty answer cancels the extension box.
    world.prompts.answerInput(QString());
    click(form, "PushButton4");
    QCOMPARE(world.prompts.records().size(), 1); // no folder picker
    QCOMPARE(world.prompts.records()[0].defaultText, QStringLiteral("csv"));
    // The cancel leaves the stored extension unchanged.
    QCOMPARE(world.settings().read(QStringLiteral("Extension"), {}), QStringLiteral("csv"));
    // The pointer is the default even though no scan ran.
    QCOMPARE(form.mousePointer(), Pointer::Default);
}

void AddFilesTest::scanCancelledAtFolder()
{
    TestContext world;
    world.settings().write(QStringLiteral("LastFolder"), QStringLiteral("/before"));
    Form1 form(world.context());
    // The blanks are kept in what is stored.
    world.prompts.answerInput(QStringLiteral(" txt "));
    // An empty folder answer cancels the picker.
    world.prompts.answerFolder(QString());
    click(form, "PushButton4");
    // The extension is stored before the folder is asked for, so a cancel at the folder keeps it.
    QCOMPARE(world.settings().read(QStringLiteral("Extension"), {}), QStringLiteral(" txt ")); // as typed
    QCOMPARE(world.settings().read(QStringLiteral("LastFolder"), {}), QStringLiteral("/before"));
    // The picker opened on the stored /before.
    QCOMPARE(world.prompts.records()[1].defaultText, QStringLiteral("/before"));
    QCOMPARE(listOf(form)->count(), 0);
    QCOMPARE(form.mousePointer(), Pointer::Default);
}

void AddFilesTest::scanRemembersAndRepeats()
{
    FolderTree tree;
    tree.file(QStringLiteral("x/a.xlsx"));
    TestContext world;
    Form1 form(world.context());
    world.prompts.answerInput(QStringLiteral("xlsx"));
    world.prompts.answerFolder(tree.path(QStringLiteral("x")));
    click(form, "PushButton4");
    // After a restart, the next form reads the stored extension and folder.
    world.restart(); // a later start reads what was stored
    Form1 again(world.context());
    world.prompts.answerInput(QStringLiteral("xlsx"));
    world.prompts.answerFolder(tree.path(QStringLiteral("x")));
    // Two runs are queued, and their answers are used in order.
    world.prompts.answerInput(QStringLiteral("xlsx"));
    world.prompts.answerFolder(tree.path(QStringLiteral("x")));
    click(again, "PushButton4");
    click(again, "PushButton4");
    // The defaults offered are xlsx and the x folder, the values the earlier run stored.
    QCOMPARE(world.prompts.records()[0].defaultText, QStringLiteral("xlsx"));
    QCOMPARE(world.prompts.records()[1].defaultText, tree.path(QStringLiteral("x")));
    // Two runs over the same folder add the same file twice.
    QCOMPARE(listOf(again)->entries(), QStringList(2, tree.path(QStringLiteral("x/a.xlsx"))));
}

// The chosen folder cannot be listed (permission denied): it leaves the folder list with its files.
// Tests run as root, where a mode cannot deny anything, so the file-system seam denies it.
void AddFilesTest::scanOfDeniedFolderAddsNothing()
{
    FolderTree tree;
    tree.file(QStringLiteral("a.xlsx"));
    tree.file(QStringLiteral("sub/b.xlsx"));
    FailingFileSystem fileSystem;
    // The failure keys are folder paths with a trailing '/', and EACCES makes that listing a
    // permission denial.
    fileSystem.readFailures[tree.root() + QLatin1Char('/')] = EACCES;
    TestContext world;
    Form1 form(world.context());
    listOf(form)->setFileSystem(fileSystem);
    world.prompts.answerInput(QStringLiteral("xl*"));
    world.prompts.answerFolder(tree.root());
    click(form, "PushButton4");
    // Nothing is added and no message is shown: a denied folder is dropped silently.
    QCOMPARE(listOf(form)->count(), 0);
    QVERIFY(world.prompts.messages().isEmpty());
    QCOMPARE(form.mousePointer(), Pointer::Default);

    // A denied subfolder goes alone.
    fileSystem.readFailures.clear();
    // This time only sub is denied, so the root's own file is still added.
    fileSystem.readFailures[tree.path(QStringLiteral("sub/"))] = EACCES;
    world.prompts.answerInput(QStringLiteral("xl*"));
    world.prompts.answerFolder(tree.root());
    click(form, "PushButton4");
    QCOMPARE(listOf(form)->entries(), QStringList{tree.path(QStringLiteral("a.xlsx"))});
}

// A click asks the file system about each path once: the scan's listing of a folder also gives its
// files, and a folder's status is not looked up again as it is listed, entered and merged.
void AddFilesTest::clickListsAndLooksAtEachFolderOnce()
{
    FolderTree tree;
    for (const char* name : {"a.xlsx", "one/b.xlsx", "one/two/c.xlsm", "one/two/notes.txt", "three/d.xlsx"})
        tree.file(QLatin1String(name));
    FailingFileSystem fileSystem;
    TestContext world;
    Form1 form(world.context());
    // The seam has no failures set; it only records every read and every look.
    listOf(form)->setFileSystem(fileSystem);
    world.prompts.answerInput(QStringLiteral("xl*"));
    world.prompts.answerFolder(tree.root());
    click(form, "PushButton4");

    QStringList listed = listOf(form)->entries();
    listed.sort();
    QCOMPARE(listed,
             (QStringList{tree.path(QStringLiteral("a.xlsx")), tree.path(QStringLiteral("one/b.xlsx")),
                          tree.path(QStringLiteral("one/two/c.xlsm")), tree.path(QStringLiteral("three/d.xlsx"))}));
    // One read per folder: the root, one, one/two and three.
    QCOMPARE(fileSystem.reads.size(), 4); // the four folders
    // The four reads are all of different folders.
    QCOMPARE(QSet<QString>(fileSystem.reads.cbegin(), fileSystem.reads.cend()).size(), 4);
    // No path is looked at twice.
    QCOMPARE(QSet<QString>(fileSystem.looks.cbegin(), fileSystem.looks.cend()).size(), fileSystem.looks.size());
}

void AddFilesTest::scanReportsUnlistableFilesAndGoesOn()
{
    FolderTree tree;
    tree.file(QStringLiteral("a.xlsx"));
    tree.file(QStringLiteral("flaky/b.xlsx"));
    tree.file(QStringLiteral("flaky/inner/c.xlsx"));
    FailingFileSystem fileSystem;
    // EIO is an input/output failure, not a permission denial.
    fileSystem.readFailures[tree.path(QStringLiteral("flaky/"))] = EIO;
    TestContext world;
    Form1 form(world.context());
    listOf(form)->setFileSystem(fileSystem);
    world.prompts.answerInput(QStringLiteral("xl*"));
    world.prompts.answerFolder(tree.root());
    // One OK answer is queued for the error message that follows.
    world.prompts.answerMessage(MsgBox::Ok);
    click(form, "PushButton4");
    // The folder stays in the list (its listing failed with neither 70 nor 76) but its files cannot be read.
    QCOMPARE(listOf(form)->entries(), QStringList{tree.path(QStringLiteral("a.xlsx"))});
    QCOMPARE(world.prompts.messages().size(), 1);
    // Only the tail is checked: the procedure and line it names, then the support line.
    QVERIFY(world.prompts.messages()[0].text.endsWith(
        QStringLiteral("\r\nin QuillsetApp2021/08/31.Form1.PushButton4_Click at line 116\r\r"
                       "Please email screenshot of this message to " QUILLSET_SUPPORT_EMAIL)));
    QCOMPARE(form.mousePointer(), Pointer::Default);
}

// While the scan runs, the window repaints and takes input: removal and clearing are refused (busy),
// a drop and reordering are not.
void AddFilesTest::scanKeepsWindowResponsive()
{
    FolderTree tree;
    // Thirty folders, each two levels deep, give the scan many folders to list.
    for (int i = 0; i < 30; ++i)
        tree.file(QStringLiteral("f%1/g/book.xlsx").arg(i));
    const QString dropped = tree.path(QStringLiteral("dropped.txt"));
    tree.file(QStringLiteral("dropped.txt"));
    TestContext world;
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    // Two entries already exist, and the current one is B at index 1.
    fill(list, {QStringLiteral("/w/A.xlsx"), QStringLiteral("/w/B.xlsx")});
    list->setCurrentEntry(1);

    // The counter collects viewport paints and is reset when the timer fires.
    PaintWatch counter(list->viewport());

    int paintsDuringScan = 0;
    std::unique_ptr<QMimeData> data = localFiles({dropped});
    bool dropAccepted = false;
    // This runs once the scan lets events through, so every action below happens while the scan is
    // busy.
    QTimer::singleShot(0, &form, [&] {
        counter.paints = 0;
        // The Delete key and PushButton8 must be refused while busy. The entry count below shows
        // that nothing was removed.
        QTest::keyClick(list, Qt::Key_Delete);
        buttonOf(form, "PushButton8")->click();
        // The drag of B must take effect, which the order of the first three entries below shows.
        press(list, centreOf(list, 1));
        moveTo(list, centreOf(list, 2));
        release(list, centreOf(list, 2));
        // A repaint is requested, so a paint can be counted during the scan.
        list->viewport()->update();
        dropAccepted = dropOn(list, *data);
    });
    world.prompts.answerInput(QStringLiteral("xlsx"));
    world.prompts.answerFolder(tree.root());
    click(form, "PushButton4");
    paintsDuringScan = counter.paints;

    QVERIFY(dropAccepted);
    QVERIFY(paintsDuringScan > 0);
    const QStringList entries = list->entries();
    // 2 existing entries + 1 dropped file + 30 scanned files = 33.
    QCOMPARE(entries.size(), 33);
    // The dropped file lands after the existing entries and before every scanned file.
    QCOMPARE(entries.mid(0, 3), (QStringList{QStringLiteral("/w/B.xlsx"), QStringLiteral("/w/A.xlsx"), dropped}));
    // The form is closed so that cleanup finds no window open.
    form.close();
}

// Closing the window ends the program at once, also in the middle of a scan.
void AddFilesTest::closingDuringScanStopsIt()
{
    FolderTree tree;
    // Every file sits in a subfolder, and none is in the top folder itself.
    for (int i = 0; i < 10; ++i)
        tree.file(QStringLiteral("f%1/book.xlsx").arg(i));
    TestContext world;
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The close fires from inside the running scan.
    QTimer::singleShot(0, &form, [&] { form.close(); });
    world.prompts.answerInput(QStringLiteral("xlsx"));
    world.prompts.answerFolder(tree.root());
    click(form, "PushButton4");
    QVERIFY(ProgramIsEnding(world.context()));
    QVERIFY(!form.isVisible());
    // An empty list shows the scan stopped before adding any file from the subfolders.
    QCOMPARE(listOf(form)->count(), 0);
}

// --- drag and drop

void AddFilesTest::dropRefusesNonFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("plain text") << "text";
    QTest::newRow("a web address") << "web";
    QTest::newRow("an image") << "image";
}

void AddFilesTest::dropRefusesNonFiles()
{
    QFETCH(QString, kind);
    TestContext world;
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Three kinds of mime data are built, none of them a local file URL.
    QMimeData data;
    if (kind == QLatin1String("text"))
        data.setText(QStringLiteral("/etc/hostname"));
    else if (kind == QLatin1String("web"))
        data.setUrls({QUrl(QStringLiteral("https://example.org/book.xlsx"))});
    else
        data.setImageData(QImage(4, 4, QImage::Format_RGB32));
    QVERIFY(!dropOn(listOf(form), data));
    // A raw drop event is also sent straight to the viewport, skipping drag enter; it must still
    // add nothing.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(listOf(form)->viewport(), &drop);
    // Any work queued by the drop runs before the count is read.
    QCoreApplication::processEvents();
    QCOMPARE(listOf(form)->count(), 0);
    form.close();
}

void AddFilesTest::dropFilesAsTheyAre()
{
    FolderTree tree;
    tree.file(QStringLiteral("~$lock.xlsx"));
    tree.file(QStringLiteral(".hidden.xlsx"));
    tree.file(QStringLiteral("notes.txt"));
    // A drop adds files exactly as given: a lock name, a hidden file, a missing path and a
    // duplicate are all kept, in the drop's order.
    const QStringList paths{tree.path(QStringLiteral("notes.txt")), tree.path(QStringLiteral("~$lock.xlsx")),
                            tree.path(QStringLiteral(".hidden.xlsx")), tree.path(QStringLiteral("gone.xlsx")),
                            tree.path(QStringLiteral("notes.txt"))};
    TestContext world;
    Form1 form(world.context());
    QVERIFY(dropOn(listOf(form), *localFiles(paths)));
    QCOMPARE(listOf(form)->entries(), paths);
    // A drop asks nothing and shows nothing.
    QVERIFY(world.prompts.records().isEmpty());
}

void AddFilesTest::dropFolderExpanded()
{
    FolderTree tree;
    makeMixedTree(tree);
    TestContext world;
    Form1 form(world.context());
    // A dropped folder is scanned with *.*, which expectedFiles also applies, rather than the
    // stored extension.
    QVERIFY(dropOn(listOf(form), *localFiles({tree.root()})));
    const QStringList entries = listOf(form)->entries();
    QCOMPARE(entries, expectedFiles(tree.root() + QLatin1Char('/'), QStringLiteral("*.*")));
    // README has no dot but is still expected here, and e.csv and notes.txt are added too.
    QCOMPARE(relativeTo(tree, entries),
             sorted(QStringList{QStringLiteral(".hid/f.xlsx"), QStringLiteral("B.XLSM"), QStringLiteral("README"),
                                QStringLiteral("a.xlsx"), QStringLiteral("link.xlsx"), QStringLiteral("notes.txt"),
                                QStringLiteral("ñandú €.xls"), QStringLiteral("sub1/c.xlsx"),
                                QStringLiteral("sub1/deep/d.xlsx"), QStringLiteral("sub2/e.csv"),
                                QStringLiteral("sub2/e.xls")}));
    QVERIFY(world.prompts.records().isEmpty());

    // Dropped with a trailing separator, and again: the same files once more, single separators.
    QVERIFY(dropOn(listOf(form), *localFiles({tree.root() + QLatin1Char('/')})));
    // A folder dropped with a trailing separator gives exactly the same paths, with no doubled
    // separator.
    QCOMPARE(listOf(form)->entries(), entries + entries);
}

void AddFilesTest::dropFoldersAndFilesInOrder()
{
    FolderTree tree;
    tree.file(QStringLiteral("one/a.xlsx"));
    tree.file(QStringLiteral("one/deeper/b.xlsx"));
    tree.file(QStringLiteral("two/c.xlsx"));
    tree.file(QStringLiteral("loose.xlsx"));
    TestContext world;
    Form1 form(world.context());
    // Drop order: a folder, a loose file, then another folder.
    QVERIFY(dropOn(listOf(form), *localFiles({tree.path(QStringLiteral("two")), tree.path(QStringLiteral("loose.xlsx")),
                                              tree.path(QStringLiteral("one"))})));
    // Each folder's files take the folder's place in the drop order, level by level within it.
    QCOMPARE(listOf(form)->entries(),
             (QStringList{tree.path(QStringLiteral("two/c.xlsx")), tree.path(QStringLiteral("loose.xlsx")),
                          tree.path(QStringLiteral("one/a.xlsx")), tree.path(QStringLiteral("one/deeper/b.xlsx"))}));
}

void AddFilesTest::dropEmptyFolderAddsNothing()
{
    FolderTree tree;
    // The only content is an empty subfolder.
    tree.folder(QStringLiteral("empty/emptier"));
    TestContext world;
    Form1 form(world.context());
    QVERIFY(dropOn(listOf(form), *localFiles({tree.path(QStringLiteral("empty"))})));
    QCOMPARE(listOf(form)->count(), 0);
    QVERIFY(world.prompts.records().isEmpty());
}

void AddFilesTest::dropDeniedFolderAddsNothingFromIt()
{
    FolderTree tree;
    tree.file(QStringLiteral("closed/a.xlsx"));
    tree.file(QStringLiteral("loose.xlsx"));
    FailingFileSystem fileSystem;
    // closed is denied, but the loose file is not.
    fileSystem.readFailures[tree.path(QStringLiteral("closed/"))] = EACCES;
    TestContext world;
    Form1 form(world.context());
    listOf(form)->setFileSystem(fileSystem);
    QVERIFY(dropOn(listOf(form),
                   *localFiles({tree.path(QStringLiteral("closed")), tree.path(QStringLiteral("loose.xlsx"))})));
    // The loose file is still added, and no message appears.
    QCOMPARE(listOf(form)->entries(), QStringList{tree.path(QStringLiteral("loose.xlsx"))});
    QVERIFY(world.prompts.records().isEmpty());
}

// A folder whose files cannot be read ends the drop: what was added stays, nothing is shown.
void AddFilesTest::dropFailingFolderEndsQuietly()
{
    FolderTree tree;
    tree.file(QStringLiteral("top.xlsx"));
    tree.file(QStringLiteral("sub/inner.xlsx"));
    tree.file(QStringLiteral("later.xlsx"));
    FailingFileSystem fileSystem;
    fileSystem.readFailures[tree.path(QStringLiteral("sub/"))] = EIO;
    TestContext world;
    Form1 form(world.context());
    listOf(form)->setFileSystem(fileSystem);
    // The root is dropped first and later.xlsx second, and reading sub fails with EIO.
    QVERIFY(dropOn(listOf(form), *localFiles({tree.root(), tree.path(QStringLiteral("later.xlsx"))})));
    // The expected entries are only the root's own files in read order. inner.xlsx is missing, and
    // the second dropped item is never added because the drop ended at sub.
    QStringList topFiles;
    for (const QString& name : FolderTree::readOrder(tree.root(), QDir::Files))
        topFiles << tree.path(name);
    QCOMPARE(listOf(form)->entries(), topFiles);
    QVERIFY(world.prompts.records().isEmpty());
    // The list is enabled again after the drop ends early.
    QVERIFY(form.findChild<QWidget*>(QStringLiteral("ListView1"))->isEnabled());
}

QTEST_MAIN(AddFilesTest)
#include "tst_addfiles.moc"
