/*
 * Opens the properties window for entries of Form1's file list as a user would: a right-click or
 * the menu key raises the list's context menu, and its Properties action shows a top-level window.
 * The menu and the window are found by object name among visible top-level widgets, returning the
 * first match. The window's labels and tables are then read by object name and compared with what
 * corpus and hand-built workbooks hold. This covers unreadable files and a damaged custom part,
 * and checks that the right-click leaves the list's drag handling intact.
 */
#include "support/ListDriving.h"
#include "support/TestContext.h"
#include "support/TestPackage.h"
#include "support/WorkbookFixtures.h"

#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace quillset;
using namespace quillset::test;

namespace {

QMenu* openMenu()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("ListMenu") && widget->isVisible())
            return qobject_cast<QMenu*>(widget);
    return nullptr;
}

QWidget* propertiesWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("PropertiesWindow") && widget->isVisible())
            return widget;
    return nullptr;
}

// A right-click on an entry as the window system delivers it here: the button goes down, the menu is
// asked for, and the release goes to the menu that opened, not to the list.
void rightClick(FileListView* list, int index)
{
    // Entries are counted from 1 by centreOf, as the second filled entry is clicked with index 2
    // in showsWhatACorpusWorkbookHolds.
    const QPoint at = centreOf(list, index);
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(at), QPointF(at), QPointF(list->viewport()->mapToGlobal(at)),
                     Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    // Only the press and the context-menu event reach the list; no release follows, which
    // rightClickLeavesTheListAsItWas relies on.
    QApplication::sendEvent(list->viewport(), &down);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &menu);
}

// Chooses "Properties..." in the open menu and returns the window it shows.
QWidget* chooseProperties()
{
    // A missing menu, a missing action or a changed action text all return nullptr, so the
    // caller's QVERIFY(window) fails instead of triggering something else.
    QMenu* menu = openMenu();
    if (!menu)
        return nullptr;
    QAction* action = menu->findChild<QAction*>(QStringLiteral("PropertiesAction"));
    if (!action || action->text() != QStringLiteral("Properties..."))
        return nullptr;
    action->trigger();
    menu->close();
    return propertiesWindow();
}

QString labelText(QWidget* window, const char* name)
{
    auto* label = window->findChild<QLabel*>(QLatin1String(name));
    // Returning a "(no Name)" placeholder instead of crashing makes a QCOMPARE failure show which
    // label was absent.
    return label ? label->text() : QStringLiteral("(no %1)").arg(QLatin1String(name));
}

QStringList texts(std::initializer_list<const char*> utf8)
{
    QStringList list;
    // Each literal is decoded as UTF-8, so expected texts with non-ASCII characters compare
    // correctly with the table's QStrings.
    for (const char* text : utf8)
        list << QString::fromUtf8(text);
    return list;
}

QStringList column(QTableWidget* table, int index)
{
    QStringList texts;
    // A null table yields an empty list, so a missing table fails the comparison rather than the
    // process.
    for (int row = 0; table && row < table->rowCount(); ++row)
        texts << table->item(row, index)->text();
    return texts;
}

} // namespace

class PropertiesWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { verifyNoWindowsLeft(); }

    void showsWhatACorpusWorkbookHolds();
    void showsWhyAFileCannotBeRead();
    void aDamagedCustomPartTakesOnlyTheCustomProperties();
    void rightClickLeavesTheListAsItWas();
    void menuKeyOpensTheCurrentEntrysMenu();
};

void PropertiesWindowTest::showsWhatACorpusWorkbookHolds()
{
    TestContext world;
    QTemporaryDir folder;
    // Working on a copy in a temporary folder lets the byte comparison after Escape prove that
    // opening the window did not write the file.
    const QString path = copyCorpusWorkbook(kCalcWorkbook, folder.path());
    QVERIFY(!path.isEmpty());
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    fill(list, {QStringLiteral("/w/Other.xlsx"), path});

    rightClick(list, 2);
    QWidget* window = chooseProperties();
    QVERIFY(window);
    QCOMPARE(labelText(window, "PathText"), path);
    // A readable workbook must have no FailureText label; if one exists, its text is printed.
    QVERIFY2(!window->findChild<QLabel*>(QStringLiteral("FailureText")), qPrintable(labelText(window, "FailureText")));
    QCOMPARE(labelText(window, "FormatText"), QStringLiteral("Office Open XML workbook"));
    auto* values = window->findChild<QTableWidget*>(QStringLiteral("ValuesTable"));
    // The eight first, then the other built-in properties.
    QCOMPARE(column(values, 0).mid(0, 8),
             texts({"Title", "Subject", "Author", "Manager", "Company", "Category", "Keywords", "Comments"}));
    // As the corpus manifest records the file.
    QCOMPARE(column(values, 1).mid(0, 8), texts({"", "", "Guillermo Alvarez", "", "Vaadin", "", "", ""}));
    auto* custom = window->findChild<QTableWidget*>(QStringLiteral("CustomTable"));
    // The custom table has three columns: the name, its type word and its value as text.
    QCOMPARE(column(custom, 0), texts({"AppVersion", "Company", "DocSecurity", "HyperlinksChanged", "LinksUpToDate",
                                       "ScaleCrop", "ShareDoc"}));
    QCOMPARE(column(custom, 1), texts({"text", "text", "integer", "boolean", "boolean", "boolean", "boolean"}));
    QCOMPARE(column(custom, 2), texts({"14.0300", "Vaadin", "0", "false", "false", "false", "false"}));
    // At its first size the window shows every value without scrolling.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Every value cell must lie inside the viewport at the window's first size, and the failing
    // row's name is printed.
    for (int row = 0; row < values->rowCount(); ++row)
        QVERIFY2(values->viewport()->rect().contains(values->visualRect(values->model()->index(row, 1))),
                 qPrintable(values->item(row, 0)->text()));

    // Escape closes it; the file is untouched.
    const QByteArray before = fileBytes(path);
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY(!propertiesWindow());
    QCOMPARE(fileBytes(path), before);
    form.hide();
}

