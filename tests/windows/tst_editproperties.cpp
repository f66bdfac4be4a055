// The Properties window as an editor, through its real widgets: every property shown, cells edited with
// the keyboard, "Save" into the file itself (its modification time kept when asked), "Save Copy As..."
// through the save dialog, a bad date refused with a message, and the window on its own as
// `quillset --properties FILE` opens it.
#include "engine/Document.h"
#include "procedures/DocumentProperties.h"
#include "procedures/PathHelpers.h"
#include "support/ScriptedPrompts.h"
#include "support/TestContext.h"
#include "support/WorkbookFixtures.h"
#include "windows/PropertiesWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace quillset;
using namespace quillset::test;
using engine::BuiltinProperty;

namespace {

// Stamped onto the copy in init(). savesInPlace compares it with the file's time after Save, and
// showsEveryPropertyWideEnough compares it in local time with the window's ModifiedText.
const QDateTime kOldTime(QDate(2001, 2, 3), QTime(4, 5, 6), QTimeZone::utc());

// Scans column 0 from the top, so the first row with that name wins. A missing name gives -1,
// which editCell refuses through its QVERIFY.
int rowOf(QTableWidget* table, const QString& name)
{
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->text() == name)
            return row;
    return -1;
}

// Types text over a cell's value as a user does: F2, the old text selected and deleted, the new text, Return.
void editCell(QTableWidget* table, int row, int column, const QString& text)
{
    QVERIFY(row >= 0);
    table->setFocus();
    table->setCurrentCell(row, column);
    QTest::keyClick(table, Qt::Key_F2);
    QLineEdit* editor = nullptr; // the one open now; an earlier one may wait to be deleted
    for (QLineEdit* each : table->viewport()->findChildren<QLineEdit*>())
        if (each->isVisible())
            editor = each;
    QVERIFY(editor);
    // Ctrl+A and then Delete clear the old value first, so an empty text leaves the cell empty, as
    // savesInPlace needs for Author.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the delegate commits the editor's text in a queued call
    // Checks that the cell took the text before anything is saved, so a failure here points at
    // editing rather than at saving.
    QCOMPARE(table->item(row, column)->text(), text);
}

// Any built-in property as the engine reads it from the file ("" where it has none).
QString valueOf(const QString& path, BuiltinProperty property)
{
    // The file is opened anew on each call. value_or("") makes a missing property and an empty one
    // compare alike.
    return QString::fromStdString(engine::openDocument(NativePath(path))->value(property).value_or(""));
}

// Gives the first custom property with that name in the reopened file, or nullopt when there is
// none.
std::optional<engine::CustomProperty> customOf(const QString& path, const std::string& name)
{
    for (const engine::CustomProperty& each : engine::openDocument(NativePath(path))->customProperties())
        if (each.name == name)
            return each;
    return std::nullopt;
}

} // namespace

// Each test starts from a fresh TestContext and a fresh copy of the LibreOffice corpus workbook,
// with its modification time set back to kOldTime. cleanup then checks the prompts the window
// raised against the scripted answers.
class EditPropertiesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void showsEveryPropertyWideEnough();
    void savesInPlace_data();
    void savesInPlace();
    void savesACopy();
    void refusesABadDate();

private:
    void open();
    QTableWidget* values() const { return window->findChild<QTableWidget*>(QStringLiteral("ValuesTable")); }
    QTableWidget* custom() const { return window->findChild<QTableWidget*>(QStringLiteral("CustomTable")); }
    void click(const char* name)
    {
        QTest::mouseClick(window->findChild<QPushButton*>(QLatin1String(name)), Qt::LeftButton);
    }

    // Recreated in init() for every test, so no scripted answer or prompt record carries over from
    // one test to the next.
    std::unique_ptr<TestContext> world;
    std::unique_ptr<QTemporaryDir> folder;
    QString path;
    // A QPointer becomes null if the window is destroyed, so cleanup's delete is harmless when
    // open() never ran.
    QPointer<PropertiesWindow> window;
};

