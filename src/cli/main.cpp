#include "cli/CommandLine.h"
#include "cli/Runner.h"
#include "job/Application.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void reportFailedOutput(int error)
{
    std::cerr << "quillset-cli: cannot write to standard output" << (error ? ": " : "")
              << (error ? std::strerror(error) : "") << "\n";
}

// What is still buffered, and the close, may fail too (a full disk, a closed pipe): a cut output is a
// failure. reported: the failure has been reported already.
int closeStandardOutput(int result, bool reported)
{
    errno = 0;
    bool written = std::cout.flush().good();
    int error = errno;
    if (written && std::fclose(stdout) != 0) {
        written = false;
        error = errno;
    }
    if (written)
        return result;
    if (!reported)
        reportFailedOutput(error);
    return result == quillset::cli::ExitSuccess ? quillset::cli::ExitSomeFailed : result;
}

int answer(const std::string& text)
{
    errno = 0;
    std::cout << text;
    const bool failed = !std::cout.good();
    if (failed)
        reportFailedOutput(errno);
    return closeStandardOutput(quillset::cli::ExitSuccess, failed);
}

int runCommandLine(int argc, char** argv)
{
    using namespace quillset::cli;

    ParseResult parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.ok())
        parsed.usageError = terminalOutputFault(parsed.options, ::isatty(STDOUT_FILENO) == 1);
    if (!parsed.ok()) {
        std::cerr << "quillset-cli: " << parsed.usageError << "\nTry 'quillset-cli --help' for more information.\n";
        return ExitUsage;
    }
    switch (parsed.options.action) {
    case Action::Help: return answer(helpText());
    case Action::Version: return answer(std::string("quillset-cli ") + QUILLSET_VERSION + "\n");
    case Action::WriteProperties:
    case Action::Show:
    case Action::Audit: break;
    }

    quillset::job::EngineApplicationFactory factory;
    Runner runner(factory, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1 && !parsed.options.quiet, &std::cin);
    const int result = runner.run(parsed.options);
    return closeStandardOutput(result, !std::cout.good());
}

} // namespace

// Whatever escapes the run (a failed allocation while a list or table is read, say) ends it with a
// reason and exit status 1, never with an abort.
int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    // A reader that goes away fails the write (EPIPE), which is reported, instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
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
