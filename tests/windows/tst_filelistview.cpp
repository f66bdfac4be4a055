/*
 * Drives Form1's file list through real mouse and key events: its look, removal, clearing through
 * PushButton8, reordering by dragging, the drag cursor, edge scrolling and how long entries are
 * drawn. Each test builds its own TestContext and Form1, and most show the form and wait until it
 * is exposed so that the synthetic events land. Entries are numbered from 1 in entryText,
 * centreOf, setCurrentEntry and draggedIndex, and 0 means no entry. An hourglass pointer on the
 * form marks it busy and blocks removal and clearing.
 */
#include "procedures/Main.h"
#include "support/ListDriving.h"
#include "support/ScriptedPrompts.h"
#include "support/TestContext.h"

#include <QFile>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>

using namespace quillset;
using namespace quillset::test;

namespace {

// Five short, distinct paths, so the expected orders read as letters.
const QStringList kFive{QStringLiteral("/w/A.xlsx"), QStringLiteral("/w/B.xlsx"), QStringLiteral("/w/C.xlsx"),
                        QStringLiteral("/w/D.xlsx"), QStringLiteral("/w/E.xlsx")};

// Gives count paths numbered from 1 with two zero-padded digits; numbered(3) gives "Book 01",
// "Book 02" and "Book 03".
QStringList numbered(int count)
{
    QStringList texts;
    for (int i = 1; i <= count; ++i)
        texts << QStringLiteral("/w/Book %1.xlsx").arg(i, 2, 10, QLatin1Char('0'));
    return texts;
}

} // namespace

class FileListViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every test closes its form, and this check fails if any top-level window is left open.
    void cleanup() { verifyNoWindowsLeft(); }

    void listLooksAsDesigned();
    void removal_data();
    void removal();
    void removalOnEmptyListDoesNothing();
    void clearList_data();
    void clearList();
    void dragStraightOntoLastEntry();
    void dragStepByStep();
    void sameTextExchangesNothing();
    void removedOrClearedEntryIsNoLongerDragged();
    void dragCursorFromFileThenArrow();
    void dragCursorWithoutFile();
    void movingOverListGivesDefaultPointerUnlessBusy();
    void edgeScrollFollowsTheList_data();
    void edgeScrollFollowsTheList();
    void keyboardKeepsCurrentEntryInView();
    void longEntryIsCutAtTheColumnEdge();
};

void FileListViewTest::listLooksAsDesigned()
{
    TestContext world;
    Form1 form(world.context());
    form.Form_Load();
    FileListView* list = listOf(form);
    QVERIFY(list);
    // One column only, with the header text shown below.
    QCOMPARE(list->header()->count(), 1);
    QCOMPARE(list->headerText(), QStringLiteral("Excel File(s)"));
    QCOMPARE(list->toolTip(), QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | "
                                             "line to right and out of window to reveal full names."));
    QVERIFY(list->acceptDrops());
    QVERIFY(!list->dragEnabled());
    list->addEntry(QStringLiteral("/w/Ünïcødé €.xlsx"));
    list->addEntry(QStringLiteral("/w/Ünïcødé €.xlsx")); // the list refuses nothing by itself
    QCOMPARE(list->count(), 2);
    // entryText counts from 1, so 2 is the second, duplicate entry.
    QCOMPARE(list->entryText(2), QStringLiteral("/w/Ünïcødé €.xlsx"));
    QCOMPARE(list->model()->columnCount(), 1);
    // Entries are drawn without an icon.
    QVERIFY(list->model()->index(0, 0).data(Qt::DecorationRole).isNull());
}

