#include "support/TestContext.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"
#include "windows/Form2.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

using namespace quillset;
using namespace quillset::test;

namespace {

QString describe(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// The window's frame lies wholly inside its screen's work area; one larger than that area starts at its
// top left corner, so that the title bar stays in reach.
void verifyOnScreen(const QWidget& window)
{
    const QRect available = window.screen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    QRect reach = frame.intersected(available);
    if (frame.width() > available.width())
        reach.setWidth(frame.width());
    if (frame.height() > available.height())
        reach.setHeight(frame.height());
    QVERIFY2(reach == frame, qPrintable(describe(frame) + QStringLiteral(" outside ") + describe(available)));
}

bool fitsOnScreen(const QWidget& window)
{
    const QSize available = window.screen()->availableGeometry().size();
    return window.frameGeometry().width() <= available.width() && window.frameGeometry().height() <= available.height();
}

// The two rectangles share their centre, to a pixel (odd sizes round) and the slack given.
void verifyCentredOn(const QRect& placed, const QRect& on, QSize slack = {})
{
    const QPoint offset = placed.center() - on.center();
    QVERIFY2(qAbs(offset.x()) <= 1 + slack.width() && qAbs(offset.y()) <= 1 + slack.height(),
             qPrintable(describe(placed) + QStringLiteral(" not centred on ") + describe(on)));
}

// Shown and come to rest: a window manager (on an X server) frames and moves a window after it is
// shown, in its own time; it has done so once the frame is there and has stopped moving.
bool shownAndSettled(QWidget& window)
{
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    const bool framedLater = QGuiApplication::platformName() == QLatin1String("xcb");
    QRect last;
    for (int still = 0, polls = 0; still < 5; ++polls) {
        if (polls == 400)
            return false;
        QTest::qWait(25);
        const QRect frame = window.frameGeometry();
        const bool framed = !framedLater || !window.windowHandle()->frameMargins().isNull();
        still = frame == last && framed && !frame.isEmpty() ? still + 1 : 0;
        last = frame;
    }
    return true;
}

void press(QWidget& window, const char* name)
{
    auto* button = window.findChild<QPushButton*>(QLatin1String(name));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

class WindowPlaceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { verifyNoWindowsLeft(); }

    void pagesOpenCentredAndStayPut();
};

// The main window opens in the middle of the screen; each page change opens the other page centred on
// the one it leaves, so going back and forth never moves them; both always lie wholly on the screen.
void WindowPlaceTest::pagesOpenCentredAndStayPut()
{
    TestContext world;
    Form1 form1(world.context());
    form1.Form_Load();
    form1.fileList()->addEntry(world.root() + QStringLiteral("/Book1.xlsx"));
    form1.findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(world.root());
    form1.show();
    QVERIFY(shownAndSettled(form1));
    verifyOnScreen(form1);
    // A window manager tells the frame only once the window is shown: the first showing may be off by
    // half of it. Every later one is placed with the frame known.
    verifyCentredOn(form1.frameGeometry(), form1.screen()->availableGeometry(),
                    (form1.frameGeometry().size() - form1.size()) / 2);
    QRect page1 = form1.frameGeometry();
    QRect page2;
    for (int round = 0; round < 3; ++round) {
        press(form1, "PushButton2");
        Form2* form2 = form1.form2();
        QVERIFY(form2 && form2->isVisible() && !form1.isVisible());
        QVERIFY(shownAndSettled(*form2));
        verifyOnScreen(*form2);
        if (round == 0) {
            page2 = form2->frameGeometry();
            if (fitsOnScreen(*form2))
                verifyCentredOn(page2, page1);
        }
        QCOMPARE(form2->frameGeometry(), page2);

        press(*form2, "PushButton2");
        QVERIFY(form1.isVisible() && !form2->isVisible());
        QVERIFY(shownAndSettled(form1));
        verifyOnScreen(form1);
        if (round == 0) {
            // Back where it started, centred on the page, unless the page was too large for the screen.
            if (fitsOnScreen(*form2)) {
                QCOMPARE(form1.frameGeometry(), page1);
                verifyCentredOn(form1.frameGeometry(), page2);
            }
            page1 = form1.frameGeometry();
        }
        QCOMPARE(form1.frameGeometry(), page1);
    }
    QVERIFY(world.prompts.unexpected().isEmpty());
    form1.hide();
}

QTEST_MAIN(WindowPlaceTest)
#include "tst_windowplace.moc"
