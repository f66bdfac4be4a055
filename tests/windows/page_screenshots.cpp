// Draws both pages as a user sees them, without and with the skin file beside the program, in a light
// and in a dark palette, and the results window of a run with failures, and saves
// them as PNG files into the folder given on the command line. Run it on a real display (e.g. under
// xvfb-run) so that fonts are drawn as they are on a desktop; scripts/screenshots does that.

#include "procedures/Main.h"
#include "support/TestContext.h"
#include "support/ThemePalettes.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"
#include "windows/Form2.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cstdio>

using namespace quillset;

namespace {

bool save(QWidget& window, const QString& file)
{
    QTest::qWait(200); // let the window settle before it is drawn
    if (window.grab().save(file, "png"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    return false;
}

// A real run over the samples and two files that fail, their failures kept for the end.
bool shootResults(test::TestContext& world, Form1& form1, Form2& form2, const QString& folder)
{
    const QString reports = world.root() + QStringLiteral("/Reports/");
    QDir().mkpath(reports);
    form1.fileList()->clearEntries();
    const QString samples = QStringLiteral(QUILLSET_DATA_DIR) + QStringLiteral("/Samples/");
    QStringList names = QDir(samples).entryList(QDir::Files, QDir::Name);
    for (const QString& name : names)
        QFile::copy(samples + name, reports + name);
    for (const QString& name : {QStringLiteral("Minutes.xlsx"), QStringLiteral("Old export.xls")}) {
        QFile file(reports + name);
        if (!file.open(QIODevice::WriteOnly) || file.write("not an office document\n") < 0)
            return false;
        names.insert(2, name);
    }
    for (const QString& name : names)
        form1.fileList()->addEntry(reports + name);
    form2.findChild<QCheckBox*>(QStringLiteral("FailuresAtEndCheck"))->setChecked(true);
    world.prompts.answerMessage(MsgBox::Ok); // "Done."
    form2.findChild<QPushButton*>(QStringLiteral("PushButton1"))->click();
    QWidget* results = form2.findChild<QWidget*>(QStringLiteral("RunResultsWindow"));
    if (!results || !QTest::qWaitForWindowExposed(results))
        return false;
    const bool saved = save(*results, folder + QStringLiteral("/run-results.png"));
    results->close();
    return saved;
}

// Both pages of one run of the program; suffix names the variant in the file names.
bool shootPages(const QString& folder, bool dark, bool withSkin)
{
    const QString suffix =
        QString(dark ? QStringLiteral("-dark") : QString()) + (withSkin ? QStringLiteral("-skin") : QString());
    // Light is the desktop's own palette; dark as a dark desktop theme hands it over.
    static const QPalette desktop = QApplication::palette();
    QApplication::setPalette(dark ? test::themePalette(true) : desktop);
    test::TestContext world;
    const QString data = QStringLiteral(QUILLSET_DATA_DIR);
    QFile::copy(data + QStringLiteral("/HAND-M.CUR"), world.programFolder() + QStringLiteral("/HAND-M.CUR"));
    if (withSkin) {
        QDir().mkpath(world.programFolder() + QStringLiteral("/x"));
        QFile::copy(data + QStringLiteral("/x/o.cjs"), world.programFolder() + QStringLiteral("/x/o.cjs"));
    }
    world.environment.desktop = QStringLiteral("/home/ann/Desktop");
    QDir().mkpath(world.root() + QStringLiteral("/Results"));

    Form1 form1(world.context());
    form1.Form_Load();
    for (const char* name : {"Budget 2021.xlsx", "Sales Q1.xls", "Sales Q2.xls", "Staff list.xlsm"})
        form1.fileList()->addEntry(QStringLiteral("/home/ann/Reports/") + QLatin1String(name));
    auto* text1 = form1.findChild<QLineEdit*>(QStringLiteral("Text1"));
    text1->setText(QStringLiteral("/home/ann/Reports/With properties/"));
    form1.show();
    if (!QTest::qWaitForWindowExposed(&form1))
        return false;
    bool saved = save(form1, folder + QStringLiteral("/form1-main-window") + suffix + QStringLiteral(".png"));

    // "Next >" wants a folder that exists.
    text1->setText(world.root() + QStringLiteral("/Results/"));
    form1.findChild<QPushButton*>(QStringLiteral("PushButton2"))->click();
    Form2* form2 = form1.form2();
    if (!form2 || !QTest::qWaitForWindowExposed(form2))
        return false;
    form2->findChild<QRadioButton*>(QStringLiteral("Option1"))->click();
    test::typeText(form2->findChild<QWidget*>(QStringLiteral("Text3")), QStringLiteral("Ann Lee"));
    test::typeText(form2->findChild<QWidget*>(QStringLiteral("Text5")), QStringLiteral("Tarnwick Ltd"));
    test::typeText(form2->findChild<QWidget*>(QStringLiteral("Text8")), QStringLiteral("Checked by finance."));
    saved = save(*form2, folder + QStringLiteral("/form2-property-page") + suffix + QStringLiteral(".png")) && saved;
    if (!dark && !withSkin)
        saved = shootResults(world, form1, *form2, folder) && saved;
    form2->hide();
    return saved;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: page_screenshots FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    bool saved = true;
    for (bool dark : {false, true})
        for (bool withSkin : {false, true})
            saved = shootPages(folder, dark, withSkin) && saved;
    return saved ? 0 : 1;
}
