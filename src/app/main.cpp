#include "procedures/Main.h"
#include "job/Application.h"
#include "platform/Environment.h"
#include "platform/SettingsStore.h"
#include "platform/Termination.h"
#include "platform/widgets/QtPrompts.h"
#include "procedures/AppContext.h"
#include "procedures/ProgramFolder.h"
#include "windows/Form1.h"
#include "windows/PropertiesWindow.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Help and the version are answered before Qt looks for a display, so that they work anywhere.
    QStringList raw;
    for (int i = 1; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    const auto early = quillset::parseProgramArguments(raw, QString()).action;
    if (early == quillset::ProgramArguments::Action::Help || early == quillset::ProgramArguments::Action::Version) {
        const QString text = early == quillset::ProgramArguments::Action::Help
                                 ? quillset::programHelpText()
                                 : QStringLiteral("quillset " QUILLSET_VERSION "\n");
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }

    QApplication application(argc, argv);
    // Ties the windows to the installed desktop entry, for its name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarnwick.Quillset"));
    const quillset::ProgramArguments arguments =
        quillset::parseProgramArguments(QApplication::arguments().mid(1), QDir::currentPath());
    if (arguments.action == quillset::ProgramArguments::Action::UsageError) {
        std::fputs((QStringLiteral("quillset: ") + arguments.error + QLatin1Char('\n') + quillset::programUsageText())
                       .toLocal8Bit()
                       .constData(),
                   stderr);
        return 2;
    }
    quillset::QtPrompts prompts;
    auto settings = quillset::SettingsStore::forCurrentUser();
    quillset::SystemEnvironment environment;
    quillset::job::EngineApplicationFactory spreadsheet;
    quillset::AppContext context{prompts, *settings, environment, spreadsheet,
                                 quillset::programFolderFor(QApplication::applicationDirPath())};
    context.ending.setEndAction(quillset::closeEveryWindow);
    quillset::endOnTerminationSignals([&context] { quillset::EndProgram(context); });

    if (arguments.action == quillset::ProgramArguments::Action::Properties) {
        // Only this window, as a file manager's action opens it; closing it ends the program.
        quillset::openPropertiesWindow(context, arguments.paths.first());
        return application.exec();
    }
    quillset::Form1 form(context);
    form.Form_Load();
    if (quillset::ProgramIsEnding(context))
        return 0;
    form.show();
    // Added once the event loop runs, so that the window is up while a folder is searched.
    if (!arguments.paths.isEmpty())
        QMetaObject::invokeMethod(
            &form, [&form, &arguments] { form.addCommandLinePaths(arguments.paths); }, Qt::QueuedConnection);
    return application.exec();
}
