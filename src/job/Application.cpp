/*
 * Implements the job's object model: Application owns a Workbooks collection, which owns each
 * opened Workbook and its engine document, and records the active one. Engine calls run through
 * failing so their errors arrive as Failure. Closing drops every document but keeps the Workbook
 * objects in a closed list, so a reference held afterwards stays valid and its calls throw
 * NotFound from file(). A workbook gets its application pointer only through Workbooks::open.
 */
#include "job/Application.h"

#include "engine/AsciiCase.h"
#include "engine/EngineError.h"
#include "job/Failure.h"

#include <sys/stat.h>

namespace quillset::job {

namespace {

// What the engine throws leaves the object model as the job's Failure, its message unchanged.
template <class Step>
auto failing(Step&& step) -> decltype(step())
{
    try {
        return step();
    } catch (...) {
        // Called inside the handler, while the caught exception is still current.
        rethrowAsFailure();
    }
}

// Matches the name without regard to case, as the spreadsheet application's collection does.
std::optional<engine::BuiltinProperty> builtinPropertyNamed(std::string_view name)
{
    for (engine::BuiltinProperty property : engine::kBuiltinProperties) {
        // The first property whose name matches wins; "author" finds Author, and no match gives
        // nullopt.
        if (engine::equalIgnoringAsciiCase(engine::nameOf(property), name))
            return property;
    }
    return std::nullopt;
}

} // namespace

std::string DocumentProperty::value() const
{
    // An absent property reads as the empty string.
    return failing([&] { return workbook_->file().value(property_).value_or(std::string()); });
}

void DocumentProperty::setValue(const std::string& utf8Text)
{
    // The text the property reads already is no change, as in the job's plans: the part stays as it is
    // (an absent property set to "" gets no empty element).
    engine::Document& file = workbook_->file();
    failing([&] {
        if (file.value(property_) != utf8Text)
            file.set(property_, utf8Text);
    });
}

Workbook::Workbook(std::string path, std::unique_ptr<engine::Document> file)
    : path_(std::move(path))
    , file_(std::move(file))
{
}

std::string Workbook::name() const
{
    std::size_t slash = path_.find_last_of('/');
    // Only '/' separates: "/data/q1.xlsx" gives "q1.xlsx", and a path without one is returned
    // whole.
    return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

engine::Document& Workbook::file() const
{
    if (!file_)
        throw Failure(FailureKind::NotFound, "The workbook \"" + path_ + "\" is closed");
    return *file_;
}

DocumentProperty Workbook::builtinDocumentProperties(std::string_view name)
{
    // Called only for its check, so a closed workbook is refused before the name is looked up.
    file();
    std::optional<engine::BuiltinProperty> property = builtinPropertyNamed(name);
    if (!property)
        throw Failure(FailureKind::NotFound,
                      "\"" + std::string(name) + "\" is not a built-in document property (workbook \"" + path_ + "\")");
    // The item keeps a pointer to this workbook; closed workbooks stay alive in the closed list,
    // so its calls then throw NotFound through file().
    return DocumentProperty(*this, *property);
}

std::vector<engine::CustomProperty> Workbook::customDocumentProperties() const
{
    return failing([&] { return file().customProperties(); });
}

std::optional<std::string> Workbook::value(const engine::PropertyKey& key) const
{
    return failing([&] { return file().value(key); });
}

void Workbook::set(const engine::PropertyKey& key, const std::string& utf8Text)
{
    failing([&] { file().set(key, utf8Text); });
}

void Workbook::setKeepingType(const engine::PropertyKey& key, const std::string& utf8Text)
{
    // Only the custom name of the key reaches the engine.
    failing([&] { file().setCustomValue(key.customName(), utf8Text); });
}

void Workbook::remove(const engine::PropertyKey& key)
{
    failing([&] { file().remove(key); });
}

std::string Workbook::fileFormatName() const
{
    return failing([&] { return file().formatName(); });
}

bool Workbook::changesSignedContent() const
{
    return failing([&] { return file().changesSignedContent(); });
}

void Workbook::saveAs(const std::string& fileName, const engine::SaveOptions& options)
{
    // Taken first, so a closed workbook is refused before the file name is checked.
    engine::Document& workbookFile = file();
    if (fileName.empty())
        throw Failure(FailureKind::RefusedTarget, "Cannot save \"" + path_ + "\": no file name was given");
    // With alerts off only the save's own refusals count, and it refuses a folder in the same words.
    struct stat info {};
    // A stat success means something exists at the target; a workbook without an application skips
    // this check entirely.
    if (application_ && application_->displayAlerts && ::stat(fileName.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            throw Failure(FailureKind::RefusedTarget, "Cannot save \"" + fileName + "\": a folder of that name exists");
        if (application_ && application_->displayAlerts)
            throw Failure(FailureKind::RefusedTarget,
                          "Cannot save \"" + fileName +
                              "\": a file of that name already exists, and with alerts on it is not replaced "
                              "without asking");
    }
    // Set on every save from the application's current flag, so a change between saves takes
    // effect; without an application it is false.
    workbookFile.allowBreakingSignatures(application_ && application_->allowBreakingSignatures);
    failing([&] { workbookFile.saveAs(fileName, options); });
}

Workbook& Workbooks::open(const std::string& path)
{
    auto workbook = std::make_unique<Workbook>(
        path, failing([&] { return engine::openDocument(path, {application_->passwords}); }));
    workbook->application_ = application_;
    items_.push_back(std::move(workbook));
    // The new workbook already carries the application pointer that saveAs reads; it goes last and
    // becomes active.
    application_->active_ = items_.back().get();
    return *items_.back();
}

int Workbooks::count() const
{
    return int(items_.size());
}

Workbook& Workbooks::item(int index)
{
    // With two open, item(3) throws "There is no workbook number 3 (2 open)"; item(1) is
    // items_[0].
    if (index < 1 || index > count())
        throw Failure(FailureKind::NotFound, "There is no workbook number " + std::to_string(index) + " (" +
                                                 std::to_string(count()) + " open)");
    return *items_[std::size_t(index - 1)];
}

void Workbooks::closeAll()
{
    for (auto& workbook : items_) {
        // Dropping the document makes every later file() call on this workbook throw.
        workbook->file_.reset();
        closed_.push_back(std::move(workbook));
    }
    // The loop left null pointers behind; clearing them makes count() 0.
    items_.clear();
}

Workbook& Application::activeWorkbook()
{
    if (!active_)
        throw Failure(FailureKind::NotFound, "No workbook is open");
    return *active_;
}

void Application::quit()
{
    workbooks_.closeAll();
    // Without this, activeWorkbook would hand back a workbook whose every call fails.
    active_ = nullptr;
}

} // namespace quillset::job
