#include "support/TestContext.h"
#include "support/ThemePalettes.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"
#include "windows/Form2.h"
#include "windows/SkinFramework.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace quillset;
using namespace quillset::test;

namespace {

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double luminance(QRgb rgb)
{
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}
double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// One text on a page: how to show it and how to put blanks of the same length in its place, and where it
// is drawn.
struct PageText {
    QString name;
    QWidget* widget;
    std::function<void(bool blank)> show;
    QRect area; // in the widget; empty: the whole widget
};

QString blanks(const QString& text)
{
    return QString(text.size(), QLatin1Char(' '));
}

// Every text of a page's controls: captions, titles, typed texts (a sample where a box is empty), the
// progress text, the list's header and entries.
QList<PageText> textsOf(QWidget& page)
{
    QList<PageText> texts;
    auto add = [&](const QString& name, QWidget* widget, std::function<void(bool)> show, QRect area = {}) {
        texts.append({name, widget, std::move(show), area});
    };
    for (auto* button : page.findChildren<QAbstractButton*>()) {
        const QString text = button->text();
        add(button->objectName(), button, [=](bool blank) { button->setText(blank ? blanks(text) : text); });
    }
    for (auto* frame : page.findChildren<QGroupBox*>()) {
        const QString title = frame->title();
        add(frame->objectName(), frame, [=](bool blank) { frame->setTitle(blank ? blanks(title) : title); });
    }
    for (auto* box : page.findChildren<QLineEdit*>()) {
        const QString text = box->text().isEmpty() ? QStringLiteral("Typed text") : box->text();
        add(box->objectName(), box, [=](bool blank) { box->setText(blank ? blanks(text) : text); });
    }
    for (auto* box : page.findChildren<QPlainTextEdit*>()) {
        const QString text = QStringLiteral("Typed text");
        add(box->objectName(), box, [=](bool blank) { box->setPlainText(blank ? blanks(text) : text); });
    }
    for (auto* bar : page.findChildren<QProgressBar*>()) {
        const QString format = bar->format();
        add(bar->objectName(), bar, [=](bool blank) { bar->setFormat(blank ? blanks(format) : format); });
    }
    for (auto* list : page.findChildren<FileListView*>()) {
        const QString header = list->headerText();
        QHeaderView* heading = list->header();
        add(list->objectName() + QStringLiteral(" header"), heading,
            [=](bool blank) { list->setHeaderText(blank ? blanks(header) : header); });
        auto* model = qobject_cast<FileListModel*>(list->model());
        for (int index = 1; model && index <= list->count(); ++index) {
            const QString text = list->entryText(index);
            const QString name =
                list->objectName() +
                (index == list->selectedEntry() ? QStringLiteral(" selected entry") : QStringLiteral(" entry"));
            add(
                name, list->viewport(), [=](bool blank) { model->setText(index - 1, blank ? blanks(text) : text); },
                list->entryRect(index));
        }
    }
    return texts;
}

// The weakest contrast of a text's strongest pixel: of all pixels that change when the text is drawn,
// the one most unlike the background drawn there without it. Zero when the text draws nothing.
double textContrast(QWidget& page, const PageText& text)
{
    // Waits for the new text to show: the progress bar draws a new state at its next frame.
    auto grab = [&](bool blank, const QImage& before) {
        text.show(blank);
        QImage image;
        // A text drawn in the background's colour changes nothing; the measure below then reports it.
        (void)QTest::qWaitFor([&] {
            image = page.grab().toImage().convertToFormat(QImage::Format_RGB32);
            return image != before;
        });
        return image;
    };
    const QImage without = grab(true, page.grab().toImage().convertToFormat(QImage::Format_RGB32));
    const QImage with = grab(false, without);
    const QRect local = text.area.isEmpty() ? text.widget->rect() : text.area;
    const QRect area = QRect(text.widget->mapTo(&page, local.topLeft()), local.size()).intersected(with.rect());
    double best = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y))
                best = std::max(best, contrast(with.pixel(x, y), without.pixel(x, y)));
    return best;
}

void writeShippedSkin(const QString& programFolder)
{
    QFile shipped(QStringLiteral(QUILLSET_DATA_DIR "/x/o.cjs"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QVERIFY(QDir().mkpath(programFolder + QStringLiteral("/x")));
    QFile copy(programFolder + QStringLiteral("/x/o.cjs"));
    QVERIFY(copy.open(QIODevice::WriteOnly));
    QVERIFY(copy.write(shipped.readAll()) > 0);
}

} // namespace

class TextContrastTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void everyTextReadable_data();
    void everyTextReadable();
};

void TextContrastTest::cleanup()
{
    QApplication::setPalette(themePalette(false));
    verifyNoWindowsLeft();
}

void TextContrastTest::everyTextReadable_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("skinned");
    QTest::newRow("light") << themePalette(false) << false;
    QTest::newRow("light, skinned") << themePalette(false) << true;
    QTest::newRow("dark") << themePalette(true) << false;
    QTest::newRow("dark, skinned") << themePalette(true) << true;
}

// Every text of both pages stands out from what is drawn behind it (a contrast of at least 4.5 to 1),
// whatever the desktop's palette, with the shipped skin and without.
void TextContrastTest::everyTextReadable()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, skinned);
    QApplication::setPalette(palette);
    TestContext world;
    if (skinned)
        writeShippedSkin(world.programFolder());
    Form1 form1(world.context());
    form1.Form_Load();
    QCOMPARE(form1.skinFramework().isLoaded(), skinned);
    form1.fileList()->addEntry(world.root() + QStringLiteral("/Book1.xlsx"));
    form1.fileList()->addEntry(world.root() + QStringLiteral("/Book2.xlsx"));
    form1.fileList()->setCurrentEntry(1);
    Form2 form2(world.context(), form1);
    form2.Form_Load();

    QStringList weak;
    for (Window* page : {static_cast<Window*>(&form1), static_cast<Window*>(&form2)}) {
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        // No text cursor blinking in a box between two pictures.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        const QList<PageText> texts = textsOf(*page);
        if (page == &form1)
            QVERIFY(std::any_of(texts.begin(), texts.end(), [](const PageText& text) {
                return text.name == QLatin1String("ListView1 selected entry");
            }));
        for (const PageText& text : texts) {
            const double ratio = textContrast(*page, text);
            if (ratio < 4.5)
                weak << QStringLiteral("%1.%2: %3").arg(page->objectName(), text.name).arg(ratio, 0, 'f', 2);
        }
        page->hide();
    }
    QVERIFY2(weak.isEmpty(), qPrintable(weak.join(QStringLiteral(", "))));
    QVERIFY(world.prompts.unexpected().isEmpty());
}

QTEST_MAIN(TextContrastTest)
#include "tst_textcontrast.moc"
