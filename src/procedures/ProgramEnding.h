#pragma once

#include <functional>

namespace quillset {

// Whether the program is ending. The end is asked for once (the main window closed, a termination
// signal, no spreadsheet engine at start); the long procedures look between their steps and stop.
// What ending takes besides (closing the windows, leaving the event loop) is handed in by whoever
// runs the windows, so that a procedure can end the program without knowing a window.
class ProgramEnding {
public:
    bool isEnding() const { return ending_; }

    // Marks the program as ending; the first time, runs the end action.
    void end()
    {
        if (ending_)
            return;
        ending_ = true;
        if (action_)
            action_();
    }

    void setEndAction(std::function<void()> action) { action_ = std::move(action); }

private:
    bool ending_ = false;
    std::function<void()> action_;
};

} // namespace quillset
