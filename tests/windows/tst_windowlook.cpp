/*
 * Checks how the two windows look and how the pointer reacts: which pointer each control or
 * background gives on hover, how Return, Enter and Space press a focused button, how a skin file
 * at the program folder's x/o.cjs is loaded or refused, which controls get the standard back
 * colour, and whether the shipped cursor, icon and skin files are usable. Most tests build a fresh
 * TestContext, construct the forms on its context, call Form_Load, show the window and wait until
 * it is exposed, then move the mouse with moveOver or send keys. Prompts the program raises are
 * answered from world.prompts and checked afterwards.
 */
#include "procedures/Main.h"
#include "support/TestContext.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"
#include "windows/Form2.h"
#include "windows/SkinFramework.h"
#include "windows/WindowLook.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

using namespace quillset;
using namespace quillset::test;

namespace {

// Installed as the Button and Window colours by initTestCase, so a test can tell whether a window
// still has its own background or was switched to the button face.
const QColor kButtonFace(0xd4, 0xd0, 0xc8);
const QColor kWindowColor(0xff, 0xfb, 0xf0);

// Creates the parent folders, then writes the bytes; a failed open or a short write is recorded as
// a failure of the running test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Comparing the written count with the size catches a partial write as well as a failed one.
    QCOMPARE(file.write(bytes), bytes.size());
}

// Moves the mouse over a point of a widget the way the window system reports it.
void moveOver(QWidget* widget, QPoint at = {})
{
    // A null point means the widget's centre, so (0, 0) cannot be used to aim at the top-left
    // corner.
    QTest::mouseMove(widget, at.isNull() ? widget->rect().center() : at);
    // Lets the enter, leave and hover events run before the caller reads the window's pointer.
    QCoreApplication::processEvents();
}

} // namespace

class WindowLookTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all test functions, so every test sees the palette it sets.
    void initTestCase();
    // Runs after each test function.
    void cleanup() { verifyNoWindowsLeft(); }

    void handOverEveryButton_data();
    void handOverEveryButton();
    void backgroundAndFrameGiveDefault_data();
    void backgroundAndFrameGiveDefault();
    void pointerAfterLeavingAButton_data();
    void pointerAfterLeavingAButton();
    void hourglassKeptDuringHover();
    void handIsTheShippedCursor();
    void propertyPageHover_data();
    void propertyPageHover();
    void propertyPageHourglassKept();
    void keyPressesFocusedButton_data();
    void keyPressesFocusedButton();

    void withoutSkinFileNothingChanges();
    void skinAppliedInOrder();
    void unreadableSkinReportedAtLine106();
    void skinFrameworkRefusesToApplyUnloaded();
    void standardBackColorsOnlyForTheirKinds();

    void shippedHandCursorPointsWithItsFingertip();
    void shippedDragIconReadable();
    void shippedSkinParsesAndShows();
};

void WindowLookTest::initTestCase()
{
    // Button face and window background apart, so a change of colour can be seen.
    QPalette palette = QApplication::palette();
    // With both colours distinct, a background that turns from kWindowColor to kButtonFace shows
    // that standard back colours were applied.
    palette.setColor(QPalette::Button, kButtonFace);
    palette.setColor(QPalette::Window, kWindowColor);
    QApplication::setPalette(palette);
}

