#include "Runner.h"

#include "Application.h"
#include "spreadsheet/RunSaves.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>

namespace quillset::cli {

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

int Runner::run(const Options& options)
{
    switch (options.action) {
    case Action::WriteProperties: return writeProperties(options);
    case Action::Show: return show(options);
    case Action::Help:
    case Action::Version: break;
    }
    return ExitUsage;
}

int Runner::writeProperties(const Options& options)
{
    // Found before any workbook is touched, so a mistyped folder changes nothing.
    std::error_code error;
    if (!std::filesystem::is_directory(options.outputFolder, error)) {
        errors_ << "quillset-cli: output folder \"" << escapeField(options.outputFolder) << "\" "
                << (std::filesystem::exists(options.outputFolder, error) ? "is not a folder" : "does not exist")
                << "\n";
        return ExitUsage;
    }

    // Every listed workbook is known before the first save, so that none is replaced by another's copy.
    RunSaves run;
    for (const std::string& path : options.files)
        run.addListed(path);
    return forEachFile(options, [&](const std::string& path) { writeOne(options, run, path); });
}

int Runner::forEachFile(const Options& options, const std::function<void(const std::string&)>& work)
{
    bool anyFailed = false;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const std::string& path = options.files[i];
        progress(i, options.files.size(), path);
        try {
            work(path);
        } catch (const std::exception& failure) {
            report(path, failure.what());
            anyFailed = true;
        }
    }
    clearProgress();
    return anyFailed ? ExitSomeFailed : ExitSuccess;
}

// The writer's steps for one workbook; unlike the desktop writer the first failure ends the file,
// since one line per file is all a script wants to read.
void Runner::writeOne(const Options& options, RunSaves& run, const std::string& path)
{
    std::unique_ptr<engine::Application> application = factory_.create();
    QuitOnExit quitOnExit(*application);

    application->workbooks().open(path);
    application->displayAlerts = false;
    application->askToUpdateLinks = false;

    for (BuiltinProperty property : engine::kBuiltinProperties) {
        const PropertyChoice& choice = options.choice(property);
        std::string_view name = engine::nameOf(property);
        switch (choice.mode) {
        case PropertyChoice::Mode::DoNotChange: break;
        case PropertyChoice::Mode::ChangeTo:
            application->activeWorkbook().builtinDocumentProperties(name).setValue(choice.text);
            break;
        case PropertyChoice::Mode::UseFileName: {
            std::string workbookName = application->activeWorkbook().name();
            application->activeWorkbook().builtinDocumentProperties(name).setValue(workbookName);
            break;
        }
        }
    }

    engine::Workbooks& workbooks = application->workbooks();
    engine::Workbook& toSave = workbooks.item(workbooks.count());
    const std::string target = targetPathFor(options.outputFolder, path);
    run.checkTarget(path, target);
    toSave.saveAs(target);
    run.recordSaved(path, target);
}

int Runner::show(const Options& options)
{
    out_ << "Path";
    for (BuiltinProperty property : engine::kBuiltinProperties)
        out_ << '\t' << engine::nameOf(property);
    out_ << '\n';

    int result = forEachFile(options, [&](const std::string& path) { showOne(path); });
    out_.flush();
    return result;
}

void Runner::showOne(const std::string& path)
{
    std::unique_ptr<engine::Application> application = factory_.create();
    QuitOnExit quitOnExit(*application);

    engine::Workbook& workbook = application->workbooks().open(path);
    // The whole line is built first, so a failure halfway prints nothing of it.
    std::string line = escapeField(path);
    for (BuiltinProperty property : engine::kBuiltinProperties)
        line += '\t' + escapeField(workbook.builtinDocumentProperties(engine::nameOf(property)).value());
    out_ << line << '\n';
}

void Runner::progress(std::size_t done, std::size_t total, const std::string& path)
{
    if (!showProgress_)
        return;
    // Carriage return and erase-to-end-of-line: the line is rewritten in place on a terminal.
    errors_ << "\r\x1b[K[" << done + 1 << "/" << total << "] " << escapeField(fileNameOf(path)) << std::flush;
    progressShown_ = true;
}

void Runner::clearProgress()
{
    if (progressShown_)
        errors_ << "\r\x1b[K" << std::flush;
    progressShown_ = false;
}

void Runner::report(const std::string& path, std::string_view description)
{
    clearProgress();
    // The description names the file too: both are escaped, so one failure stays one line.
    errors_ << escapeField(path) << ": " << escapeField(description) << '\n';
}

} // namespace quillset::cli
