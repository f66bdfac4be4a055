#pragma once

namespace quillset {

// Ends the event loop cleanly on SIGTERM or SIGINT, as when the desktop session closes.
void quitOnTerminationSignals();

} // namespace quillset
