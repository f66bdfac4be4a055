// Drives the real windows offscreen through a user's whole job and times its two waits: "Add All Excel
// File(s) In Folder" over a tree, then "Start Changing" with Author set, writing into an output folder.
// Paints of the list (asked for every 20 ms during the scan) and of the progress bar are counted, and
// the resident set before and after listing gives the memory per listed entry. Prints one line of
// key=value pairs.
#include "procedures/Main.h"
#include "support/PaintWatch.h"
#include "support/ScriptedPrompts.h"
#include "support/TestContext.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <string>

using namespace quillset;

namespace {

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKb(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

template <typename T>
T* child(QWidget* window, const char* name)
{
    T* found = window->findChild<T*>(QLatin1String(name));
    if (!found) {
        std::fprintf(stderr, "no %s\n", name);
        std::exit(1);
    }
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s TREE EXTENSION OUTPUT\n", argv[0]);
        return 2;
    }
    const QString tree = QString::fromLocal8Bit(argv[1]);
    const QString extension = QString::fromLocal8Bit(argv[2]);
    const QString output = QString::fromLocal8Bit(argv[3]);

    test::TestContext world;
    Form1 form(world.context());
    form.Form_Load();
    form.show();
    auto* list = child<FileListView>(&form, "ListView1");
    test::PaintWatch listPaints(list->viewport());
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, list, [list] { list->viewport()->update(); });
    QCoreApplication::processEvents();
    const long rssBeforeKb = statusKb("VmRSS");

    // "Add All Excel File(s) In Folder", with the list asked to repaint meanwhile.
    world.prompts.answerInput(extension);
    world.prompts.answerFolder(tree);
    listPaints.paints = 0;
    repaint.start(20);
    QElapsedTimer clock;
    clock.start();
    child<QPushButton>(&form, "PushButton4")->click();
    const qint64 addMs = clock.elapsed();
    repaint.stop();
    QCoreApplication::processEvents();
    const long rssListedKb = statusKb("VmRSS");

    // "Next >" to the property page, Author "Change to:", then "Start Changing".
    child<QLineEdit>(&form, "Text1")->setText(output + QLatin1Char('/'));
    child<QPushButton>(&form, "PushButton2")->click();
    QWidget* page = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("Form2") && window->isVisible())
            page = window;
    }
    if (!page) {
        std::fprintf(stderr, "the property page did not open\n");
        return 1;
    }
    child<QRadioButton>(page, "Option7")->click();
    child<QLineEdit>(page, "Text3")->setText(QStringLiteral("Bench Author"));
    auto* bar = child<QProgressBar>(page, "ProgressBar1");
    test::PaintWatch barPaints(bar);
    world.prompts.answerMessage(1); // "Done."
    QCoreApplication::processEvents();
    clock.restart();
    child<QPushButton>(page, "PushButton1")->click();
    const qint64 runMs = clock.elapsed();

    const int entries = list->count();
    std::printf("entries=%d add_ms=%lld run_ms=%lld list_paints_during_add=%d bar_paints_during_run=%d "
                "rss_before_kb=%ld rss_listed_kb=%ld peak_kb=%ld messages=%lld unexpected=%lld\n",
                entries, static_cast<long long>(addMs), static_cast<long long>(runMs), listPaints.paints,
                barPaints.paints, rssBeforeKb, rssListedKb, statusKb("VmHWM"),
                static_cast<long long>(world.prompts.messages().size()),
                static_cast<long long>(world.prompts.unexpected().size()));
    page->close();
    form.close();
    return world.prompts.unexpected().isEmpty() ? 0 : 1;
}
