#pragma once

#include "engine/BuiltinProperty.h"
#include "engine/Document.h"
#include "job/Choices.h"
#include "job/Failure.h"
#include "job/FilePlan.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct stat;

namespace quillset {
class RunSaves;
}

namespace quillset::job {

class Application;
class ApplicationFactory;
class Workbook;

// A workbook's eight properties as the engine reads them, indexed like engine::kBuiltinProperties.
using PropertyValues = std::array<std::string, engine::kBuiltinProperties.size()>;

// Every built-in property as the engine reads it, indexed by the property; nullopt where the file's format
// has no place for it.
using EveryValue = std::array<std::optional<std::string>, engine::kEveryProperty.size()>;

// A format, the eight properties (every built-in property in every) and the custom properties of a file. Custom
// properties that cannot be read (a damaged custom part, or a format without them) are left empty and customFault says
// why.
struct FileDetails {
    std::string format;
    PropertyValues values;
    EveryValue every;
    std::vector<engine::CustomProperty> custom;
    std::optional<std::string> customFault;
};

// Where apply writes: the target (checked against the run's record and recorded in it), whether it is
// the source itself, whether the target takes the source's modification time (set before the copy
// takes its name), and whether a source with other hard links may be saved over itself all the same.
struct SaveTo {
    std::string target;
    RunSaves* run = nullptr;
    bool inPlace = false;
    bool keepTimes = false;
    // The copy is opened again and every planned value compared, as proof for a report. The save
    // itself already parses every part it wrote and compares its values.
    bool readBack = true;
    bool breakHardLinks = false;
    // Everything but the save: the target is checked against the run's record and recorded as if
    // saved, so that a dry run refuses what the run would refuse.
    bool dryRun = false;
    // An existing target that is no workbook of the run is refused instead of replaced.
    bool noClobber = false;
};

// The work on one file, the same steps as the window's writer: each call makes a fresh application
// object of the factory and tells it to quit however the call ends. The first failure ends the file
// and is thrown as a Failure (Failure.h), whose kind says what it was. Calls may run
// on several threads at once: the factory and the record are used only under this object's locks,
// since neither need be safe to share.
class FileWork {
public:
    explicit FileWork(ApplicationFactory& factory)
        : factory_(factory)
    {
    }

    // The passwords every open of this work tries on a password-protected file (the copy's read-back
    // included); they must outlive it. None by default: such a file is refused.
    void usePasswords(const engine::PasswordSource* passwords) { passwords_ = passwords; }

    // Opens the file and reads the eight properties; changes nothing.
    PropertyValues read(const std::string& path);
    // The same for every built-in property.
    EveryValue readEvery(const std::string& path);
    // The same with the file's format and custom properties.
    FileDetails inspect(const std::string& path);

    // Opens source, works out every planned property's value (result, filled as it goes) and sets what
    // differs from the file, so that a change the engine refuses fails the file. Without saveTo, or
    // with a dry run's, that is all but the check of the target. Otherwise saves (in place only when
    // something differs), keeps the source's modification time if asked, and reads the copy back
    // through a fresh application object: a value that differs from the plan fails it
    // (FailureKind::ReadBackMismatch).
    // A source saved over itself is locked (SourceLock) from before it is read until it is replaced.
    void apply(const std::string& source, const FilePlan& plan, const SaveTo* saveTo, FileResult& result);

private:
    std::unique_ptr<Application> create();
    void saveCopy(const std::string& source, Workbook& workbook, const FilePlan& plan, const SaveTo& saveTo,
                  const struct stat& sourceStatus, FileResult& result);
    void readBack(const std::string& target, const FileResult& result);

    ApplicationFactory& factory_;
    const engine::PasswordSource* passwords_ = nullptr;
    std::mutex factoryLock_;
    std::mutex runLock_;
};

} // namespace quillset::job
