#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace quillset {

// The main window's skin: a Qt style sheet read from a skin file and set on one window. The calls
// are made in a fixed order: load, options, apply.
class SkinFramework : public QObject {
    Q_OBJECT

public:
    // Option flags.
    enum Option : int {
        SameBaseStyle = 1, // draw with one base style under the sheet, whatever the desktop's style
    };

    explicit SkinFramework(QObject* parent = nullptr);

    // Reads the skin file. The second argument names a variant inside the file; skin files here
    // have none, so only the empty name is accepted. Throws AppError when the file cannot be read.
    void loadSkin(const QString& skinFile, const QString& variant);
    bool isLoaded() const { return !skinFile_.isEmpty(); }
    const QString& styleSheet() const { return styleSheet_; }

    int applyOptions() const { return applyOptions_; }
    void setApplyOptions(int flags) { applyOptions_ = flags; }

    // Text drawn with font smoothing.
    bool smoothFonts() const { return smoothFonts_; }
    void setSmoothFonts(bool on) { smoothFonts_ = on; }

    // Push buttons redraw as the mouse passes over them, so the sheet's hover rules show.
    bool hoverEffects() const { return hoverEffects_; }
    void setHoverEffects(bool on) { hoverEffects_ = on; }

    // Gives the window and its controls the loaded skin. Throws AppError when nothing was loaded.
    void applyWindow(QWidget& window);
    QWidget* skinnedWindow() const { return window_; }

private:
    QString skinFile_;
    QString styleSheet_;
    int applyOptions_ = 0;
    bool smoothFonts_ = false;
    bool hoverEffects_ = false;
    QPointer<QWidget> window_;
};

} // namespace quillset