void FileListViewTest::removal_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("selected"); // from 1; 0 for none
    QTest::addColumn<QStringList>("expected");
    const QStringList withoutC{kFive[0], kFive[1], kFive[3], kFive[4]};
    // Rows for removing entry 3 (C) and entry 5 (E), the Backspace key, a busy form and no
    // selection. Only the busy rows, Backspace and the no-selection row leave all five entries.
    QTest::newRow("double-click removes the selected entry") << "double-click" << false << 3 << withoutC;
    QTest::newRow("Delete removes the selected entry") << "Delete" << false << 3 << withoutC;
    QTest::newRow("Shift+Delete removes it too") << "Shift+Delete" << false << 3 << withoutC;
    QTest::newRow("Delete on the last entry") << "Delete" << false << 5 << kFive.mid(0, 4);
    QTest::newRow("Backspace is ignored") << "Backspace" << false << 3 << kFive;
    QTest::newRow("double-click refused while busy") << "double-click" << true << 3 << kFive;
    QTest::newRow("Delete refused while busy") << "Delete" << true << 3 << kFive;
    QTest::newRow("Delete with nothing selected") << "Delete" << false << 0 << kFive;
}

void FileListViewTest::removal()
{
    QFETCH(QString, how);
    QFETCH(bool, busy);
    QFETCH(int, selected);
    QFETCH(QStringList, expected);
    TestContext world;
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    fill(list, kFive);
    if (selected > 0)
        list->setCurrentEntry(selected);
    // The hourglass is what makes the form count as busy here.
    if (busy)
        form.setMousePointer(Pointer::Hourglass);

    if (how == QLatin1String("double-click")) {
        doubleClick(list, centreOf(list, selected));
    } else {
        // "Shift+Delete" becomes Delete with Shift held, "Backspace" becomes the Backspace key,
        // and every other row uses plain Delete.
        const Qt::Key key = how == QLatin1String("Backspace") ? Qt::Key_Backspace : Qt::Key_Delete;
        const Qt::KeyboardModifiers modifiers =
            how.startsWith(QLatin1String("Shift")) ? Qt::ShiftModifier : Qt::NoModifier;
        QTest::keyClick(list, key, modifiers);
    }
    QCOMPARE(list->entries(), expected);
    // No row raises any prompt, not even the refused ones.
    QVERIFY(world.prompts.records().isEmpty());
    form.close();
}

void FileListViewTest::removalOnEmptyListDoesNothing()
{
    TestContext world;
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    // A double-click on the empty viewport and a Delete on the empty list must not fail or prompt.
    doubleClick(list, list->viewport()->rect().center());
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(list->count(), 0);
    QVERIFY(world.prompts.records().isEmpty());
    form.close();
}

void FileListViewTest::clearList_data()
{
    QTest::addColumn<int>("pointer");
    QTest::addColumn<int>("remaining");
    // The hand pointer (Custom) still allows clearing; only the hourglass refuses it.
    QTest::newRow("default pointer: cleared") << Pointer::Default << 0;
    QTest::newRow("hand pointer: cleared") << Pointer::Custom << 0;
    QTest::newRow("hourglass: refused") << Pointer::Hourglass << 5;
}

void FileListViewTest::clearList()
{
    QFETCH(int, pointer);
    QFETCH(int, remaining);
    TestContext world;
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    fill(list, kFive);
    form.setMousePointer(pointer);
    // PushButton8 is the list's clear button.
    buttonOf(form, "PushButton8")->click();
    QCOMPARE(list->count(), remaining);
    QVERIFY(world.prompts.records().isEmpty());
    form.close();
}

void FileListViewTest::dragStraightOntoLastEntry()
{
    TestContext world;
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    fill(list, kFive);

    // Pressing on entry 2 arms the drag with B as the dragged entry.
    press(list, centreOf(list, 2));
    QVERIFY(list->mouseIsDown());
    QCOMPARE(list->draggedIndex(), 2);
    moveTo(list, centreOf(list, 5));
    release(list, centreOf(list, 5));

    // A jump straight from 2 to 5 exchanges only those two: A B C D E becomes A E C D B.
    QCOMPARE(list->entries(), (QStringList{kFive[0], kFive[4], kFive[2], kFive[3], kFive[1]}));
    QCOMPARE(list->draggedIndex(), 5); // kept after the button comes up
    QVERIFY(!list->mouseIsDown());
    QCOMPARE(list->selectedEntry(), 5);
    QCOMPARE(list->entryText(list->selectedEntry()), kFive[1]);

    // Without a button down, movements change nothing.
    moveTo(list, centreOf(list, 1), false);
    // The move without a button left entry 5 holding B.
    QCOMPARE(list->entryText(5), kFive[1]);
    form.close();
}