// One row per push button of the main window that must give the custom pointer.
void WindowLookTest::handOverEveryButton_data()
{
    QTest::addColumn<QString>("button");
    for (const char* name :
         {"PushButton1", "PushButton2", "PushButton3", "PushButton4", "PushButton5", "PushButton8", "PushButton9"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void WindowLookTest::handOverEveryButton()
{
    QFETCH(QString, button);
    // A new context per test, so one test's program folder and scripted prompts never reach
    // another.
    TestContext world;
    Form1 form(world.context());
    form.Form_Load();
    form.show();
    // Mouse moves only reach a window that is mapped, so the hover test waits for exposure first.
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    moveOver(form.findChild<QPushButton*>(button));
    QCOMPARE(form.mousePointer(), Pointer::Custom);
    QCOMPARE(form.cursor().shape(), Qt::PointingHandCursor); // no HAND-M.CUR in this program folder
    form.close();
}

// Each row names a widget and a point of its own surface; (3, 3) is near the corner, inside the
// background or the frame border.
void WindowLookTest::backgroundAndFrameGiveDefault_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QPoint>("at");
    QTest::newRow("window background") << "Form1" << QPoint(3, 3);
    QTest::newRow("frame border") << "Frame1" << QPoint(3, 3);
}

void WindowLookTest::backgroundAndFrameGiveDefault()
{
    QFETCH(QString, target);
    QFETCH(QPoint, at);
    TestContext world;
    Form1 form(world.context());
    form.Form_Load();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWidget* widget = target == QLatin1String("Form1") ? &form : form.findChild<QWidget*>(target);
    QVERIFY(widget);
    // The point must hit the target itself and not a child control, or the pointer seen would
    // belong to that child.
    QVERIFY(!widget->childAt(at));

    // Hovering a button first gives the custom pointer, so the switch back to Default is visible.
    moveOver(form.findChild<QPushButton*>(QStringLiteral("PushButton3")));
    QCOMPARE(form.mousePointer(), Pointer::Custom);
    moveOver(widget, at);
    QCOMPARE(form.mousePointer(), Pointer::Default);
    QCOMPARE(form.cursor().shape(), Qt::ArrowCursor);
    form.close();
}

void WindowLookTest::pointerAfterLeavingAButton_data()
{
    QTest::addColumn<QString>("target");
    // The Pointer values are stored as int, the type the column declares.
    QTest::addColumn<int>("pointer");
    QTest::newRow("text box inside the frame") << "Text1" << Pointer::Custom;
    // The list has no hover handler; its own mouse handling gives the window the default pointer.
    QTest::newRow("file list") << "ListView1" << Pointer::Default;
}

void WindowLookTest::pointerAfterLeavingAButton()
{
    QFETCH(QString, target);
    QFETCH(int, pointer);
    TestContext world;
    Form1 form(world.context());
    form.Form_Load();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    moveOver(form.findChild<QPushButton*>(QStringLiteral("PushButton1")));
    QCOMPARE(form.mousePointer(), Pointer::Custom);
    auto* widget = form.findChild<QWidget*>(target);
    // A scroll area's mouse events go to its viewport, so the move must land there.
    if (auto* list = qobject_cast<FileListView*>(widget))
        widget = list->viewport();
    moveOver(widget);
    QCOMPARE(form.mousePointer(), pointer);
    form.close();
}

void WindowLookTest::hourglassKeptDuringHover()
{
    TestContext world;
    Form1 form(world.context());
    form.Form_Load();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // While the hourglass is set, hovering a button and then the background must leave it in
    // place.
    form.setMousePointer(Pointer::Hourglass);
    moveOver(form.findChild<QPushButton*>(QStringLiteral("PushButton9")));
    QCOMPARE(form.mousePointer(), Pointer::Hourglass);
    // Without the hourglass this background point would give the default pointer.
    moveOver(&form, QPoint(3, 3));
    QCOMPARE(form.mousePointer(), Pointer::Hourglass);
    QCOMPARE(form.cursor().shape(), Qt::WaitCursor);

    // Once the busy action is over, the rule applies again.
    form.setMousePointer(Pointer::Default);
    moveOver(form.findChild<QPushButton*>(QStringLiteral("PushButton9")));
    QCOMPARE(form.mousePointer(), Pointer::Custom);
    form.close();
}

void WindowLookTest::handIsTheShippedCursor()
{
    TestContext world;
    QFile shipped(QStringLiteral(QUILLSET_DATA_DIR "/HAND-M.CUR"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    // With the cursor file in the program folder, the custom pointer is drawn from it instead of
    // the pointing hand shape.
    writeFile(world.programFolder() + QStringLiteral("/HAND-M.CUR"), shipped.readAll());
    Form1 form(world.context());
    form.Form_Load();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    moveOver(form.findChild<QPushButton*>(QStringLiteral("PushButton4")));
    QCOMPARE(form.mousePointer(), Pointer::Custom);
    QCOMPARE(form.cursor().shape(), Qt::BitmapCursor);
    // The expected cursor is loaded from the same shipped file, so hot spot and picture must match
    // exactly.
    const QCursor expected = loadCursorFile(shipped.fileName());
    QCOMPARE(form.cursor().hotSpot(), expected.hotSpot());
    QCOMPARE(form.cursor().pixmap().toImage(), expected.pixmap().toImage());
    form.close();
}

void WindowLookTest::propertyPageHover_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QPoint>("at");   // (0, 0): the middle of the target
    QTest::addColumn<int>("pointer"); // -1: the pointer stays as it was
    // Buttons give the custom pointer, the page background and every frame border the default one,
    // and the remaining controls keep whatever pointer was set before.
    QTest::newRow("Start Changing") << "PushButton1" << QPoint() << Pointer::Custom;
    QTest::newRow("< Back") << "PushButton2" << QPoint() << Pointer::Custom;
    QTest::newRow("page background") << "Form2" << QPoint(2, 2) << Pointer::Default;
    // One row per frame, named "Frame1" to "Frame8", each probed at (3, 3).
    for (int frame = 1; frame <= 8; ++frame) {
        const QByteArray name = "Frame" + QByteArray::number(frame);
        QTest::newRow(name.constData()) << QString::fromLatin1(name) << QPoint(3, 3) << Pointer::Default;
    }
    QTest::newRow("option button") << "Option3" << QPoint() << -1;
    QTest::newRow("text box") << "Text3" << QPoint() << -1;
    QTest::newRow("comments box") << "Text8" << QPoint() << -1;
    QTest::newRow("progress bar") << "ProgressBar1" << QPoint() << -1;
}

void WindowLookTest::propertyPageHover()
{
    QFETCH(QString, target);
    QFETCH(QPoint, at);
    QFETCH(int, pointer);
    TestContext world;
    Form1 form1(world.context());
    // Form1 is constructed but not loaded; Form2 only needs it as its owner window.
    Form2 form2(world.context(), form1);
    form2.Form_Load();
    form2.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form2));
    QWidget* widget = target == QLatin1String("Form2") ? &form2 : form2.findChild<QWidget*>(target);
    QVERIFY(widget);
    // For a scroll area the probed widget becomes its viewport, where the mouse events arrive.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
        widget = area->viewport();
    // Explicit points must lie on the target itself; a null point means the centre, and a child
    // there is allowed.
    if (!at.isNull())
        QVERIFY(!widget->childAt(at));

    // Start from either pointer, the mouse coming from a control without a hover rule.
    auto* neutral = form2.findChild<QWidget*>(target == QLatin1String("ProgressBar1") ? QStringLiteral("Text3")
                                                                                      : QStringLiteral("ProgressBar1"));
    // Both starting pointers are tried so that a row with -1 proves the target leaves the pointer
    // alone: starting from Custom over Option3, Custom must remain.
    for (int before : {Pointer::Default, Pointer::Custom}) {
        // Moving over a control without a hover rule first makes the next move a fresh enter; the
        // progress bar serves, except when it is itself the target, then Text3 does.
        moveOver(neutral);
        // Set after the neutral move, since that control changes nothing and the value stays as
        // the starting pointer.
        form2.setMousePointer(before);
        moveOver(widget, at);
        QCOMPARE(form2.mousePointer(), pointer < 0 ? before : pointer);
    }
    form2.close();
}

void WindowLookTest::propertyPageHourglassKept()
{
    TestContext world;
    Form1 form1(world.context());
    Form2 form2(world.context(), form1);
    form2.Form_Load();
    form2.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form2));
    // The hourglass must survive hovering a button and then a frame border, either of which would
    // otherwise set a pointer.
    form2.setMousePointer(Pointer::Hourglass);
    moveOver(form2.findChild<QPushButton*>(QStringLiteral("PushButton1")));
    moveOver(form2.findChild<QWidget*>(QStringLiteral("Frame8")), QPoint(3, 3));
    QCOMPARE(form2.mousePointer(), Pointer::Hourglass);
    QCOMPARE(form2.cursor().shape(), Qt::WaitCursor);
    form2.close();
}

