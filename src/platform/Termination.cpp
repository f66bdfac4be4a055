/*
 * Turns SIGTERM and SIGINT into a call made from the Qt event loop. The signal handler only writes
 * one byte into one end of a socket pair, and a notifier on the other end reads it and runs the
 * callback. The application object must exist before the call, since it owns the notifier.
 */
#include "platform/Termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace quillset {

namespace {
int signalPipe[2] = {-1, -1};

// Only write() runs here, which may be called inside a signal handler; the Qt work waits for the
// notifier.
void onSignal(int)
{
    char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(signalPipe[0], &byte, 1);
}
} // namespace

void endOnTerminationSignals(std::function<void()> endProgram)
{
    // If the pair cannot be made, no handler is installed and both signals keep their default
    // action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(),
                     [endProgram = std::move(endProgram)] {
                         char byte = 0;
                         // The byte must be drained, or the notifier would keep firing for the
                         // same signal.
                         [[maybe_unused]] ssize_t got = ::read(signalPipe[1], &byte, 1);
                         endProgram();
                     });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace quillset
