#include "windows/Window.h"

#include "platform/AppError.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace quillset {

Window::Window(QWidget* parent)
    : QWidget(parent)
{
}

void Window::setMousePointer(int value)
{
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
    if (mousePointer_ == Pointer::Custom)
        setCursor(cursor);
}

int Window::twipsToPixelsX(int twips) const
{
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

void Window::setDesignSize(const QSize& size)
{
    designSize_ = size;
    setMinimumSize(size);
    resize(size);
}

void Window::grow(QWidget* control, Growth growth)
{
    grown_.push_back({control, control->geometry(), growth});
}

void Window::resizeEvent(QResizeEvent* event)
{
    const int dx = std::max(0, width() - designSize_.width());
    const int dy = std::max(0, height() - designSize_.height());
    for (const Grown& each : grown_) {
        if (!each.control)
            continue;
        // Both edges rounded alike, so controls side by side never overlap or part.
        const Growth& g = each.growth;
        const auto share = [](double fraction, int extra) { return int(std::lround(fraction * extra)); };
        const int left = share(g.left, dx);
        const int top = share(g.top, dy);
        each.control->setGeometry(each.design.x() + left, each.design.y() + top,
                                  each.design.width() + share(g.left + g.width, dx) - left,
                                  each.design.height() + share(g.top + g.height, dy) - top);
    }
    QWidget::resizeEvent(event);
}

void Window::showCentredOn(const QWidget& other)
{
    centreOn_ = &other;
    show();
}

void Window::showEvent(QShowEvent* event)
{
    // Placed by the program before every showing, so the window system never chooses (or drifts) the spot.
    if (!event->spontaneous())
        placeCentred();
    QWidget::showEvent(event);
}

// Placed by its inner rectangle (setGeometry), never by its frame: a window manager frames a window
// only once it is shown, so a frame position given before that lands elsewhere, by as much as the
// frame, at every showing. The frame counts only to keep the window on the screen, taken from the window
// itself or, before it has one, from the window it is centred on.
void Window::placeCentred()
{
    const QWidget* other = centreOn_.data();
    QScreen* screen = other ? other->screen() : this->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (margins.isNull() && other && other->windowHandle())
        margins = other->windowHandle()->frameMargins();
    QRect frame(QPoint(), size().grownBy(margins));
    frame.moveCenter(other ? other->frameGeometry().center() : available.center());
    // Right and bottom first, so a window larger than the screen keeps its title bar in reach.
    frame.moveRight(std::min(frame.right(), available.right()));
    frame.moveBottom(std::min(frame.bottom(), available.bottom()));
    frame.moveLeft(std::max(frame.left(), available.left()));
    frame.moveTop(std::max(frame.top(), available.top()));
    setGeometry(frame.marginsRemoved(margins));
}

QCursor loadCursorFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(53, QStringLiteral("File not found: %1").arg(path));
    QByteArray bytes = file.readAll();
    QImage image;
    if (!image.loadFromData(bytes))
        throw AppError(481, QStringLiteral("Invalid picture: %1").arg(path));
    int hotX = -1;
    int hotY = -1;
    // A .cur file (type 2) keeps the hot spot of its first image in the directory entry.
    auto u16 = [&](int at) { return quint16(quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8)); };
    if (bytes.size() >= 22 && u16(0) == 0 && u16(2) == 2) {
        hotX = u16(10);
        hotY = u16(12);
    }
    return QCursor(QPixmap::fromImage(image), hotX, hotY);
}

void closeEveryWindow()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        window->close();
    QCoreApplication::exit(0);
}

} // namespace quillset
