#pragma once

#include <QPalette>

namespace quillset::test {

// A light and a dark palette as desktop themes hand them to Qt, each readable in itself: every text role
// stands out from the background it belongs on, so that a text that does not is the program's doing.
inline QPalette themePalette(bool dark)
{
    auto colour = [dark](QRgb light, QRgb darkOne) { return QColor::fromRgb(dark ? darkOne : light); };
    const QColor text = colour(0x1f1f1f, 0xeeeeec);
    QPalette palette(text, colour(0xefefef, 0x353535), colour(0xffffff, 0x4a4a4a), colour(0xa0a0a0, 0x1e1e1e),
                     colour(0xc0c0c0, 0x2a2a2a), text, Qt::white, colour(0xffffff, 0x2d2d2d),
                     colour(0xefefef, 0x303030));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, colour(0x1f5fa8, 0x15539e));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, colour(0x6e6e6e, 0x9a9a98));
    palette.setColor(QPalette::Link, colour(0x1a5fb4, 0x8cb4f0));
    palette.setColor(QPalette::ToolTipBase, colour(0xffffdc, 0x2d2d2d));
    palette.setColor(QPalette::ToolTipText, text);
    return palette;
}

} // namespace quillset::test