void WindowLookTest::keyPressesFocusedButton_data()
{
    QTest::addColumn<bool>("onPropertyPage");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    // Three keys times four buttons give twelve rows, named for example "Help, Return".
    const std::pair<int, QByteArray> keys[] = {
        {Qt::Key_Return, "Return"}, {Qt::Key_Enter, "Enter"}, {Qt::Key_Space, "Space"}};
    for (const auto& [key, keyName] : keys) {
        QTest::newRow(("Help, " + keyName).constData()) << false << "PushButton5" << key;
        QTest::newRow(("Next, " + keyName).constData()) << false << "PushButton2" << key;
        QTest::newRow(("the folder's ..., " + keyName).constData()) << false << "PushButton3" << key;
        QTest::newRow(("Back, " + keyName).constData()) << true << "PushButton2" << key;
    }
}

// Return (or Enter) on a push button that has the focus presses it, just as Space does.
void WindowLookTest::keyPressesFocusedButton()
{
    QFETCH(bool, onPropertyPage);
    QFETCH(QString, button);
    QFETCH(int, key);
    TestContext world;
    Form1 form1(world.context());
    form1.Form_Load();
    Form2 form2(world.context(), form1);
    form2.Form_Load();
    // The cast gives both branches of the conditional the same type.
    QWidget& page = onPropertyPage ? static_cast<QWidget&>(form2) : form1;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Key events go to the focus widget of the active window, so the page is made active before
    // focusing the button.
    QApplication::setActiveWindow(&page);
    auto* pushButton = page.findChild<QPushButton*>(button);
    QVERIFY(pushButton);
    pushButton->setFocus();
    QVERIFY(pushButton->hasFocus());
    // What each press leads to: a box for an empty list, the help text, a cancelled folder picker, the
    // main window shown again.
    if (!onPropertyPage && button == QLatin1String("PushButton3"))
        world.prompts.answerFolder(QString());
    else if (!onPropertyPage)
        world.prompts.answerMessage(MsgBox::Ok);

    // The spy counts clicked signals; each key press must give exactly one.
    QSignalSpy clicked(pushButton, &QPushButton::clicked);
    QTest::keyClick(pushButton, Qt::Key(key));
    QCOMPARE(clicked.count(), 1);
    QVERIFY(world.prompts.scriptDone());
    if (onPropertyPage)
        QVERIFY(form1.isVisible() && !form2.isVisible());
    QVERIFY(world.prompts.unexpected().isEmpty());
    // Both forms are hidden before cleanup runs.
    form1.hide();
    form2.hide();
}

