#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>
#include <utility>

namespace quillset::test {

// Counts the paints a widget receives, calling `onPaint` (when given) as each one begins.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget, std::function<void()> onPaint = {})
        : onPaint_(std::move(onPaint))
    {
        widget->installEventFilter(this);
    }

    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (onPaint_)
                onPaint_();
        }
        return false;
    }

private:
    std::function<void()> onPaint_;
};

} // namespace quillset::test
