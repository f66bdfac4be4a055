#pragma once

#include <QHash>
#include <QObject>

class QWidget;

namespace quillset {

class Window;

// The hover rule of a window: moving the mouse over a watched widget sets the window's pointer to
// that widget's value, unless the window shows the hourglass, which stays. Widgets without a rule
// (text boxes, the list, option buttons) leave the pointer as it is.
class HoverPointer : public QObject {
    Q_OBJECT

public:
    explicit HoverPointer(Window& window);

    // From now on, moving over the widget itself (not over a child of it) sets the pointer.
    void pointerOver(QWidget& widget, int pointer);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Window& window_;
    QHash<QObject*, int> pointers_;
};

} // namespace quillset
