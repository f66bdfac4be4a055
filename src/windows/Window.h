#pragma once

#include "procedures/OwnerWindow.h"

#include <QCursor>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>
#include <vector>

namespace quillset {

// A top-level window of the program: its mouse pointer value, its custom pointer, and layout in twips.
class Window : public QWidget, public OwnerWindow {
    Q_OBJECT

public:
    explicit Window(QWidget* parent = nullptr);

    int mousePointer() const override { return mousePointer_; }
    void setMousePointer(int value) override;
    QWidget* dialogOwner() override { return this; }
    void setMouseIcon(const QCursor& cursor);
    bool hasMouseIcon() const { return mouseIcon_.has_value(); }

    // 1440 twips an inch, at the screen's logical dpi.
    int twipsToPixelsX(int twips) const;
    int twipsToPixelsY(int twips) const;
    QRect twipsRect(int left, int top, int width, int height) const;

    // Opens at the design's size and may be made larger, never smaller: the controls given to grow
    // take their share of what the window has beyond that size.
    void setDesignSize(const QSize& size);
    // How a control follows the window: the fractions of the extra width its left edge moves and its
    // width grows by, and of the extra height its top moves and its height grows by. Taken from its
    // place at the design's size, so given once the control is placed.
    struct Growth {
        double left = 0;
        double width = 0;
        double top = 0;
        double height = 0;
    };
    void grow(QWidget* control, Growth growth);

    // Shows the window centred on another one (the page it takes over from); a window shown without
    // one opens in the middle of its screen. Either way it is kept wholly on the screen's work area.
    void showCentredOn(const QWidget& other);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCentred();

    QPointer<const QWidget> centreOn_;
    int mousePointer_ = Pointer::Default;
    std::optional<QCursor> mouseIcon_;
    QSize designSize_;
    struct Grown {
        QPointer<QWidget> control;
        QRect design;
        Growth growth;
    };
    std::vector<Grown> grown_;
};

// A cursor file (.cur, or any image format Qt reads) with its hot spot; throws AppError when unreadable.
QCursor loadCursorFile(const QString& path);

// The end of the program as the windows carry it out: every window closed, the event loop left.
void closeEveryWindow();

} // namespace quillset
