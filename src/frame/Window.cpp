/*
 * Maps a window's numeric pointer value onto Qt cursors and converts twip measures to pixels at
 * the window's logical dpi. The custom cursor is stored apart and shown only while the pointer
 * value is Custom.
 */
#include "frame/Window.h"

#include <cmath>

namespace quillset {

Window::Window(QWidget* parent)
    : QWidget(parent)
{
}

void Window::setMousePointer(int value)
{
    // Stored as given even when no case matches, so mousePointer reads it back; such a value
    // clears the widget's own cursor.
    mousePointer_ = value;
    switch (value) {
    case Pointer::Hourglass: setCursor(Qt::WaitCursor); break;
    case Pointer::Arrow: setCursor(Qt::ArrowCursor); break;
    case Pointer::Custom:
        // Without a loaded hand cursor the platform's pointing hand stands in.
        setCursor(mouseIcon_ ? *mouseIcon_ : QCursor(Qt::PointingHandCursor));
        break;
    default: unsetCursor(); break;
    }
}

void Window::setMouseIcon(const QCursor& cursor)
{
    mouseIcon_ = cursor;
    // Otherwise only stored, and shown once the pointer is next set to Custom.
    if (mousePointer_ == Pointer::Custom)
        setCursor(cursor);
}

int Window::twipsToPixelsX(int twips) const
{
    // At 96 dpi, 1440 twips gives 96 pixels and 10 twips gives 0.67, rounded to 1.
    return int(std::lround(twips * logicalDpiX() / 1440.0));
}
int Window::twipsToPixelsY(int twips) const
{
    return int(std::lround(twips * logicalDpiY() / 1440.0));
}

QRect Window::twipsRect(int left, int top, int width, int height) const
{
    return {twipsToPixelsX(left), twipsToPixelsY(top), twipsToPixelsX(width), twipsToPixelsY(height)};
}

} // namespace quillset
