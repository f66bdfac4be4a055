/*
 * Tests the property page by reaching it through the main window's "Next >" button, then clicking
 * and typing into its named controls as a user would. Each test checks both the widgets and the
 * PropertyChoices answers that the page gives for each built-in property. The kRows table ties
 * each property to its frame, its two options and its box. That table feeds the data rows and the
 * loops over all eight frames. Every test builds its own pages, and cleanup checks after each one
 * that no window outlived it.
 */
#include "procedures/Main.h"
#include "support/TestContext.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"
#include "windows/Form2.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace quillset;
using namespace quillset::test;
using engine::BuiltinProperty;

// These declarations let BuiltinProperty and PropertyMode serve as QTest data columns and QFETCH
// types.
Q_DECLARE_METATYPE(quillset::engine::BuiltinProperty)
Q_DECLARE_METATYPE(quillset::PropertyMode)

namespace {

// Both pages as the program has them after start-up, with one listed workbook so "Next >" passes.
struct Pages {
    // world is declared before form1, so it is constructed first. form1's initializer already
    // calls world.context(), so swapping the two members would hand Form1 the context of an object
    // that does not exist yet.
    TestContext world;
    Form1 form1{world.context()};

    Pages()
    {
        // The load runs before the entry is added and before the window is shown, in the order
        // start-up uses.
        form1.Form_Load();
        form1.fileList()->addEntry(world.root() + QStringLiteral("/Book1.xlsx"));
        form1.show();
    }

    Form2* next()
    {
        // The click goes to Form1's own "Next >" button. Callers that depend on the page opening
        // check the returned pointer.
        QTest::mouseClick(form1.findChild<QPushButton*>(QStringLiteral("PushButton2")), Qt::LeftButton);
        return form1.form2();
    }
};

// Ends the whole test process through qFatal when no child has that name, so callers can
// dereference the result without a check.
template <class T>
T* control(QWidget* window, const QString& name)
{
    T* widget = window->findChild<T*>(name);
    if (!widget)
        qFatal("no control %s", qPrintable(name));
    return widget;
}

QRadioButton* option(QWidget* window, const QString& name)
{
    return control<QRadioButton>(window, name);
}

// A click on the option's indicator, as a user selects it.
void select(QWidget* window, const QString& name)
{
    QRadioButton* radio = option(window, name);
    // QTest::mouseClick aims at the widget's centre by default. This click is placed six pixels
    // from the left edge, half way down; for a button 20 pixels high that point is (6, 10).
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
}

QWidget* box(QWidget* window, const QString& name)
{
    return control<QWidget>(window, name);
}

QString boxText(QWidget* window, const QString& name)
{
    QWidget* widget = box(window, name);
    // Line boxes answer through text(). Any other box is read as a QPlainTextEdit, which is what
    // Text8 is.
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        return line->text();
    return qobject_cast<QPlainTextEdit*>(widget)->toPlainText();
}

// The property, its frame, its "Do not change" and "Change to:" options and its box, as the page has them.
struct Row {
    // caption also names the data rows and labels QVERIFY2 failures.
    BuiltinProperty property;
    const char* frame;
    const char* caption;
    const char* doNotChange;
    const char* changeTo;
    const char* box;
};
// choicesFollowTheOptions indexes this table as kRows[int(property)], so each row must sit at its
// property's enum value. The option numbers are not in frame order: Subject's "Do not change" is
// Option5 and its "Change to:" is Option4.
const Row kRows[] = {
    {BuiltinProperty::Title, "Frame1", "Title", "Option2", "Option3", "Text1"},
    {BuiltinProperty::Subject, "Frame2", "Subject", "Option5", "Option4", "Text2"},
    {BuiltinProperty::Author, "Frame3", "Author", "Option6", "Option7", "Text3"},
    {BuiltinProperty::Manager, "Frame4", "Manager", "Option8", "Option9", "Text4"},
    {BuiltinProperty::Company, "Frame5", "Company", "Option10", "Option11", "Text5"},
    {BuiltinProperty::Category, "Frame6", "Category", "Option12", "Option13", "Text6"},
    {BuiltinProperty::Keywords, "Frame7", "Keywords", "Option14", "Option15", "Text7"},
    {BuiltinProperty::Comments, "Frame8", "Comments", "Option16", "Option17", "Text8"},
};

// Shared by the two data functions that run once per frame.
void addRowColumns()
{
    QTest::addColumn<BuiltinProperty>("property");
    QTest::addColumn<QString>("doNotChange");
    QTest::addColumn<QString>("changeTo");
    QTest::addColumn<QString>("box");
}

void addRows()
{
    // Each data row is named by its caption, for example "Title".
    for (const Row& row : kRows)
        QTest::newRow(row.caption) << row.property << QString::fromLatin1(row.doNotChange)
                                   << QString::fromLatin1(row.changeTo) << QString::fromLatin1(row.box);
}

} // namespace

class PropertyPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { verifyNoWindowsLeft(); }

    void layout_data();
    void layout();
    void firstShowing();
    void textChangeSelectsChangeTo_data();
    void textChangeSelectsChangeTo();
    void pastedLongTextIsKeptWhole_data();
    void pastedLongTextIsKeptWhole();
    void typingOverUseFileName();
    void choicesFollowTheOptions_data();
    void choicesFollowTheOptions();
    void choicesReadAfresh();
    void loadEmptiesBoxesOnly();
    void handCursor_data();
    void handCursor();
    void choicesSurviveBackAndNext();
    void closingEitherWindowEndsProgram_data();
    void closingEitherWindowEndsProgram();
};

void PropertyPageTest::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent"); // the frame it stands in, or "Form2"
    QTest::addColumn<QString>("caption");
    // The expected rectangle is in twips. The pixel rectangle comes from Form2's own twipsRect, so
    // the check holds at any screen resolution.
    QTest::addColumn<QRect>("twips");

    auto add = [](const char* name, const char* parent, const char* caption, QRect twips) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent) << QString::fromLatin1(caption)
                            << twips;
    };
    add("PushButton2", "Form2", "< Back", {120, 120, 7800, 405});
    add("Frame1", "Form2", "Title", {120, 600, 7800, 1365});
    add("Frame2", "Form2", "Subject", {120, 2010, 7800, 1080});
    add("Frame3", "Form2", "Author", {120, 3105, 7800, 1080});
    add("Frame4", "Form2", "Manager", {120, 4215, 7800, 1080});
    add("Frame5", "Form2", "Company", {120, 5340, 7800, 1080});
    add("Frame6", "Form2", "Category", {8040, 60, 7800, 1080});
    add("Frame7", "Form2", "Keywords", {8040, 1170, 7800, 1080});
    add("Frame8", "Form2", "Comments", {8040, 2280, 7800, 2625});
    add("RemovePersonalCheck", "Form2", "Remove personal information", {8160, 4935, 4860, 270});
    add("FailuresAtEndCheck", "Form2", "List failures only at the end", {8160, 5205, 4860, 270});
    add("LastRunButton", "Form2", "Last Run...", {13140, 4965, 2700, 405});
    add("PushButton1", "Form2", "Start Changing", {8040, 5490, 5820, 405});
    add("StopButton", "Form2", "Stop", {13980, 5490, 1860, 405});
    add("ProgressBar1", "Form2", "", {8040, 6015, 7800, 405});
    add("Option1", "Frame1", "Use filename as title", {240, 1000, 3135, 255});
    // Every frame places its two options alike: "Do not change" at 300 twips down, "Change to:" at
    // 650, each 1575 twips wide.
    for (const Row& row : kRows) {
        add(row.doNotChange, row.frame, "Do not change", {240, 300, 1575, 255});
        add(row.changeTo, row.frame, "Change to:", {240, 650, 1575, 255});
    }
    // All boxes start at 1920 by 605 twips inside their frame. Only the heights differ: 345 for
    // Text6, 1875 for the comments box, 330 for the rest.
    add("Text1", "Frame1", "", {1920, 605, 5640, 330});
    add("Text2", "Frame2", "", {1920, 605, 5640, 330});
    add("Text3", "Frame3", "", {1920, 605, 5640, 330});
    add("Text4", "Frame4", "", {1920, 605, 5640, 330});
    add("Text5", "Frame5", "", {1920, 605, 5640, 330});
    add("Text6", "Frame6", "", {1920, 605, 5640, 345});
    add("Text7", "Frame7", "", {1920, 605, 5640, 330});
    add("Text8", "Frame8", "", {1920, 605, 5640, 1875});
}

