#include "job/FileWork.h"

#include "engine/Application.h"
#include "job/RunSaves.h"

namespace quillset::job {

namespace {

using engine::BuiltinProperty;

// The instance is told to quit however the steps for its workbook ended.
class QuitOnExit {
public:
    explicit QuitOnExit(engine::Application& application)
        : application_(application)
    {
    }
    ~QuitOnExit()
    {
        try {
            application_.quit();
        } catch (...) {
            // Quitting only discards what was not saved; a failure here has nothing left to lose.
        }
    }
    QuitOnExit(const QuitOnExit&) = delete;
    QuitOnExit& operator=(const QuitOnExit&) = delete;

private:
    engine::Application& application_;
};

} // namespace

std::unique_ptr<engine::Application> FileWork::create()
{
    std::lock_guard guard(factoryLock_);
    return factory_.create();
}

void FileWork::save(const std::string& source, const Choices& choices, const std::string& target, RunSaves& run)
{
    std::unique_ptr<engine::Application> application = create();
    QuitOnExit quitOnExit(*application);

    application->workbooks().open(source);
    application->displayAlerts = false;
    application->askToUpdateLinks = false;

    for (BuiltinProperty property : engine::kBuiltinProperties) {
        const Choice& choice = choices[property];
        // Each write addresses the active workbook anew, as the window's writer does.
        auto set = [&](const std::string& utf8Text) {
            application->activeWorkbook().builtinDocumentProperties(engine::nameOf(property)).setValue(utf8Text);
        };
        switch (choice.mode) {
        case ChoiceMode::DoNotChange: break;
        case ChoiceMode::ChangeTo: set(choice.text); break;
        case ChoiceMode::UseFileName: set(application->activeWorkbook().name()); break;
        }
    }

    engine::Workbooks& workbooks = application->workbooks();
    engine::Workbook& toSave = workbooks.item(workbooks.count());
    {
        std::lock_guard guard(runLock_);
        run.checkTarget(source, target);
    }
    toSave.saveAs(target);
    std::lock_guard guard(runLock_);
    run.recordSaved(source, target);
}

namespace {

PropertyValues valuesOf(engine::Workbook& workbook)
{
    PropertyValues values;
    for (std::size_t i = 0; i < engine::kBuiltinProperties.size(); ++i)
        values[i] = workbook.builtinDocumentProperties(engine::nameOf(engine::kBuiltinProperties[i])).value();
    return values;
}

} // namespace

PropertyValues FileWork::read(const std::string& path)
{
    std::unique_ptr<engine::Application> application = create();
    QuitOnExit quitOnExit(*application);
    return valuesOf(application->workbooks().open(path));
}

DocumentReading FileWork::readDocument(const std::string& path)
{
    std::unique_ptr<engine::Application> application = create();
    QuitOnExit quitOnExit(*application);
    engine::Workbook& workbook = application->workbooks().open(path);
    return {workbook.fileFormatName(), valuesOf(workbook), workbook.customDocumentProperties()};
}

} // namespace quillset::job