void FileListViewTest::dragStepByStep()
{
    TestContext world;
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    fill(list, kFive);

    press(list, centreOf(list, 1));
    // Each step exchanges the dragged entry with its neighbour, so A travels one place at a time
    // to the end.
    for (int i = 2; i <= 5; ++i)
        moveTo(list, centreOf(list, i));
    moveTo(list, centreOf(list, 5)); // a further movement over the same entry exchanges nothing
    release(list, centreOf(list, 5));
    // After the four steps: B C D E A.
    QCOMPARE(list->entries(), (QStringList{kFive[1], kFive[2], kFive[3], kFive[4], kFive[0]}));

    // And back up by two: only the pair involved changes places.
    press(list, centreOf(list, 5));
    moveTo(list, centreOf(list, 3));
    release(list, centreOf(list, 3));
    // From B C D E A, pressing on 5 (A) and moving to 3 (D) exchanges those two and gives B C A E
    // D.
    QCOMPARE(list->entries(), (QStringList{kFive[1], kFive[2], kFive[0], kFive[4], kFive[3]}));
    form.close();
}

void FileListViewTest::sameTextExchangesNothing()
{
    TestContext world;
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    fill(list, {kFive[0], kFive[1], kFive[0]});
    press(list, centreOf(list, 1));
    // Entry 3 has the same text as the dragged entry 1, so nothing is exchanged and the drag stays
    // on 1.
    moveTo(list, centreOf(list, 3));
    QCOMPARE(list->draggedIndex(), 1);
    moveTo(list, centreOf(list, 2));
    release(list, centreOf(list, 2));
    // Moving on to entry 2 (B) exchanges it with entry 1: A B A becomes B A A.
    QCOMPARE(list->entries(), (QStringList{kFive[1], kFive[0], kFive[0]}));
    form.close();
}

void FileListViewTest::removedOrClearedEntryIsNoLongerDragged()
{
    TestContext world;
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    fill(list, kFive);
    // A press and release on entry 2 makes B both selected and dragged.
    press(list, centreOf(list, 2));
    release(list, centreOf(list, 2));
    QTest::keyClick(list, Qt::Key_Delete); // removes B, the dragged entry
    // Removing the dragged entry resets the dragged index to 0.
    QCOMPARE(list->draggedIndex(), 0);
    // A button going down below the last entry arms the drag without an entry to move.
    const QPoint below(list->viewport()->width() / 2, list->viewport()->height() - 2);
    // The lower edge of the viewport lies below the four remaining entries, so there is no entry
    // there.
    QCOMPARE(list->entryAt(below), 0);
    press(list, below);
    moveTo(list, centreOf(list, 1));
    moveTo(list, centreOf(list, 4));
    release(list, centreOf(list, 4));
    // Moves after a press on no entry leave A C D E as they were.
    QCOMPARE(list->entries(), (QStringList{kFive[0], kFive[2], kFive[3], kFive[4]}));

    press(list, centreOf(list, 3));
    release(list, centreOf(list, 3));
    // Clearing the list also resets the index armed on entry 3 just before, so the refilled list
    // does not move below.
    buttonOf(form, "PushButton8")->click();
    fill(list, kFive);
    press(list, below);
    moveTo(list, centreOf(list, 1));
    moveTo(list, centreOf(list, 3));
    release(list, centreOf(list, 3));
    // The refilled list stays in its original order after the press on no entry and the moves.
    QCOMPARE(list->entries(), kFive);
    form.close();
}