void WindowLookTest::withoutSkinFileNothingChanges()
{
    TestContext world;
    // A folder of that name is no skin file.
    QVERIFY(QDir().mkpath(world.programFolder() + QStringLiteral("/x/o.cjs")));
    Form1 form(world.context());
    form.Form_Load();
    // No prompt was raised while loading.
    QVERIFY(world.prompts.records().isEmpty());
    QVERIFY(!form.autoFillBackground());
    QCOMPARE(form.styleSheet(), QString());
    // The window keeps the palette's window colour: no standard back colours were applied.
    QCOMPARE(form.palette().color(QPalette::Window), kWindowColor);
    auto* frame = form.findChild<QGroupBox*>(QStringLiteral("Frame1"));
    QVERIFY(!frame->autoFillBackground());
    QVERIFY(!form.skinFramework().isLoaded());
    QVERIFY(!form.skinFramework().skinnedWindow());
}

void WindowLookTest::skinAppliedInOrder()
{
    TestContext world;
    // A one-rule sheet, so its effect on the help button's text colour can be checked alone.
    const QByteArray sheet = "QPushButton#PushButton5 { color: #123456; }\n";
    writeFile(world.programFolder() + QStringLiteral("/x/o.cjs"), sheet);
    Form1 form(world.context());
    form.Form_Load();
    QVERIFY(world.prompts.records().isEmpty());

    const SkinFramework& skin = form.skinFramework();
    QCOMPARE(skin.objectName(), QStringLiteral("SkinFramework1"));
    QVERIFY(skin.isLoaded());
    // The skin is applied with SameBaseStyle among its options, and with smooth fonts and hover
    // effects turned on.
    QVERIFY(skin.applyOptions() & SkinFramework::SameBaseStyle);
    QVERIFY(skin.smoothFonts());
    QVERIFY(skin.hoverEffects());
    QCOMPARE(skin.skinnedWindow(), &form);
    QCOMPARE(form.styleSheet(), QString::fromUtf8(sheet));

    // The colours were given before the skin was loaded, and the skin itself takes effect.
    QVERIFY(form.autoFillBackground());
    // Without a skin the window keeps kWindowColor; with one, both the window and Frame1 take the
    // button face.
    QCOMPARE(form.palette().color(QPalette::Window), kButtonFace);
    QCOMPARE(form.findChild<QGroupBox*>(QStringLiteral("Frame1"))->palette().color(QPalette::Window), kButtonFace);
    auto* help = form.findChild<QPushButton*>(QStringLiteral("PushButton5"));
    // Polishing applies the style sheet to the button's palette before its text colour is read.
    help->ensurePolished();
    QCOMPARE(help->palette().color(QPalette::ButtonText), QColor(0x12, 0x34, 0x56));
    // The skin framework owns a QStyle child, and it must be the fusion style.
    auto* base = skin.findChild<QStyle*>();
    QVERIFY(base);
    QCOMPARE(base->name(), QStringLiteral("fusion"));
    QVERIFY(help->testAttribute(Qt::WA_Hover));
}

