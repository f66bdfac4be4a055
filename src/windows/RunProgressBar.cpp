#include "windows/RunProgressBar.h"

#include <QScreen>

#include <cmath>

namespace quillset {

RunProgressBar::RunProgressBar(QWidget* parent)
    : QProgressBar(parent)
{
    frameDue_.setSingleShot(true);
    connect(&frameDue_, &QTimer::timeout, this, [this] { setUpdatesEnabled(true); });
}

void RunProgressBar::showValue(int percent)
{
    holdPaintUntilFrame();
    setValue(percent);
}

void RunProgressBar::showText(const QString& text)
{
    holdPaintUntilFrame();
    setFormat(text);
}

int RunProgressBar::frameMs() const
{
    const qreal rate = screen() ? screen()->refreshRate() : 0;
    return rate >= 1 ? std::max(1, int(std::lround(1000 / rate))) : 16;
}

// A widget whose updates are off ignores update() and repaint(); turned on again, it is painted anew.
// Within a frame that has had its paint, what is set waits for the next frame.
void RunProgressBar::holdPaintUntilFrame()
{
    if (!painted_.isValid() || painted_.elapsed() >= frameMs()) {
        setUpdatesEnabled(true);
        return;
    }
    setUpdatesEnabled(false);
    if (!frameDue_.isActive())
        frameDue_.start(int(frameMs() - painted_.elapsed()));
}

void RunProgressBar::paintEvent(QPaintEvent* event)
{
    painted_.restart();
    QProgressBar::paintEvent(event);
}

} // namespace quillset