void FileListViewTest::dragCursorFromFileThenArrow()
{
    TestContext world;
    // With drag.ico in the program folder, the drag cursor is a bitmap made from it.
    QVERIFY(QFile::copy(QStringLiteral(QUILLSET_DATA_DIR "/drag.ico"),
                        world.programFolder() + QStringLiteral("/drag.ico")));
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    fill(list, kFive);

    press(list, centreOf(list, 1));
    QCOMPARE(list->mousePointer(), Pointer::Custom);
    QCOMPARE(list->viewport()->cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(list->viewport()->cursor().pixmap().size(), QSize(32, 32));
    release(list, centreOf(list, 1));
    // Releasing the button gives the arrow, not the pointer that was shown before the press.
    QCOMPARE(list->mousePointer(), Pointer::Arrow);
    QCOMPARE(list->viewport()->cursor().shape(), Qt::ArrowCursor);
    form.close();
}

void FileListViewTest::dragCursorWithoutFile()
{
    TestContext world;
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    fill(list, kFive);
    press(list, centreOf(list, 1));
    QCOMPARE(list->mousePointer(), Pointer::Custom);
    // Without drag.ico, the drag falls back to Qt's closed-hand cursor, and no prompt reports the
    // missing file.
    QCOMPARE(list->viewport()->cursor().shape(), Qt::ClosedHandCursor);
    release(list, centreOf(list, 1));
    QVERIFY(world.prompts.records().isEmpty());
    form.close();
}

void FileListViewTest::movingOverListGivesDefaultPointerUnlessBusy()
{
    TestContext world;
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    form.setMousePointer(Pointer::Custom);
    moveTo(list, list->viewport()->rect().center(), false);
    // Moving over the list without a button turns the form's hand pointer into the default
    // pointer.
    QCOMPARE(form.mousePointer(), Pointer::Default);
    form.setMousePointer(Pointer::Hourglass);
    moveTo(list, list->viewport()->rect().center(), false);
    // A busy form keeps its hourglass.
    QCOMPARE(form.mousePointer(), Pointer::Hourglass);
    form.close();
}

void FileListViewTest::edgeScrollFollowsTheList_data()
{
    QTest::addColumn<QPoint>("windowAt");
    // Two window positions check that the edge test uses coordinates inside the list, not on the
    // screen.
    QTest::newRow("window near the top of the screen") << QPoint(0, 0);
    QTest::newRow("window further down") << QPoint(200, 420);
}

// The neighbour beyond the entry is scrolled into view when the cursor is within one row of the list's
// edge, wherever the window stands; in the middle of the list nothing scrolls.
void FileListViewTest::edgeScrollFollowsTheList()
{
    QFETCH(QPoint, windowAt);
    TestContext world;
    Form1 form(world.context());
    form.move(windowAt);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    const QStringList texts = numbered(40);
    fill(list, texts);
    QScrollBar* bar = list->verticalScrollBar();
    QCOMPARE(bar->value(), 0);
    // Taken from entry 1, on the assumption that all rows are equally tall.
    const int rowHeight = list->entryRect(1).height();
    const int height = list->viewport()->height();
    // At least four visible rows, so the middle and the two edges are distinct places.
    QVERIFY(height / rowHeight >= 4);
    auto inView = [&](int index) { // from 1
        const QRect rect = list->entryRect(index);
        return rect.top() >= 0 && rect.bottom() < height;
    };

    // In the middle of the list: an exchange, no scrolling.
    press(list, centreOf(list, 1));
    // Entry 2 is far from both edges: A moves to entry 2 and the list does not scroll.
    moveTo(list, centreOf(list, 2));
    QCOMPARE(list->entryText(2), texts[0]);
    QCOMPARE(bar->value(), 0);

    // Within one row of the bottom edge: the entry below the one under the cursor comes into view.
    const QPoint nearBottom(20, height - rowHeight / 2);
    const int under = list->entryAt(nearBottom);
    // The entry below the one under the cursor is hidden before the move.
    QVERIFY(!inView(under + 1));
    moveTo(list, nearBottom);
    // The drag carries A on to the entry under the cursor.
    QCOMPARE(list->entryText(under), texts[0]);
    QVERIFY(inView(under + 1));
    QVERIFY(bar->value() > 0);
    release(list, nearBottom);

    // Within one row of the top edge: the entry above the one under the cursor comes into view.
    const QPoint nearTop(20, rowHeight / 2);
    const int top = list->entryAt(nearTop);
    // The list has scrolled, so the top visible row is no longer entry 1.
    QVERIFY(top > 1);
    QVERIFY(!inView(top - 1));
    const QString moving = list->entryText(top + 1);
    // A new drag starts one row below the top visible row and moves up to within one row of the
    // top edge.
    press(list, centreOf(list, top + 1));
    moveTo(list, nearTop);
    // The dragged text takes the top row's place, and the entry above it scrolls into view.
    QCOMPARE(list->entryText(top), moving);
    QVERIFY(inView(top - 1));
    release(list, nearTop);
    form.close();
}

// Stepping down with the keyboard brings each current entry into view, so Delete removes what the
// user sees.
void FileListViewTest::keyboardKeepsCurrentEntryInView()
{
    TestContext world;
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    const QStringList texts = numbered(30);
    fill(list, texts);
    const int rowHeight = list->entryRect(1).height();
    const int height = list->viewport()->height();
    // Two more steps than there are visible rows, so the list must scroll to follow. With a
    // 200-pixel viewport and 20-pixel rows, 12 presses end on entry 13, texts[12].
    const int steps = height / rowHeight + 2;
    QVERIFY(steps < texts.size());
    auto currentInView = [&] {
        const QRect rect = list->entryRect(list->currentEntry());
        return rect.top() >= 0 && rect.bottom() < height;
    };

    // A click makes entry 1 current before the Down presses.
    press(list, centreOf(list, 1));
    release(list, centreOf(list, 1));
    for (int i = 0; i < steps; ++i)
        QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->entryText(list->currentEntry()), texts[steps]);
    QVERIFY(currentInView());

    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(list->count(), texts.size() - 1);
    QVERIFY(!list->entries().contains(texts[steps]));
    // After the removal, the entry that becomes current is still in view.
    QVERIFY(currentInView());
    form.close();
}

