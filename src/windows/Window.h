#pragma once

#include "procedures/OwnerWindow.h"

#include <QCursor>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>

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

    // Shows the window centred on another one (the page it takes over from); a window shown without
    // one opens in the middle of its screen. Either way it is kept wholly on the screen's work area.
    void showCentredOn(const QWidget& other);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void placeCentred();

    QPointer<const QWidget> centreOn_;
    int mousePointer_ = Pointer::Default;
    std::optional<QCursor> mouseIcon_;
};

// A cursor file (.cur, or any image format Qt reads) with its hot spot; throws AppError when unreadable.
QCursor loadCursorFile(const QString& path);

// The end of the program as the windows carry it out: every window closed, the event loop left.
void closeEveryWindow();

} // namespace quillset
