#include "procedures/Excel1.h"

#include "job/Application.h"
#include "job/Cleaning.h"
#include "job/Failure.h"
#include "job/RunSaves.h"
#include "platform/AppError.h"
#include "platform/Prompts.h"
#include "procedures/AppContext.h"
#include "procedures/ErrorReport.h"
#include "procedures/OutputFolder.h"
#include "procedures/PathHelpers.h"
#include "procedures/PropertyChoice.h"
#include "procedures/RunRecord.h"

#include <QFile>

#include <memory>

namespace quillset::Excel1 {

namespace {

using engine::BuiltinProperty;

// What a step meets when the object it needs was never obtained.
AppError objectNotSet()
{
    return AppError(91, QStringLiteral("Object variable or With block variable not set"));
}

// Statement numbers of the tests of "Change to:" and of the writes of the text, in the page's order.
struct PropertyLines {
    BuiltinProperty property;
    int test;
    int write;
};
constexpr PropertyLines kPropertyLines[] = {
    {BuiltinProperty::Title, 110, 118},    {BuiltinProperty::Subject, 130, 138},  {BuiltinProperty::Author, 140, 148},
    {BuiltinProperty::Manager, 150, 158},  {BuiltinProperty::Company, 160, 168},  {BuiltinProperty::Category, 170, 178},
    {BuiltinProperty::Keywords, 180, 188}, {BuiltinProperty::Comments, 190, 198},
};

const QString kBreakSignaturesQuestion =
    QStringLiteral("Some files are digitally signed. Changing their properties will invalidate their signatures. "
                   "Change them anyway?");

// A save that a digital signature refuses asks, once a run, whether signatures may be broken: Yes saves
// this file and the run's later signed files, No leaves each refused as a failure of its save.
void saveAs(AppContext& context, job::Application& application, job::Workbook& workbook, const std::string& target,
            RunSaves& run)
{
    application.allowBreakingSignatures = run.breakSignatures.value_or(false);
    try {
        workbook.saveAs(target);
    } catch (const job::Failure& error) {
        if (error.kind() != job::FailureKind::Signed || run.breakSignatures)
            throw;
        run.breakSignatures =
            context.prompts.messageBox(kBreakSignaturesQuestion, MsgBox::YesNo | MsgBox::Question) == MsgBox::Yes;
        if (!*run.breakSignatures)
            throw;
        application.allowBreakingSignatures = true;
        workbook.saveAs(target);
    }
}

// The run's record keeps the file's first failure; boxes says whether each is also shown as it happens.
void recordFailures(Guarded& procedure, FileRecord& record, bool boxes)
{
    procedure.setFailureSink(
        [&record](int, const AppError& error) {
            if (!record.failure)
                record.failure = error.description().toStdString();
        },
        boxes);
}

// The steps that write the chosen properties, in their order; the title may be the workbook's name.
template <typename SetProperty, typename WorkbookName>
void writeChoices(Guarded& procedure, const PropertyChoices& choices, SetProperty setProperty,
                  WorkbookName workbookName)
{
    auto modeOf = [&](BuiltinProperty property) { return choices.choice(property).mode; };
    for (const PropertyLines& lines : kPropertyLines) {
        if (procedure.test(lines.test, [&] { return modeOf(lines.property) == PropertyMode::ChangeTo; }))
            procedure.line(lines.write,
                           [&] { setProperty(lines.property, choices.choice(lines.property).text.toStdString()); });
        if (lines.property != BuiltinProperty::Title)
            continue;
        if (procedure.test(120, [&] { return modeOf(BuiltinProperty::Title) == PropertyMode::UseFileName; }))
            procedure.line(128, [&] { setProperty(BuiltinProperty::Title, workbookName()); });
    }
}

// The personal clean of the command line over the page: what a frame changes is left to the frame,
// which writes it after; every other personal property the workbook holds is removed.
void removePersonal(job::Workbook& workbook, const PropertyChoices& choices, FileRecord& record)
{
    job::FilePlan plan;
    for (const PropertyLines& lines : kPropertyLines) {
        if (choices.choice(lines.property).mode != PropertyMode::DoNotChange)
            plan.choices[lines.property].mode = job::ChoiceMode::ChangeTo;
    }
    job::addClean(job::CleanLevel::Personal, plan);
    for (BuiltinProperty property : engine::kEveryProperty) {
        if (plan.choices[property].mode != job::ChoiceMode::Unset)
            continue;
        const std::optional<std::string> before = workbook.value(property);
        if (!before || before->empty())
            continue; // absent or empty already: nothing to remove
        record.result.properties.push_back({property, *before, {}, true, true});
        workbook.remove(property);
    }
}

} // namespace

void DoItByFile(AppContext& context, const PropertyChoices& choices, const OutputFolder& folder, RunSaves& run,
                const QString& path)
{
    FileRecord record;
    DoItByFile(context, choices, folder, run, path, record, true);
}

void DoItByFile(AppContext& context, const PropertyChoices& choices, const OutputFolder& folder, RunSaves& run,
                const QString& path, FileRecord& record, bool boxes)
{
    Guarded procedure(context.prompts, appLocation("Excel1", "DoItByFile"));
    record.path = path;
    record.started = true;
    recordFailures(procedure, record, boxes);
    std::unique_ptr<job::Application> excelApp;
    job::Workbook* workbook = nullptr;
    QString target;

    auto application = [&]() -> job::Application& {
        if (!excelApp)
            throw objectNotSet();
        return *excelApp;
    };
    auto setProperty = [&](BuiltinProperty property, const std::string& utf8Text) {
        // Each write addresses the active workbook anew.
        job::DocumentProperty document =
            application().activeWorkbook().builtinDocumentProperties(engine::nameOf(property));
        std::string before;
        try {
            before = document.value();
        } catch (const std::exception&) {
            // Only the record misses it: the write below decides whether the step fails.
        }
        const bool change = before != utf8Text;
        record.result.properties.push_back({property, std::move(before), utf8Text, false, change});
        document.setValue(utf8Text);
    };
    procedure.line(100, [&] { excelApp = context.spreadsheet.create(); });
    procedure.line(102, [&] { application().workbooks().open(NativePath(path)); });
    procedure.line(104, [&] { application().displayAlerts = false; });
    procedure.line(106, [&] { application().askToUpdateLinks = false; });
    if (choices.removePersonal())
        procedure.line(108, [&] { removePersonal(application().activeWorkbook(), choices, record); });
    writeChoices(procedure, choices, setProperty, [&] {
        // The workbook's own name, extension included, as the file system spells it.
        return QFile::decodeName(application().activeWorkbook().name().c_str()).toStdString();
    });

    procedure.line(200, [&] {
        job::Workbooks& workbooks = application().workbooks();
        workbook = &workbooks.item(workbooks.count());
    });
    procedure.line(202, [&] { target = folder.outputFolder() + QLatin1Char('/') + FileNameOf(path); });
    procedure.line(204, [&] { target = CollapseBackslashes(target); });
    procedure.line(206, [&] { target = CollapseBackslashes(target); });
    procedure.line(208, [&] {
        if (!workbook)
            throw objectNotSet();
        run.checkTarget(NativePath(path), NativePath(target));
        saveAs(context, application(), *workbook, NativePath(target), run);
        record.result.written = true;
        run.recordSaved(NativePath(path), NativePath(target));
    });
    procedure.line(210, [&] { application().quit(); });
    procedure.line(212, [&] { workbook = nullptr; });
    procedure.line(214, [&] { excelApp.reset(); });
}

} // namespace quillset::Excel1
