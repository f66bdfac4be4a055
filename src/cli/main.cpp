#include "cli/CommandLine.h"
#include "cli/Runner.h"
#include "engine/Application.h"

#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    using namespace quillset::cli;
    std::ios::sync_with_stdio(false);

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
