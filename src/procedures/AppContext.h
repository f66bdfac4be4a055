#pragma once

#include "procedures/ProgramEnding.h"

#include <QString>

namespace quillset {

class Environment;
class Prompts;
class SettingsStore;
namespace job {
class ApplicationFactory;
}

// The services a window's procedures reach the outside world through; tests pass stand-ins.
struct AppContext {
    Prompts& prompts;
    SettingsStore& settings;
    Environment& environment;
    job::ApplicationFactory& spreadsheet;
    QString programFolder; // where the executable and the files beside it live, no trailing "/"
    ProgramEnding ending{};
};

} // namespace quillset