void EditPropertiesTest::init()
{
    world = std::make_unique<TestContext>();
    folder = std::make_unique<QTemporaryDir>();
    path = copyCorpusWorkbook(kCalcWorkbook, folder->path());
    QVERIFY(!path.isEmpty());
    QFile file(path);
    // setFileTime works only on an open file, hence the ReadWrite open just to set the time.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(kOldTime, QFileDevice::FileModificationTime));
}

void EditPropertiesTest::cleanup()
{
    // Any prompt raised without a scripted answer fails the test, and the failure shows the prompt
    // texts.
    QVERIFY2(world->prompts.unexpected().isEmpty(), qPrintable(world->prompts.unexpected().join(QLatin1Char('\n'))));
    QVERIFY(world->prompts.scriptDone());
    // The window has no parent to delete it, so it must go before verifyNoWindowsLeft checks.
    delete window;
    verifyNoWindowsLeft();
}

// As `quillset --properties FILE` opens it: on its own, a window of the top level.
void EditPropertiesTest::open()
{
    window = openPropertiesWindow(world->context(), path);
    QVERIFY(window->isWindow() && !window->parentWidget());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The window is activated so that editCell's key clicks reach its tables.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

void EditPropertiesTest::showsEveryPropertyWideEnough()
{
    open();
    QCOMPARE(window->windowTitle(), QStringLiteral("59775.xlsx - Properties"));
    // One row for each entry of engine::kEveryProperty, in the same order, as the loop below
    // checks name by name.
    QCOMPARE(values()->rowCount(), int(engine::kEveryProperty.size()));
    for (std::size_t i = 0; i < engine::kEveryProperty.size(); ++i)
        QCOMPARE(values()->item(int(i), 0)->text(), QString::fromUtf8(engine::nameOf(engine::kEveryProperty[i])));
    QCOMPARE(values()->item(rowOf(values(), QStringLiteral("Author")), 1)->text(), QStringLiteral("Guillermo Alvarez"));
    // Dates in local time, to the second.
    const QString created = valueOf(path, BuiltinProperty::Created);
    QVERIFY(!created.isEmpty());
    QCOMPARE(values()->item(rowOf(values(), QStringLiteral("Created")), 1)->text(),
             QDateTime::fromString(created, Qt::ISODate).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("FormatText"))->text(),
             QStringLiteral("Office Open XML workbook"));
    QVERIFY(window->findChild<QLabel*>(QStringLiteral("SizeText"))
                ->text()
                .contains(QStringLiteral("(%1 bytes)").arg(QFileInfo(path).size())));
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("ModifiedText"))->text(),
             kOldTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // In the custom table, column 1 shows the type and column 2, edited in savesInPlace, holds the
    // value.
    QCOMPARE(custom()->item(rowOf(custom(), QStringLiteral("DocSecurity")), 1)->text(), QStringLiteral("integer"));
    // Every row and its names whole, at the first size.
    for (int row = 0; row < values()->rowCount(); ++row)
        for (int column : {0, 1})
            QVERIFY2(values()->viewport()->rect().contains(values()->visualRect(values()->model()->index(row, column))),
                     qPrintable(values()->item(row, 0)->text()));
    // The first column must be wider than the name that is taken as the longest.
    const int widest = values()->fontMetrics().horizontalAdvance(QStringLiteral("TotalEditingTime"));
    QVERIFY(values()->columnWidth(0) > widest);
    // Names are read-only and only the values can be edited.
    QVERIFY(!(values()->item(0, 0)->flags() & Qt::ItemIsEditable));
}

void EditPropertiesTest::savesInPlace_data()
{
    QTest::addColumn<bool>("keepTime");
    QTest::newRow("modification time kept") << true;
    QTest::newRow("modification time now") << false;
}