// A long entry is drawn as far as the column reaches and cut there, with no ellipsis: what shows of
// it is exactly the beginning of its text as drawn in a column wide enough for all of it.
void FileListViewTest::longEntryIsCutAtTheColumnEdge()
{
    TestContext world;
    Form1 form(world.context());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FileListView* list = listOf(form);
    list->addEntry(QStringLiteral("/w/") + QString(200, QLatin1Char('W')) + QStringLiteral(".xlsx"));
    const int narrow = 160;
    // The text's width is checked to be more than twice the column, so much of it must be cut.
    list->setColumnWidth(0, narrow);
    QVERIFY(list->fontMetrics().horizontalAdvance(list->entryText(1)) > 2 * narrow);
    const QRect row = list->entryRect(1);
    // The strip compared stops short of the narrow column's right edge, so only pixels inside the
    // column count.
    const QRect shown(row.left(), row.top(), narrow - 12, row.height());
    const QImage cut = list->viewport()->grab(shown).toImage();
    list->setColumnWidth(0, 8000);
    // With a column wide enough for the whole text, the same strip must look identical, which
    // rules out an ellipsis or shifted text.
    const QImage whole = list->viewport()->grab(shown).toImage();
    QCOMPARE(cut, whole);
    form.close();
}

// Creates the application and runs every private slot of the class as a test.
QTEST_MAIN(FileListViewTest)
#include "tst_filelistview.moc"
