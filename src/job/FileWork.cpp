#include "job/FileWork.h"

#include "engine/AtomicOutput.h"
#include "engine/EngineError.h"
#include "engine/PropertyKey.h"
#include "engine/ValueText.h"
#include "job/Application.h"
#include "job/Failure.h"
#include "job/RunSaves.h"
#include "job/SourceLock.h"
#include "job/ValueCompare.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unordered_map>

namespace quillset::job {

namespace {

using engine::BuiltinProperty;

// The instance is told to quit however the steps for its workbook ended.
class QuitOnExit {
public:
    explicit QuitOnExit(Application& application)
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
    Application& application_;
};

// A file's custom properties by name, matched as the engine matches them: the first of each name.
class CustomIndex {
public:
    explicit CustomIndex(const std::vector<engine::CustomProperty>& custom)
        : custom_(custom)
    {
        for (std::size_t i = 0; i < custom.size(); ++i)
            first_.try_emplace(engine::foldedCustomName(custom[i].name), i);
    }

    const engine::CustomProperty* find(std::string_view name) const
    {
        auto found = first_.find(engine::foldedCustomName(name));
        return found == first_.end() ? nullptr : &custom_[found->second];
    }

private:
    const std::vector<engine::CustomProperty>& custom_;
    std::unordered_map<std::string, std::size_t> first_;
};

// The text a planned property is to have: with templates on, expanded for the file, and refused like
// any value the file cannot take when it grows too long.
std::string plannedText(Workbook& workbook, const FilePlan& plan, const std::string& text,
                        const PlannedProperty& planned)
{
    if (!plan.templates)
        return text;
    try {
        return expandTemplate(text, plan.fields, planned.before);
    } catch (const TemplateTooLong& tooLong) {
        throw engine::EngineError(engine::ErrorKind::Unsupported, "Cannot set " + propertyLabel(planned.property) +
                                                                      " of \"" + workbook.fullName() +
                                                                      "\": " + tooLong.what());
    }
}

// Whether two texts of a property give the same value: instants and durations by what they name, so
// that "2024-05-01T09:30Z" is no change to "2024-05-01T09:30:00Z".
bool sameValue(BuiltinProperty property, const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    switch (engine::kindOf(property)) {
    case engine::ValueKind::Instant: {
        const std::optional<engine::Ticks> x = engine::instantOfText(a), y = engine::instantOfText(b);
        return x && y && *x == *y;
    }
    case engine::ValueKind::Duration: {
        const std::optional<engine::Ticks> x = engine::durationOfText(a), y = engine::durationOfText(b);
        return x && y && *x == *y;
    }
    case engine::ValueKind::Text: break;
    }
    return false;
}

// A property to unset: removed when the file holds a value; one that reads empty stays as it is.
PlannedProperty plannedUnset(BuiltinProperty property, const std::string& before)
{
    PlannedProperty planned{property, before, {}, true, !before.empty()};
    if (!planned.change) {
        planned.after = planned.before;
        planned.removed = false;
    }
    return planned;
}

// Works out the value each planned property is to have; nothing is set yet, so that a failure to set
// one leaves every planned property in the result. A property the format has no place for is left out
// when it is to be unset or emptied (nothing to do); any other value for it is refused when it is set.
void planBuiltin(Workbook& workbook, const FilePlan& plan, FileResult& result)
{
    for (BuiltinProperty property : engine::kEveryProperty) {
        const Choice& choice = plan.choices[property];
        if (choice.mode == ChoiceMode::DoNotChange)
            continue;
        const std::optional<std::string> current = workbook.value(property);
        if (choice.mode == ChoiceMode::Unset) {
            if (current)
                result.properties.push_back(plannedUnset(property, *current));
            continue;
        }
        PlannedProperty planned{property, current.value_or(std::string()), {}, false, false};
        if (choice.mode == ChoiceMode::UseFileName)
            planned.after = workbook.name();
        else
            planned.after = plannedText(workbook, plan, choice.text, planned);
        if (plan.onlyEmpty && !planned.before.empty())
            planned.after = planned.before;
        if (!current && planned.after.empty())
            continue;
        planned.change =
            plan.asShown ? !sameTextAsShown(planned.after, planned.before) : planned.after != planned.before;
        planned.change = planned.change && !sameValue(property, planned.after, planned.before);
        if (!planned.change)
            planned.after = planned.before; // left exactly as it is
        result.properties.push_back(planned);
    }
}

// Whether a value as a values table shows it changes the file's custom property; a changed typed one is
// to keep its type, unless the plan retypes it, and a cell that does not read as its type fails.
bool changesAsShown(Workbook& workbook, const FilePlan& plan, const engine::CustomProperty& found,
                    PlannedProperty& planned)
{
    const CellMatch match = compareCell(found.type, found.value, planned.after);
    if (match == CellMatch::Same)
        return false;
    if (!isTypedCustom(found.type) || plan.retype)
        return true;
    if (match == CellMatch::NotOfType)
        throw engine::EngineError(engine::ErrorKind::Unsupported,
                                  "Cannot set " + propertyLabel(planned.property) + " of \"" + workbook.fullName() +
                                      "\": \"" + planned.after + "\" is not " + expectedValueOf(found.type) +
                                      ", as the property is (--retype makes it a text property)");
    planned.keepType = true;
    return true;
}

// With removeEveryCustom, a removal for each custom name the file holds that the plan does not set.
void planRemovals(const std::vector<engine::CustomProperty>& current, const FilePlan& plan, FileResult& result)
{
    const CustomIndex index(current);
    for (const engine::CustomProperty& custom : current) {
        if (index.find(custom.name) != &custom)
            continue; // a later one of the name goes with the first
        const bool setLater = std::ranges::any_of(plan.custom, [&](const CustomChoice& choice) {
            return choice.text && engine::sameCustomName(choice.name, custom.name);
        });
        if (!setLater)
            result.properties.push_back({engine::PropertyKey::custom(custom.name), custom.value, {}, true, true});
    }
}

void planCustom(Workbook& workbook, const FilePlan& plan, FileResult& result)
{
    if (plan.custom.empty() && !plan.removeEveryCustom)
        return;
    const std::vector<engine::CustomProperty> current = workbook.customDocumentProperties();
    const CustomIndex index(current);
    if (plan.removeEveryCustom)
        planRemovals(current, plan, result);
    for (const CustomChoice& choice : plan.custom) {
        const engine::CustomProperty* found = index.find(choice.name);
        PlannedProperty planned{
            engine::PropertyKey::custom(choice.name), found ? found->value : std::string(), {}, !choice.text, false};
        if (!choice.text) {
            planned.change = found && !(choice.keepEmpty && found->value.empty());
            if (!planned.change && found) {
                planned.after = planned.before; // kept as it reads empty
                planned.removed = false;
            }
        } else {
            planned.after = plannedText(workbook, plan, *choice.text, planned);
            if (plan.onlyEmpty && !planned.before.empty())
                planned.after = planned.before;
            planned.change = !found || (plan.asShown ? changesAsShown(workbook, plan, *found, planned)
                                                     : planned.after != planned.before);
            if (!planned.change)
                planned.after = planned.before; // left exactly as it is
        }
        result.properties.push_back(planned);
    }
}

// Sets what differs from the file, in the plan's order. A value that keeps its type is then shown as the
// file gives it back.
void setChanges(Workbook& workbook, FileResult& result)
{
    for (PlannedProperty& planned : result.properties) {
        if (!planned.change)
            continue;
        if (planned.removed) {
            workbook.remove(planned.property);
        } else if (planned.keepType) {
            workbook.setKeepingType(planned.property, planned.after);
            planned.after = workbook.value(planned.property).value_or(planned.after);
        } else {
            workbook.set(planned.property, planned.after);
        }
    }
}

// A dry run fails a file as its save would fail for its signature (or for changes it cannot work out).
void refuseBrokenSignature(Workbook& workbook, const FilePlan& plan)
{
    if (!plan.allowBreakingSignatures && workbook.changesSignedContent())
        throw engine::signatureRefusal(workbook.fullName());
}

// Whether a save to target replaces the source: the same directory entry (a link to the source elsewhere
// is a file of its own).
bool savesOverItself(const std::string& source, const std::string& target)
{
    // The target first: a copy's target is mostly missing, and then the source need not be looked at.
    struct stat a {};
    struct stat b {};
    return ::lstat(target.c_str(), &b) == 0 && ::lstat(source.c_str(), &a) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

} // namespace

std::unique_ptr<Application> FileWork::create()
{
    std::lock_guard guard(factoryLock_);
    std::unique_ptr<Application> application = factory_.create();
    application->passwords = passwords_;
    return application;
}

namespace {

PropertyValues valuesOf(Workbook& workbook)
{
    PropertyValues values;
    for (std::size_t i = 0; i < engine::kBuiltinProperties.size(); ++i)
        values[i] = workbook.value(engine::kBuiltinProperties[i]).value_or(std::string());
    return values;
}

EveryValue everyValueOf(Workbook& workbook)
{
    EveryValue values;
    for (BuiltinProperty property : engine::kEveryProperty)
        values[static_cast<std::size_t>(property)] = workbook.value(property);
    return values;
}

// The file's modification time as {mtime} gives it: ISO 8601 in UTC, to the second.
std::string modificationTime(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        throw engine::EngineError(engine::ErrorKind::NotFound, "Cannot open \"" + path + "\": " + std::strerror(errno),
                                  errno);
    return engine::textOfInstant(engine::Ticks(status.st_mtim.tv_sec) * engine::kTicksPerSecond);
}

} // namespace

PropertyValues FileWork::read(const std::string& path)
{
    try {
        std::unique_ptr<Application> application = create();
        QuitOnExit quitOnExit(*application);
        return valuesOf(application->workbooks().open(path));
    } catch (...) {
        rethrowAsFailure();
    }
}

EveryValue FileWork::readEvery(const std::string& path)
{
    try {
        std::unique_ptr<Application> application = create();
        QuitOnExit quitOnExit(*application);
        return everyValueOf(application->workbooks().open(path));
    } catch (...) {
        rethrowAsFailure();
    }
}

FileDetails FileWork::inspect(const std::string& path)
{
    try {
        std::unique_ptr<Application> application = create();
        QuitOnExit quitOnExit(*application);

        Workbook& workbook = application->workbooks().open(path);
        FileDetails details;
        details.format = workbook.fileFormatName();
        details.values = valuesOf(workbook);
        details.every = everyValueOf(workbook);
        try {
            details.custom = workbook.customDocumentProperties();
        } catch (const Failure& failure) {
            // A custom part that cannot be read takes only the custom properties with it.
            if (failure.kind() != FailureKind::Unsupported && failure.kind() != FailureKind::Damaged)
                throw;
            details.customFault = failure.message();
        }
        return details;
    } catch (...) {
        rethrowAsFailure();
    }
}

void FileWork::apply(const std::string& source, const FilePlan& filePlan, const SaveTo* saveTo, FileResult& result)
{
    try {
        // Another save of this file waits until this one has replaced it, and then reads the new file.
        std::optional<SourceLock> lock;
        if (saveTo && (saveTo->inPlace || savesOverItself(source, saveTo->target)))
            lock.emplace(source);
        std::unique_ptr<Application> application = create();
        QuitOnExit quitOnExit(*application);

        struct stat sourceStatus {};
        if (saveTo && saveTo->keepTimes && ::stat(source.c_str(), &sourceStatus) != 0)
            throw engine::EngineError(engine::ErrorKind::NotFound,
                                      "Cannot open \"" + source + "\": " + std::strerror(errno), errno);
        Workbook& workbook = application->workbooks().open(source);
        // {mtime} is the source's time as it is opened, before any save of this run changes it.
        std::optional<FilePlan> stamped;
        if (filePlan.templates) {
            stamped.emplace(filePlan);
            stamped->fields.mtime = modificationTime(source);
        }
        const FilePlan& plan = stamped ? *stamped : filePlan;
        application->displayAlerts = false;
        application->askToUpdateLinks = false;
        application->allowBreakingSignatures = plan.allowBreakingSignatures;

        planBuiltin(workbook, plan, result);
        planCustom(workbook, plan, result);
        // Set in a dry run too: the dry run stops where the run saves, having met the same refusals.
        setChanges(workbook, result);
        if (!saveTo) {
            refuseBrokenSignature(workbook, plan);
            return;
        }
        const bool anyChange = std::ranges::any_of(result.properties, [](const auto& p) { return p.change; });
        if (saveTo->inPlace && !anyChange)
            return; // nothing to write: the file stays as it is, time included

        saveCopy(source, workbook, plan, *saveTo, sourceStatus, result);
        result.saved = true;
    } catch (...) {
        rethrowAsFailure();
    }
}

// The save of apply, once the changes are set: the target checked against the run's record, the copy
// written (or, in a dry run, the save's refusals met) and recorded, and read back where asked.
void FileWork::saveCopy(const std::string& source, Workbook& workbook, const FilePlan& plan, const SaveTo& saveTo,
                        const struct stat& sourceStatus, FileResult& result)
{
    {
        std::lock_guard guard(runLock_);
        saveTo.run->checkTarget(source, saveTo.target, saveTo.noClobber);
    }
    engine::SaveOptions options;
    options.breakHardLinks = saveTo.breakHardLinks;
    if (saveTo.keepTimes) {
        options.modified = sourceStatus.st_mtim;
        options.accessed = sourceStatus.st_atim;
    }
    if (saveTo.dryRun) {
        // The save's own refusals, in its order: a signature, then the target.
        refuseBrokenSignature(workbook, plan);
        engine::AtomicOutput::checkSave(saveTo.target, source, options);
    } else {
        workbook.saveAs(saveTo.target, options);
        result.written = true;
    }
    {
        std::lock_guard guard(runLock_);
        saveTo.run->recordSaved(source, saveTo.target);
    }
    if (saveTo.dryRun)
        return;
    if (saveTo.readBack) {
        readBack(saveTo.target, result);
        // Reading the copy back may have moved its access time, which was to be the source's.
        const struct timespec times[2] = {sourceStatus.st_atim, {0, UTIME_OMIT}};
        if (saveTo.keepTimes && ::utimensat(AT_FDCWD, saveTo.target.c_str(), times, 0) != 0)
            throw engine::EngineError(
                engine::ErrorKind::InputOutput,
                "Cannot set the access time of \"" + saveTo.target + "\": " + std::strerror(errno), errno);
    }
}

void FileWork::readBack(const std::string& target, const FileResult& result)
{
    std::unique_ptr<Application> application = create();
    QuitOnExit quitOnExit(*application);

    // Only what the plan names is read: custom properties only when the plan has any.
    Workbook& copy = application->workbooks().open(target);
    std::vector<engine::CustomProperty> custom;
    std::optional<CustomIndex> index;
    for (const PlannedProperty& planned : result.properties) {
        std::optional<std::string> found;
        if (planned.property.isCustom()) {
            if (!index) {
                custom = copy.customDocumentProperties();
                index.emplace(custom);
            }
            if (const engine::CustomProperty* item = index->find(planned.property.customName()))
                found = item->value;
        } else {
            found = copy.value(planned.property);
            // A built-in property reads "" once removed; an instant or duration may be written in its
            // format's own spelling.
            if (found && found->empty() && planned.removed)
                found.reset();
            if (found && sameValue(*planned.property.builtin(), *found, planned.after))
                found = planned.after;
        }
        const bool matches = planned.removed ? !found : found && *found == planned.after;
        if (!matches)
            throw Failure(FailureKind::ReadBackMismatch,
                          "The copy \"" + target + "\" reads back " + propertyLabel(planned.property) + " as " +
                              (found ? "\"" + *found + "\"" : std::string("absent")) + ", not " +
                              (planned.removed ? std::string("absent") : "\"" + planned.after + "\""));
    }
}

} // namespace quillset::job