void EditPropertiesTest::savesInPlace()
{
    QFETCH(bool, keepTime);
    open();
    editCell(values(), rowOf(values(), QStringLiteral("Title")), 1, QStringLiteral("Quarterly figures"));
    // Clearing Author must leave the saved file with no author text; valueOf reads an absent
    // author and an empty one both as "".
    editCell(values(), rowOf(values(), QStringLiteral("Author")), 1, QString());
    // The date is typed in local time.
    editCell(values(), rowOf(values(), QStringLiteral("Created")), 1, QStringLiteral("2020-02-03 04:05:06"));
    editCell(custom(), rowOf(custom(), QStringLiteral("DocSecurity")), 2, QStringLiteral("3"));
    // The click checks the box. The row without it expects a fresh time, so the box must start
    // unchecked.
    if (keepTime)
        QTest::mouseClick(window->findChild<QCheckBox*>(QStringLiteral("KeepTimeCheck")), Qt::LeftButton);
    click("SaveButton");

    QCOMPARE(propertyOf(path, BuiltinProperty::Title), QStringLiteral("Quarterly figures"));
    QCOMPARE(valueOf(path, BuiltinProperty::Author), QString());
    const QDateTime local(QDate(2020, 2, 3), QTime(4, 5, 6));
    // QDateTime equality compares instants, so whatever offset the stored ISO value carries, it
    // must mean 04:05:06 local time.
    QCOMPARE(QDateTime::fromString(valueOf(path, BuiltinProperty::Created), Qt::ISODate), local);
    const std::optional<engine::CustomProperty> security = customOf(path, "DocSecurity");
    QVERIFY(security);
    QCOMPARE(security->value, std::string("3"));
    QCOMPARE(security->type, std::string("integer")); // its type kept
    // With the box checked, the time must still equal kOldTime; without it, any other time passes.
    QCOMPARE(QFileInfo(path).lastModified() == kOldTime, keepTime);
    // Only the file itself: no other file beside it.
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files), QStringList{QStringLiteral("59775.xlsx")});
    // The window shows the file as it is now.
    QCOMPARE(values()->item(rowOf(values(), QStringLiteral("Title")), 1)->text(), QStringLiteral("Quarterly figures"));
    // A save that succeeds raises no prompt at all.
    QVERIFY(world->prompts.records().isEmpty());
}

void EditPropertiesTest::savesACopy()
{
    open();
    const QByteArray before = fileBytes(path);
    editCell(values(), rowOf(values(), QStringLiteral("Subject")), 1, QStringLiteral("Copied"));
    const QString copy = folder->filePath(QStringLiteral("copy.xlsx"));
    // Queues the path that the save dialog will hand back to the window.
    world->prompts.answerSaveFile(copy);
    click("SaveCopyButton");
    QCOMPARE(propertyOf(copy, BuiltinProperty::Subject), QStringLiteral("Copied"));
    QCOMPARE(propertyOf(copy, BuiltinProperty::Author), QStringLiteral("Guillermo Alvarez"));
    // Saving a copy leaves the opened file byte for byte as it was.
    QCOMPARE(fileBytes(path), before);

    // Cancelled, nothing is written.
    world->prompts.answerSaveFile(QString());
    // An empty answer stands for a cancelled dialog.
    click("SaveCopyButton");
    // Two files remain: the original and the copy from the first save.
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files).size(), 2);
}

void EditPropertiesTest::refusesABadDate()
{
    open();
    const QByteArray before = fileBytes(path);
    editCell(values(), rowOf(values(), QStringLiteral("Title")), 1, QStringLiteral("Not saved"));
    // A date text that the window cannot read.
    editCell(values(), rowOf(values(), QStringLiteral("Created")), 1, QStringLiteral("next Tuesday"));
    // Both buttons must refuse in the same way. Each click needs its own OK answer queued for the
    // message it raises.
    for (const char* button : {"SaveButton", "SaveCopyButton"}) {
        world->prompts.answerMessage(MsgBox::Ok);
        click(button);
        const QList<ScriptedPrompts::Record> messages = world->prompts.messages();
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages.last().text, QStringLiteral("\"next Tuesday\" is no date and time for Created. Write it as "
                                                      "YYYY-MM-DD HH:MM:SS, in local time."));
    }
    // Nothing is written, not even the valid Title edit made alongside the bad date.
    QCOMPARE(fileBytes(path), before);
}

QTEST_MAIN(EditPropertiesTest)
#include "tst_editproperties.moc"
