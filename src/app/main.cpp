#include "frame/Main.h"
#include "Application.h"
#include "Environment.h"
#include "QtPrompts.h"
#include "SettingsStore.h"
#include "Termination.h"
#include "frame/AppContext.h"
#include "frame/Form1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    quillset::endOnTerminationSignals(quillset::EndProgram);

    quillset::QtPrompts prompts;
    auto settings = quillset::SettingsStore::forCurrentUser();
    quillset::SystemEnvironment environment;
    quillset::engine::EngineApplicationFactory spreadsheet;
    quillset::AppContext context{prompts, *settings, environment, spreadsheet, QApplication::applicationDirPath()};

    quillset::Form1 form(context);
    form.Form_Load();
    if (quillset::ProgramIsEnding())
        return 0;
    form.show();
    return application.exec();
}