void PropertiesWindowTest::showsWhyAFileCannotBeRead()
{
    TestContext world;
    QTemporaryDir folder;
    const QString notAWorkbook = writeNotAWorkbook(folder.path(), QStringLiteral("Notes.xlsx"));
    const QString missing = folder.path() + QStringLiteral("/Gone.xlsx");
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    fill(list, {notAWorkbook, missing});

    // Index 1 is the file that is not a workbook and index 2 the missing one; each gets a
    // FailureText reason and no ValuesTable.
    for (int index : {1, 2}) {
        rightClick(list, index);
        QWidget* window = chooseProperties();
        QVERIFY(window);
        auto* failure = window->findChild<QLabel*>(QStringLiteral("FailureText"));
        QVERIFY(failure);
        QVERIFY2(failure->text().contains(index == 1 ? QStringLiteral("it is not an office document")
                                                     : QStringLiteral("the file does not exist")),
                 qPrintable(failure->text()));
        QVERIFY(!window->findChild<QTableWidget*>(QStringLiteral("ValuesTable")));
        window->close();
        QTRY_VERIFY(!propertiesWindow());
    }
    // The failures are reported only in the window, so the prompts record no message box.
    QVERIFY(world.prompts.records().isEmpty()); // no box: the window says it
    form.hide();
}

void PropertiesWindowTest::aDamagedCustomPartTakesOnlyTheCustomProperties()
{
    TestContext world;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Book.xlsx"));
    // The custom part holds an unclosed element, so only CustomTable is emptied and
    // CustomFailureText is set, while the built-in values are still read.
    writeFile(path.toStdString(),
              buildArchive({.entries = workbookEntriesWithCustomPart("<Properties><unclosed></Properties>")}).bytes);
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    fill(list, {path});

    rightClick(list, 1);
    QWidget* window = chooseProperties();
    QVERIFY(window);
    QVERIFY(!window->findChild<QLabel*>(QStringLiteral("FailureText")));
    QCOMPARE(column(window->findChild<QTableWidget*>(QStringLiteral("ValuesTable")), 1).first(),
             QStringLiteral("Old title"));
    QCOMPARE(window->findChild<QTableWidget*>(QStringLiteral("CustomTable"))->rowCount(), 0);
    QVERIFY2(labelText(window, "CustomFailureText").contains(QStringLiteral("not well-formed")),
             qPrintable(labelText(window, "CustomFailureText")));
    window->close();
    QTRY_VERIFY(!propertiesWindow());
    form.hide();
}

void PropertiesWindowTest::rightClickLeavesTheListAsItWas()
{
    TestContext world;
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    const QStringList entries{QStringLiteral("/w/A.xlsx"), QStringLiteral("/w/B.xlsx"), QStringLiteral("/w/C.xlsx")};
    fill(list, entries);

    rightClick(list, 1);
    QVERIFY(openMenu());
    openMenu()->close();
    // The menu took the release; movements over other entries must not reorder them.
    moveTo(list, centreOf(list, 2), false);
    moveTo(list, centreOf(list, 3), false);
    QCOMPARE(list->entries(), entries);
    QVERIFY(!list->mouseIsDown());
    QVERIFY(!propertiesWindow());

    // Dragging with the left button still reorders as before.
    press(list, centreOf(list, 1));
    moveTo(list, centreOf(list, 2));
    release(list, centreOf(list, 2));
    QCOMPARE(list->entries(), (QStringList{entries[1], entries[0], entries[2]}));
    form.hide();
}

void PropertiesWindowTest::menuKeyOpensTheCurrentEntrysMenu()
{
    TestContext world;
    QTemporaryDir folder;
    const QString path = copyCorpusWorkbook(kExcelWorkbook, folder.path());
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    fill(list, {QStringLiteral("/w/A.xlsx"), path});
    list->setFocus();
    list->setCurrentEntry(2);

    // The menu key reaches a widget as the platform's keyboard request for a menu (the offscreen
    // platform has no keyboard of its own to send it from).
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    QApplication::sendEvent(list, &menuKey);
    QWidget* window = chooseProperties();
    QVERIFY(window);
    QCOMPARE(labelText(window, "PathText"), path);
    window->close();
    QTRY_VERIFY(!propertiesWindow());
    form.hide();
}

QTEST_MAIN(PropertiesWindowTest)
#include "tst_propertieswindow.moc"
