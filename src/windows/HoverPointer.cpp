#include "windows/HoverPointer.h"

#include "windows/Window.h"

#include <QMouseEvent>

namespace quillset {

HoverPointer::HoverPointer(Window& window)
    : QObject(&window)
    , window_(window)
{
}

void HoverPointer::pointerOver(QWidget& widget, int pointer)
{
    pointers_.insert(&widget, pointer);
    widget.setMouseTracking(true);
    widget.installEventFilter(this);
    connect(&widget, &QObject::destroyed, this, [this](QObject* gone) { pointers_.remove(gone); });
}

bool HoverPointer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseMove)
        return false;
    auto found = pointers_.constFind(watched);
    if (found == pointers_.constEnd())
        return false;
    // A move the child under the mouse did not take reaches its parent too; only the widget that
    // is itself under the mouse has a say, as each control has its own mouse-move handler.
    auto* widget = static_cast<QWidget*>(watched);
    auto* move = static_cast<QMouseEvent*>(event);
    if (widget->childAt(move->position().toPoint()))
        return false;
    if (window_.mousePointer() == Pointer::Hourglass)
        return false;
    window_.setMousePointer(found.value());
    return false;
}

} // namespace quillset
