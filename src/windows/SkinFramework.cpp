/*
 * Holds a style sheet read from a file and sets it on one window, applying the optional base
 * style, font smoothing and button hover attributes first. loadSkin must succeed before
 * applyWindow, which checks isLoaded(), true once a skin path is stored.
 */
#include "windows/SkinFramework.h"

#include "platform/AppError.h"

#include <QAbstractButton>
#include <QFile>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace quillset {

SkinFramework::SkinFramework(QObject* parent)
    : QObject(parent)
{
}

void SkinFramework::loadSkin(const QString& skinFile, const QString& variant)
{
    // A non-empty variant is rejected before the file is touched.
    if (!variant.isEmpty())
        throw AppError::invalidArgument();
    QFile file(skinFile);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(75, QStringLiteral("Path/File access error: %1").arg(skinFile));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw AppError(75, QStringLiteral("Path/File access error: %1").arg(skinFile));
    // Both are stored only after a full read, so a failed load keeps the previous skin.
    skinFile_ = skinFile;
    styleSheet_ = QString::fromUtf8(bytes);
}

void SkinFramework::applyWindow(QWidget& window)
{
    if (!isLoaded())
        throw AppError(91, QStringLiteral("No skin has been loaded"));

    if (applyOptions_ & SameBaseStyle) {
        // Owned by the framework, so it lives as long as the skin does.
        QStyle* base = QStyleFactory::create(QStringLiteral("Fusion"));
        if (base) {
            // Parenting the style to the framework ties its lifetime to the framework.
            base->setParent(this);
            window.setStyle(base);
            for (QWidget* child : window.findChildren<QWidget*>())
                child->setStyle(base);
        }
    }
    if (smoothFonts_) {
        QFont font = window.font();
        font.setStyleStrategy(QFont::PreferAntialias);
        window.setFont(font);
    }
    if (hoverEffects_) {
        // Every QAbstractButton descendant gets the hover attribute.
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
            button->setAttribute(Qt::WA_Hover);
    }
    window.setStyleSheet(styleSheet_);
    window_ = &window;
}

} // namespace quillset
