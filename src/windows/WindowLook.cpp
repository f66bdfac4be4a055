/*
 * Restyles the main window with an optional skin file under the program folder. When that file
 * exists, the window and its radio buttons, check boxes, group boxes and labels first get the
 * application's button-face background. Then the form's skin framework loads the file, adds
 * SameBaseStyle to its apply options, smooths fonts, turns on hover effects and applies itself to
 * the form.
 */
#include "windows/WindowLook.h"

#include "procedures/AppContext.h"
#include "windows/Form1.h"
#include "windows/SkinFramework.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

namespace quillset {

namespace {

// Auto-fill is switched on because Qt paints a widget's own Window colour only when it is set.
void giveBackColor(QWidget& widget, const QColor& color)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

} // namespace

void UseStandardBackColors(QWidget& window)
{
    // The system's button face, not the window's own palette, which may have been changed.
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    giveBackColor(window, buttonFace);
    for (QWidget* control : window.findChildren<QWidget*>()) {
        if (qobject_cast<QRadioButton*>(control) || qobject_cast<QCheckBox*>(control) ||
            qobject_cast<QGroupBox*>(control) || qobject_cast<QLabel*>(control))
            giveBackColor(*control, buttonFace);
    }
}

void ApplySkin(Form1& form)
{
    const QString skinFile = form.context().programFolder + QStringLiteral("/x/o.cjs");
    if (!QFileInfo(skinFile).isFile())
        return;

    UseStandardBackColors(form);

    SkinFramework& skin = form.skinFramework();
    skin.loadSkin(skinFile, QString());
    skin.setApplyOptions(skin.applyOptions() | SkinFramework::SameBaseStyle);
    skin.setSmoothFonts(true);
    skin.setHoverEffects(true);
    skin.applyWindow(form);
}

} // namespace quillset
