#pragma once

#include "CommandLine.h"
#include "OutputRules.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace quillset {
class RunSaves;
}
namespace quillset::engine {
class ApplicationFactory;
}

namespace quillset::cli {

enum ExitCode { ExitSuccess = 0, ExitSomeFailed = 1, ExitUsage = 2 };

// Carries out a parsed command line over the engine, one fresh application object per workbook, as
// the property writer does; failures go to `errors` as one "FILE: description" line each.
class Runner {
public:
    Runner(engine::ApplicationFactory& factory, std::ostream& out, std::ostream& errors, bool showProgress)
        : factory_(factory)
        , out_(out)
        , errors_(errors)
        , showProgress_(showProgress)
    {
    }

    int run(const Options& options);

private:
    int writeProperties(const Options& options);
    int show(const Options& options);
    void writeOne(const Options& options, RunSaves& run, const std::string& path);
    void showOne(const std::string& path);
    // Runs the work on each file in turn; a failure is reported and the next file follows.
    int forEachFile(const Options& options, const std::function<void(const std::string&)>& work);
    void progress(std::size_t done, std::size_t total, const std::string& path);
    void clearProgress();
    void report(const std::string& path, std::string_view description);

    engine::ApplicationFactory& factory_;
    std::ostream& out_;
    std::ostream& errors_;
    bool showProgress_;
    bool progressShown_ = false;
};

} // namespace quillset::cli