void PropertyPageTest::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QString, caption);
    QFETCH(QRect, twips);

    Pages pages;
    Form2* form2 = pages.next();
    QVERIFY(form2);
    // The window size is checked again on every data row: 15960 by 6510 twips.
    QCOMPARE(form2->size(), QSize(form2->twipsToPixelsX(15960), form2->twipsToPixelsY(6510)));
    QWidget* widget = control<QWidget>(form2, name);
    // The expected parent must be the widget's direct parent, so a control nested one level deeper
    // inside its frame fails here.
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), form2->twipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
    // Captions are checked only on buttons and group boxes. The text boxes and the progress bar,
    // whose rows give an empty caption, are checked for geometry and parent only.
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        QCOMPARE(button->text(), caption);
    if (auto* frame = qobject_cast<QGroupBox*>(widget))
        QCOMPARE(frame->title(), caption);
}

void PropertyPageTest::firstShowing()
{
    Pages pages;
    Form2* form2 = pages.next();
    QVERIFY(form2);
    QVERIFY(form2->isVisible());
    QVERIFY(!form2->parentWidget()); // an ordinary window of its own
    QCOMPARE(form2->windowTitle(), QStringLiteral("Quillset Software"));
    QVERIFY(!form2->windowIcon().isNull());
    for (const Row& row : kRows) {
        // Every frame opens on "Do not change", with an empty box, and the page reports
        // DoNotChange with empty text.
        QVERIFY2(option(form2, QString::fromLatin1(row.doNotChange))->isChecked(), row.caption);
        QVERIFY2(!option(form2, QString::fromLatin1(row.changeTo))->isChecked(), row.caption);
        QCOMPARE(boxText(form2, QString::fromLatin1(row.box)), QString());
        const PropertyChoice choice = form2->choice(row.property);
        QCOMPARE(choice.mode, PropertyMode::DoNotChange);
        QCOMPARE(choice.text, QString());
    }
    // The title's third option also starts unchecked.
    QVERIFY(!option(form2, QStringLiteral("Option1"))->isChecked());

    // The standard background: the button face on the window, its frames and its options only.
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    QVERIFY(form2->autoFillBackground());
    QCOMPARE(form2->palette().color(QPalette::Window), buttonFace);
    for (const char* name : {"Frame2", "Frame8", "Option1", "Option4", "Option17"}) {
        QWidget* widget = control<QWidget>(form2, QLatin1String(name));
        QVERIFY2(widget->autoFillBackground(), name);
        QCOMPARE(widget->palette().color(QPalette::Window), buttonFace);
    }
    // The text boxes and push buttons keep their own backgrounds.
    QVERIFY(!box(form2, QStringLiteral("Text1"))->autoFillBackground());
    QVERIFY(!control<QPushButton>(form2, QStringLiteral("PushButton1"))->autoFillBackground());

    auto* bar = control<QProgressBar>(form2, QStringLiteral("ProgressBar1"));
    // The named bar and the page's progressBar() accessor must be the same object.
    QCOMPARE(bar, form2->progressBar());
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 0);
    QVERIFY(bar->isTextVisible());
    QCOMPARE(bar->text(), QStringLiteral("Progress Bar"));
    // Reaching the page raises no message, file dialog or other prompt.
    QVERIFY(pages.world.prompts.records().isEmpty());
}

void PropertyPageTest::textChangeSelectsChangeTo_data()
{
    addRowColumns();
    addRows();
}

void PropertyPageTest::textChangeSelectsChangeTo()
{
    QFETCH(BuiltinProperty, property);
    QFETCH(QString, doNotChange);
    QFETCH(QString, changeTo);
    QFETCH(QString, box);
    // QFETCH declares a local named box, which hides the box() helper inside this function. That
    // is why the name is copied and control<QWidget> is used instead.
    const QString name = box;

    Pages pages;
    Form2* form2 = pages.next();
    QWidget* edit = control<QWidget>(form2, name);
    // A single keystroke is enough to move the frame to "Change to:".
    typeText(edit, QStringLiteral("K"));
    QVERIFY(option(form2, changeTo)->isChecked());
    QVERIFY(!option(form2, doNotChange)->isChecked());
    QCOMPARE(form2->choice(property).mode, PropertyMode::ChangeTo);
    QCOMPARE(form2->choice(property).text, QStringLiteral("K"));

    // Emptying the box again leaves "Change to:", so the run writes an empty value.
    QTest::keyClick(edit, Qt::Key_Backspace);
    // The box is really empty, yet the option stays where typing put it.
    QCOMPARE(boxText(form2, name), QString());
    QVERIFY(option(form2, changeTo)->isChecked());
    QCOMPARE(form2->choice(property).mode, PropertyMode::ChangeTo);
    QCOMPARE(form2->choice(property).text, QString());

    // Only this frame moved.
    for (const Row& row : kRows)
        if (row.property != property)
            QCOMPARE(form2->choice(row.property).mode, PropertyMode::DoNotChange);
}