void WindowLookTest::unreadableSkinReportedAtLine106()
{
    TestContext world;
    // A file that exists but fails when read, whatever the rights of the user running the test.
    const QString unreadable = QStringLiteral("/proc/self/mem");
    // Systems without /proc skip this test rather than fail it.
    if (!QFileInfo(unreadable).isFile())
        QSKIP("no /proc file system here");
    QVERIFY(QDir().mkpath(world.programFolder() + QStringLiteral("/x")));
    // A symbolic link makes x/o.cjs open that file, so loading the skin fails while reading.
    QVERIFY(QFile::link(unreadable, world.programFolder() + QStringLiteral("/x/o.cjs")));
    // One OK answer is scripted for the error message that Form_Load must show.
    world.prompts.answerMessage(MsgBox::Ok);
    Form1 form(world.context());
    form.Form_Load();
    // Exactly one message; a second report of the same failure would fail here.
    QCOMPARE(world.prompts.messages().size(), 1);
    QVERIFY(world.prompts.messages()[0].text.contains(
        QStringLiteral("\r\nin QuillsetApp2021/08/31.Form1.Form_Load at line 106\r\r")));
    // The colours reached before the failure stay; start-up went on.
    QCOMPARE(form.palette().color(QPalette::Window), kButtonFace);
    QVERIFY(!form.skinFramework().skinnedWindow());
    // The title is set after the skin step, so its value shows that Form_Load carried on after the
    // message.
    QCOMPARE(form.windowTitle(), QStringLiteral("Quillset Software"));
}

void WindowLookTest::skinFrameworkRefusesToApplyUnloaded()
{
    // A default-constructed SkinFramework has loaded nothing.
    QWidget window;
    SkinFramework skin;
    // Applying before a successful load throws, and so does loading a file that does not exist;
    // neither leaves the skin loaded or gives the window a style sheet.
    QVERIFY_THROWS_EXCEPTION(std::exception, skin.applyWindow(window));
    QVERIFY_THROWS_EXCEPTION(std::exception, skin.loadSkin(QStringLiteral("/nonexistent/o.cjs"), QString()));
    QVERIFY(!skin.isLoaded());
    QCOMPARE(window.styleSheet(), QString());
}

