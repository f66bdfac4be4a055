#pragma once

#include <QCursor>
#include <QRect>
#include <QWidget>

#include <optional>

namespace quillset {

// Mouse pointer values a window keeps, as its procedures read and write them.
namespace Pointer {
inline constexpr int Default = 0;
inline constexpr int Arrow = 1;
inline constexpr int Hourglass = 11;
inline constexpr int Custom = 99;
} // namespace Pointer

// A top-level window of the program: its mouse pointer value, its custom pointer, and layout in twips.
class Window : public QWidget {
    Q_OBJECT

public:
    explicit Window(QWidget* parent = nullptr);

    int mousePointer() const { return mousePointer_; }
    void setMousePointer(int value);
    void setMouseIcon(const QCursor& cursor);
    bool hasMouseIcon() const { return mouseIcon_.has_value(); }

    // 1440 twips an inch, at the screen's logical dpi.
    int twipsToPixelsX(int twips) const;
    int twipsToPixelsY(int twips) const;
    QRect twipsRect(int left, int top, int width, int height) const;

private:
    int mousePointer_ = Pointer::Default;
    std::optional<QCursor> mouseIcon_;
};

} // namespace quillset
