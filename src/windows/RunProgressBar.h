#pragma once

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

namespace quillset {

// The property page's progress bar. It draws its text as set: the run puts file names into it, and a
// name holding "%p", "%v" or "%m" must not have them replaced by numbers as a progress bar's format
// would. And it paints at most once a frame of its screen: the run sets it for every file, far more
// often than a screen shows, and a paint of the styled bar costs more than saving a small workbook. A
// state set between two frames is painted when the next frame is due, so the last one is always shown.
class RunProgressBar : public QProgressBar {
public:
    explicit RunProgressBar(QWidget* parent);

    QString text() const override { return format(); }

    void showValue(int percent);
    void showText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int frameMs() const;
    void holdPaintUntilFrame();

    QElapsedTimer painted_; // since the last paint
    QTimer frameDue_;
};

} // namespace quillset
