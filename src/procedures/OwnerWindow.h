#pragma once

class QWidget;

namespace quillset {

// Mouse pointer values a window keeps, as its procedures read and write them.
namespace Pointer {
inline constexpr int Default = 0;
inline constexpr int Arrow = 1;
inline constexpr int Hourglass = 11;
inline constexpr int Custom = 99;
} // namespace Pointer

// The window a procedure works for, as the procedure sees it: its mouse pointer, whose hourglass tells
// that the program is busy, and the owner of the dialogs the procedure opens.
class OwnerWindow {
public:
    virtual ~OwnerWindow() = default;
    virtual int mousePointer() const = 0;
    virtual void setMousePointer(int value) = 0;
    virtual QWidget* dialogOwner() = 0;
};

} // namespace quillset
