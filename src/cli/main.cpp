#include "cli/CommandLine.h"
#include "cli/Runner.h"
#include "engine/Application.h"

#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int runCommandLine(int argc, char** argv)
{
    using namespace quillset::cli;

    ParseResult parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok()) {
        std::cerr << "quillset-cli: " << parsed.usageError << "\n" << usageText();
        return ExitUsage;
    }
    switch (parsed.options.action) {
    case Action::Help: std::cout << helpText(); return ExitSuccess;
    case Action::Version: std::cout << "quillset-cli " << QUILLSET_VERSION << "\n"; return ExitSuccess;
    case Action::WriteProperties:
    case Action::Show: break;
    }

    quillset::engine::EngineApplicationFactory factory;
    Runner runner(factory, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1, &std::cin);
    return runner.run(parsed.options);
}

} // namespace

// Whatever escapes the run (a failed allocation while a list or table is read, say) ends it with a
// reason and exit status 1, never with an abort.
int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    try {
        return runCommandLine(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "quillset-cli: out of memory; the run stopped here\n";
    } catch (const std::exception& failure) {
        std::cerr << "quillset-cli: the run stopped here: " << failure.what() << "\n";
    } catch (...) {
        std::cerr << "quillset-cli: the run stopped here after an unexpected failure\n";
    }
    return quillset::cli::ExitSomeFailed;
}
