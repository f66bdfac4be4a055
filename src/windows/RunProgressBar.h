#pragma once

#include <QElapsedTimer>
#include <QPixmap>
#include <QProgressBar>
#include <QTimer>

namespace quillset {

// The property page's progress bar. It draws its text as set: the run puts file names into it, and a
// name holding "%p", "%v" or "%m" must not have them replaced by numbers as a progress bar's format
// would. And it draws a new state at most once a frame of its screen: the run sets it for every file,
// far more often than a screen shows, and a paint of the styled bar costs more than saving a small
// workbook. Every paint shows something: within a frame that has had its drawing, a paint puts back the
// last drawn picture (a copy of pixels, which costs next to nothing), and the state set meanwhile is
// drawn when the next frame is due, so the last one is always shown and the bar never goes blank.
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
    QString stateKey() const;
    void drawState();

    QElapsedTimer drawn_; // since the last drawing of a state
    QTimer frameDue_;
    QPixmap picture_; // the last state drawn
    QString pictureKey_;
};

} // namespace quillset