void PropertyPageTest::pastedLongTextIsKeptWhole_data()
{
    addRowColumns();
    addRows();
}

// A text far longer than a line box holds by default, pasted as a user would: all of it is the value.
void PropertyPageTest::pastedLongTextIsKeptWhole()
{
    QFETCH(BuiltinProperty, property);
    QFETCH(QString, box);
    const QString name = box;
    QString text;
    // Appends "word0 ", "word1 " and so on until the text reaches 70000 characters. That is more
    // than twice QLineEdit's default maximum length of 32767.
    for (int i = 0; text.size() < 70000; ++i)
        text += QStringLiteral("word%1 ").arg(i);

    Pages pages;
    Form2* form2 = pages.next();
    QWidget* edit = control<QWidget>(form2, name);
    QApplication::clipboard()->setText(text);
    // Confirms the clipboard took all of the text, so a short box cannot be blamed on the
    // clipboard.
    QCOMPARE(QApplication::clipboard()->text(), text);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    // Sizes are compared first, so a failure prints two lengths rather than 70000 characters.
    QCOMPARE(boxText(form2, name).size(), text.size());
    QCOMPARE(form2->choice(property).mode, PropertyMode::ChangeTo);
    QCOMPARE(form2->choice(property).text, text);
}

void PropertyPageTest::typingOverUseFileName()
{
    Pages pages;
    Form2* form2 = pages.next();
    // Option1 exists only in the Title frame.
    select(form2, QStringLiteral("Option1"));
    QVERIFY(option(form2, QStringLiteral("Option1"))->isChecked());
    QVERIFY(!option(form2, QStringLiteral("Option2"))->isChecked());
    QCOMPARE(form2->choice(BuiltinProperty::Title).mode, PropertyMode::UseFileName);

    // Typing moves the frame to "Change to:" (Option3), not back to "Do not change".
    typeText(box(form2, QStringLiteral("Text1")), QStringLiteral("Q3 figures"));
    QVERIFY(option(form2, QStringLiteral("Option3"))->isChecked());
    QVERIFY(!option(form2, QStringLiteral("Option1"))->isChecked());
    QCOMPARE(form2->choice(BuiltinProperty::Title).mode, PropertyMode::ChangeTo);
    QCOMPARE(form2->choice(BuiltinProperty::Title).text, QStringLiteral("Q3 figures"));
}

void PropertyPageTest::choicesFollowTheOptions_data()
{
    QTest::addColumn<BuiltinProperty>("property");
    QTest::addColumn<QString>("typed");    // typed into the box first
    QTest::addColumn<QString>("selected"); // then this option selected by hand
    QTest::addColumn<PropertyMode>("mode");
    QTest::addColumn<QString>("text");

    // In every row the option chosen last sets the mode. The text keeps whatever was typed, even
    // when the mode ignores it.
    QTest::newRow("Change to: with an empty box is an empty ChangeTo") << BuiltinProperty::Subject << ""
                                                                       << "Option4" << PropertyMode::ChangeTo << "";
    QTest::newRow("Do not change after typing keeps the text and changes nothing")
        << BuiltinProperty::Author << "Ann Lee"
        << "Option6" << PropertyMode::DoNotChange << "Ann Lee";
    QTest::newRow("Use filename as title after typing") << BuiltinProperty::Title << "typed title"
                                                        << "Option1" << PropertyMode::UseFileName << "typed title";
    QTest::newRow("Use filename as title with an empty box") << BuiltinProperty::Title << ""
                                                             << "Option1" << PropertyMode::UseFileName << "";
    QTest::newRow("non-ASCII keywords") << BuiltinProperty::Keywords << "Größe; 売上; zoë"
                                        << "Option15" << PropertyMode::ChangeTo << "Größe; 売上; zoë";
}