void WindowLookTest::standardBackColorsOnlyForTheirKinds()
{
    TestContext world;
    // Form_Load is not called here, so only UseStandardBackColors changes colours.
    Form1 form(world.context());
    auto* text1 = form.findChild<QLineEdit*>(QStringLiteral("Text1"));
    auto* help = form.findChild<QPushButton*>(QStringLiteral("PushButton5"));
    // Colours captured before the call, so text boxes and buttons can be shown unchanged after it.
    const QColor textBase = text1->palette().color(QPalette::Base);
    const QColor buttonColor = help->palette().color(QPalette::Button);

    UseStandardBackColors(form);
    QCOMPARE(form.palette().color(QPalette::Window), kButtonFace);
    auto* frame = form.findChild<QGroupBox*>(QStringLiteral("Frame1"));
    // The form and its frames fill their background with the button face; text boxes and buttons
    // keep their own fill and colours.
    QVERIFY(frame->autoFillBackground());
    QCOMPARE(frame->palette().color(QPalette::Window), kButtonFace);
    QVERIFY(!text1->autoFillBackground());
    QVERIFY(!help->autoFillBackground());
    QCOMPARE(text1->palette().color(QPalette::Base), textBase);
    QCOMPARE(help->palette().color(QPalette::Button), buttonColor);
}

void WindowLookTest::shippedHandCursorPointsWithItsFingertip()
{
    // Without an image reader for the cur format the file could not be loaded, and every check
    // below would fail for the wrong reason.
    QVERIFY(QImageReader::supportedImageFormats().contains("cur"));
    const QCursor hand = loadCursorFile(QStringLiteral(QUILLSET_DATA_DIR "/HAND-M.CUR"));
    const QImage image = hand.pixmap().toImage();
    QCOMPARE(image.size(), QSize(32, 32));
    const QPoint hotSpot = hand.hotSpot();
    QVERIFY(image.rect().contains(hotSpot));
    // The hot spot lies inside the 32 by 32 picture on a fully opaque pixel.
    QCOMPARE(qAlpha(image.pixel(hotSpot)), 255);
    // The fingertip is the top of the drawing: nothing is drawn above the hot spot's row.
    for (int y = 0; y < hotSpot.y(); ++y)
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(qAlpha(image.pixel(x, y)), 0);
    // And the hand is more than a finger: it fills a good part of the square below.
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn += qAlpha(image.pixel(x, y)) ? 1 : 0;
    // Of the 1024 pixels more than 150, about 15 per cent, must be drawn; the count is printed on
    // failure.
    QVERIFY2(drawn > 150, qPrintable(QString::number(drawn)));
}

void WindowLookTest::shippedDragIconReadable()
{
    // Needs the ico reader, like the cursor test needs the cur reader.
    QVERIFY(QImageReader::supportedImageFormats().contains("ico"));
    QImage image(QStringLiteral(QUILLSET_DATA_DIR "/drag.ico"));
    QCOMPARE(image.size(), QSize(32, 32));
    QVERIFY(image.hasAlphaChannel());
    QCOMPARE(qAlpha(image.pixel(31, 0)), 0);    // corners stay clear
    QCOMPARE(qAlpha(image.pixel(16, 16)), 255); // the sheet
}

void WindowLookTest::shippedSkinParsesAndShows()
{
    // Static because the handler is a capture-less lambda that must convert to a plain function
    // pointer, so it can only reach a static list.
    static QStringList warnings;
    warnings.clear();
    // Collects every message other than debug output, so style sheet complaints from the shipped
    // skin show up as failures.
    auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg)
            warnings << message;
    });
    TestContext world;
    QFile skin(QStringLiteral(QUILLSET_DATA_DIR "/x/o.cjs"));
    QVERIFY(skin.open(QIODevice::ReadOnly));
    writeFile(world.programFolder() + QStringLiteral("/x/o.cjs"), skin.readAll());
    {
        Form1 form(world.context());
        form.Form_Load();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(!form.grab().isNull());
        auto* next = form.findChild<QPushButton*>(QStringLiteral("PushButton2"));
        // The shipped skin draws the Next button's text in white.
        QCOMPARE(next->palette().color(QPalette::ButtonText), QColor(Qt::white));
        form.close();
    }
    // The previous handler is put back before the checks, so later tests log as usual.
    qInstallMessageHandler(previous);
    QVERIFY(world.prompts.records().isEmpty());
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

QTEST_MAIN(WindowLookTest)
#include "tst_windowlook.moc"
