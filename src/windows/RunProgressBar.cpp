/*
 * Throttles the styled drawing of a progress bar. Each paint compares stateKey() with the key of
 * the cached picture. A change redraws at once when the size changed or a frame has passed;
 * otherwise frameDue_ calls update() when the frame is due, and the stale picture is painted
 * meanwhile.
 */
#include "windows/RunProgressBar.h"

#include <QPainter>
#include <QScreen>
#include <QStyleOptionProgressBar>

#include <cmath>

namespace quillset {

RunProgressBar::RunProgressBar(QWidget* parent)
    : QProgressBar(parent)
{
    frameDue_.setSingleShot(true);
    connect(&frameDue_, &QTimer::timeout, this, [this] { update(); });
}

void RunProgressBar::showValue(int percent)
{
    setValue(percent);
}

void RunProgressBar::showText(const QString& text)
{
    setFormat(text);
}

int RunProgressBar::frameMs() const
{
    const qreal rate = screen() ? screen()->refreshRate() : 0;
    // 60 Hz gives lround(16.67) = 17 ms, and 144 Hz gives 7. With no screen or a rate below 1, the
    // frame is 16 ms.
    return rate >= 1 ? std::max(1, int(std::lround(1000 / rate))) : 16;
}

// Everything the picture depends on: a change of any of it needs a new drawing.
QString RunProgressBar::stateKey() const
{
    // The trailing space keeps the format text apart from the numbers. The style's address makes a
    // style change force a redraw.
    return QStringLiteral("%1 %2 %3 %4 %5x%6 %7 %8 ")
               .arg(value())
               .arg(minimum())
               .arg(maximum())
               .arg(isEnabled())
               .arg(width())
               .arg(height())
               .arg(devicePixelRatioF())
               .arg(quintptr(style())) +
           format();
}

void RunProgressBar::drawState()
{
    picture_ = QPixmap(size() * devicePixelRatioF());
    picture_.setDevicePixelRatio(devicePixelRatioF());
    picture_.fill(Qt::transparent);
    QPainter painter(&picture_);
    QStyleOptionProgressBar option;
    // initStyleOption takes the text from text(), which returns the format unchanged.
    initStyleOption(&option);
    style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
    pictureKey_ = stateKey();
    drawn_.restart();
}

void RunProgressBar::paintEvent(QPaintEvent*)
{
    // A picture of another size is redrawn at once, never painted stale.
    const bool sameSize = !picture_.isNull() && picture_.deviceIndependentSize().toSize() == size();
    if (pictureKey_ != stateKey()) {
        // Before any drawing, a full frame is treated as elapsed, so the first paint draws.
        const qint64 sinceDrawn = drawn_.isValid() ? drawn_.elapsed() : frameMs();
        if (sameSize && sinceDrawn < frameMs()) {
            // A running timer is left alone, so many changes within one frame need just one
            // drawing.
            if (!frameDue_.isActive())
                frameDue_.start(int(frameMs() - sinceDrawn));
        } else {
            drawState();
        }
    }
    QPainter(this).drawPixmap(0, 0, picture_);
}

} // namespace quillset
