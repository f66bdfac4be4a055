#pragma once

#include <functional>

namespace quillset {

// Runs endProgram on SIGTERM or SIGINT, as when the desktop session closes, from the event loop.
void endOnTerminationSignals(std::function<void()> endProgram);

} // namespace quillset