void PropertyPageTest::choicesFollowTheOptions()
{
    QFETCH(BuiltinProperty, property);
    QFETCH(QString, typed);
    QFETCH(QString, selected);
    QFETCH(PropertyMode, mode);
    QFETCH(QString, text);

    Pages pages;
    Form2* form2 = pages.next();
    // Relies on kRows being in enum order.
    const Row& row = kRows[int(property)];
    typeText(box(form2, QString::fromLatin1(row.box)), typed);
    select(form2, selected);
    QVERIFY(option(form2, selected)->isChecked());

    // Reads through the PropertyChoices base rather than through Form2 itself.
    const PropertyChoices& choices = *form2;
    QCOMPARE(choices.choice(property).mode, mode);
    QCOMPARE(choices.choice(property).text, text);
}

void PropertyPageTest::choicesReadAfresh()
{
    Pages pages;
    Form2* form2 = pages.next();
    // The reference is taken once. Later calls still show later edits, because each choice() call
    // reports the controls as they stand.
    const PropertyChoices& choices = *form2;
    QCOMPARE(choices.choice(BuiltinProperty::Comments).mode, PropertyMode::DoNotChange);

    auto* comments = control<QPlainTextEdit>(form2, QStringLiteral("Text8"));
    typeText(comments, QStringLiteral("first"));
    // Return inserts a line break in the plain-text box, so the value becomes "first\nsecond".
    QTest::keyClick(comments, Qt::Key_Return);
    typeText(comments, QStringLiteral("second"));
    QCOMPARE(choices.choice(BuiltinProperty::Comments).mode, PropertyMode::ChangeTo);
    QCOMPARE(choices.choice(BuiltinProperty::Comments).text, QStringLiteral("first\nsecond"));

    // Switching to "Do not change" and back keeps the text in the box. The "!" then lands after
    // it.
    select(form2, QStringLiteral("Option16"));
    QCOMPARE(choices.choice(BuiltinProperty::Comments).mode, PropertyMode::DoNotChange);
    select(form2, QStringLiteral("Option17"));
    typeText(comments, QStringLiteral("!"));
    QCOMPARE(choices.choice(BuiltinProperty::Comments).text, QStringLiteral("first\nsecond!"));
}

void PropertyPageTest::loadEmptiesBoxesOnly()
{
    // The load step empties the boxes; the options it leaves as they are.
    TestContext world;
    // The pages are built directly, without "Next >", and are never shown.
    Form1 form1(world.context());
    Form2 form2(world.context(), form1);
    for (const Row& row : kRows)
        typeText(box(&form2, QString::fromLatin1(row.box)), QStringLiteral("before load"));
    form2.Form_Load();
    for (const Row& row : kRows) {
        QCOMPARE(boxText(&form2, QString::fromLatin1(row.box)), QString());
        QVERIFY2(option(&form2, QString::fromLatin1(row.changeTo))->isChecked(), row.caption);
        QCOMPARE(form2.choice(row.property).mode, PropertyMode::ChangeTo);
    }
    QVERIFY(world.prompts.records().isEmpty());
}

void PropertyPageTest::handCursor_data()
{
    QTest::addColumn<QByteArray>("cursorFile"); // empty: no file
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("report"); // empty: none

    // A 16 by 16 black image saved as PNG gives a file that QImage can read, for the "present"
    // row.
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "png");
    }
    // Three cases: no file, a readable file, and bytes that no reader accepts. In the last case
    // the expected report's %1 is filled with the program folder when it is checked.
    QTest::newRow("missing: nothing happens") << QByteArray() << false << "";
    QTest::newRow("present: loaded") << png << true << "";
    QTest::newRow("unreadable: reported at line 108, load goes on")
        << QByteArray("not a cursor") << false
        << "Invalid picture: %1/HAND-M.CUR\r\nin QuillsetApp2021/08/31.Form2.Form_Load at line 108\r\r";
}

