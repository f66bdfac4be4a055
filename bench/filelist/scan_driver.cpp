// Times the folder scan on a real tree, offscreen, through the real main window: the scan alone
// (GetSubDirectories2016), and the whole "Add All Excel File(s) In Folder" click that lists and
// appends every file. A timer asks the list to repaint every 20 ms; the paints that happen before the
// click returns show that the window stays responsive. Prints one line of key=value pairs.
#include "procedures/AddFolder.h"
#include "procedures/Main.h"
#include "support/PaintWatch.h"
#include "support/ScriptedPrompts.h"
#include "support/TestContext.h"
#include "windows/FileListView.h"
#include "windows/Form1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

using namespace quillset;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER EXTENSION\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString extension = QString::fromLocal8Bit(argv[2]);

    // The scan alone.
    test::ScriptedPrompts quiet;
    QStringList folders{folder + QLatin1Char('/')};
    QElapsedTimer clock;
    clock.start();
    GetSubDirectories2016(quiet, folders, true);
    const qint64 scanMs = clock.elapsed();

    // The whole click, with the window shown and asked to repaint as it runs.
    test::TestContext world;
    Form1 form(world.context());
    form.show();
    auto* list = form.findChild<FileListView*>(QStringLiteral("ListView1"));
    test::PaintWatch counter(list->viewport());
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, list, [list] { list->viewport()->update(); });
    repaint.start(20);
    QCoreApplication::processEvents();
    counter.paints = 0;

    world.prompts.answerInput(extension);
    world.prompts.answerFolder(folder);
    clock.restart();
    form.findChild<QPushButton*>(QStringLiteral("PushButton4"))->click();
    const qint64 clickMs = clock.elapsed();
    repaint.stop();

    std::printf("folders=%lld scan_ms=%lld click_ms=%lld entries=%d paints_during_click=%d messages=%lld\n",
                static_cast<long long>(folders.size()), static_cast<long long>(scanMs), static_cast<long long>(clickMs),
                list->count(), counter.paints, static_cast<long long>(world.prompts.messages().size()));
    form.close();
    return 0;
}
