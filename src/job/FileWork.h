#pragma once

#include "engine/BuiltinProperty.h"
#include "engine/WorkbookFile.h"
#include "job/Choices.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillset::engine {
class Application;
class ApplicationFactory;
} // namespace quillset::engine

namespace quillset {
class RunSaves;
}

namespace quillset::job {

// A workbook's eight properties as the engine reads them, indexed like engine::kBuiltinProperties.
using PropertyValues = std::array<std::string, engine::kBuiltinProperties.size()>;

// Everything a file says about itself: what it is, its eight properties and its custom ones.
struct DocumentReading {
    std::string format;
    PropertyValues values;
    std::vector<engine::CustomProperty> custom;
};

// The work on one file, the same steps as the window's writer: each call makes a fresh application
// object of the factory and tells it to quit however the call ends. The first failure ends the file
// and is thrown: an engine::EngineError, or a SaveRefused from the run's record of saves. Calls may run
// on several threads at once: the factory and the record are used only under this object's locks,
// since neither need be safe to share.
class FileWork {
public:
    explicit FileWork(engine::ApplicationFactory& factory)
        : factory_(factory)
    {
    }

    // Opens source, sets the chosen properties in their order and saves it as target, unless the run
    // refuses that target; the run then records the copy. Nothing is returned: the copy is the result.
    void save(const std::string& source, const Choices& choices, const std::string& target, RunSaves& run);

    // Opens the file and reads the eight properties; changes nothing.
    PropertyValues read(const std::string& path);
    // The same with the file's format and custom properties.
    DocumentReading readDocument(const std::string& path);

private:
    std::unique_ptr<engine::Application> create();

    engine::ApplicationFactory& factory_;
    std::mutex factoryLock_;
    std::mutex runLock_;
};

} // namespace quillset::job