void PropertyPageTest::handCursor()
{
    QFETCH(QByteArray, cursorFile);
    QFETCH(bool, loaded);
    QFETCH(QString, report);

    Pages pages;
    // The file is written before "Next >" is clicked, so it is there when the page opens.
    if (!cursorFile.isEmpty()) {
        QFile file(pages.world.programFolder() + QStringLiteral("/HAND-M.CUR"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(cursorFile);
    }
    // An OK answer is scripted only when a message is expected. In the other rows the message list
    // must stay empty.
    if (!report.isEmpty())
        pages.world.prompts.answerMessage(MsgBox::Ok);
    Form2* form2 = pages.next();
    QVERIFY(form2);
    QCOMPARE(form2->hasMouseIcon(), loaded);
    const auto messages = pages.world.prompts.messages();
    if (report.isEmpty()) {
        QVERIFY(messages.isEmpty());
    } else {
        QCOMPARE(messages.size(), 1);
        // startsWith is used because the message may go on past the expected text.
        QVERIFY2(messages[0].text.startsWith(report.arg(pages.world.programFolder())), qPrintable(messages[0].text));
        QCOMPARE(messages[0].title, QStringLiteral("Application Error"));
    }
    // The steps after the cursor ran all the same.
    QCOMPARE(form2->windowTitle(), QStringLiteral("Quillset Software"));
    QVERIFY(form2->isVisible());
}

void PropertyPageTest::choicesSurviveBackAndNext()
{
    Pages pages;
    // A second entry, so the list that must survive the round trips has more than one file.
    pages.form1.fileList()->addEntry(pages.world.root() + QStringLiteral("/Book2.xls"));
    const QStringList list = pages.form1.fileList()->entries();
    const QString folder = pages.form1.outputFolder();

    Form2* form2 = pages.next();
    // Sets a mix of states: title from the file name, Author typed, Manager typed and then set
    // back to "Do not change", Category on "Change to:" with an empty box, and Comments typed.
    select(form2, QStringLiteral("Option1"));
    typeText(box(form2, QStringLiteral("Text3")), QStringLiteral("Ann Lee"));
    typeText(box(form2, QStringLiteral("Text4")), QStringLiteral("kept but unused"));
    select(form2, QStringLiteral("Option8"));
    select(form2, QStringLiteral("Option13"));
    typeText(box(form2, QStringLiteral("Text8")), QStringLiteral("note"));

    auto snapshot = [&] {
        // The snapshot follows kBuiltinProperties order. The indices checked below assume that
        // order starts with Title, Subject, Author, Manager, Company, Category.
        QList<QPair<int, QString>> state;
        for (BuiltinProperty property : engine::kBuiltinProperties)
            state << qMakePair(int(form2->choice(property).mode), form2->choice(property).text);
        return state;
    };
    const auto before = snapshot();
    QCOMPARE(before[0].first, int(PropertyMode::UseFileName));
    QCOMPARE(before[2], qMakePair(int(PropertyMode::ChangeTo), QStringLiteral("Ann Lee")));
    QCOMPARE(before[3], qMakePair(int(PropertyMode::DoNotChange), QStringLiteral("kept but unused")));
    QCOMPARE(before[5], qMakePair(int(PropertyMode::ChangeTo), QString()));

    // Three rounds, so a loss that only shows on a repeated visit is caught.
    for (int round = 0; round < 3; ++round) {
        QTest::mouseClick(control<QPushButton>(form2, QStringLiteral("PushButton2")), Qt::LeftButton);
        QVERIFY(pages.form1.isVisible());
        QVERIFY(!form2->isVisible());
        QCOMPARE(pages.form1.fileList()->entries(), list);
        QCOMPARE(pages.form1.outputFolder(), folder);

        QCOMPARE(pages.next(), form2); // the same page, not a new one
        QVERIFY(form2->isVisible());
        QVERIFY(!pages.form1.isVisible());
        QCOMPARE(snapshot(), before);
    }
    QVERIFY(pages.world.prompts.records().isEmpty());
    // Going back and forward must not mark the program as ending.
    QVERIFY(!ProgramIsEnding(pages.world.context()));
}

void PropertyPageTest::closingEitherWindowEndsProgram_data()
{
    QTest::addColumn<bool>("closeForm2");
    QTest::newRow("closing the property page") << true;
    QTest::newRow("closing the main window after Back") << false;
}

void PropertyPageTest::closingEitherWindowEndsProgram()
{
    QFETCH(bool, closeForm2);
    Pages pages;
    Form2* form2 = pages.next();
    // Waits until the page is on screen, so the close acts on a window that is really shown.
    QVERIFY(QTest::qWaitForWindowExposed(form2));
    if (closeForm2) {
        form2->close();
    } else {
        // Goes back first, so the main window is the visible one when it is closed.
        QTest::mouseClick(control<QPushButton>(form2, QStringLiteral("PushButton2")), Qt::LeftButton);
        pages.form1.close();
    }
    // Either close marks the program as ending and hides both pages.
    QVERIFY(ProgramIsEnding(pages.world.context()));
    QVERIFY(!form2->isVisible());
    QVERIFY(!pages.form1.isVisible());
}

QTEST_MAIN(PropertyPageTest)
#include "tst_propertypage.moc"
