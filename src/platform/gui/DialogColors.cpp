#include <QApplication>
#include <QColor>
#include <QMessageBox>
#include <QWidget>

#include <optional>

#include "GuiInternal.h"

namespace {

std::optional<QPalette>& Colors() {
    static std::optional<QPalette> palette;
    return palette;
}

QColor ColorOf(DWORD rgb) {
    return QColor(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>((rgb >> 16) & 0xFF));
}

}  // namespace

void SetDialogColors(DWORD background, DWORD text) {
    const QColor bk = ColorOf(background);
    const QColor fg = ColorOf(text);
    // One whole palette, made from these two colours alone: a desktop theme's palette mixed
    // with them leaves the parts they do not name (the fields of radio buttons, bevels,
    // focus and default-button marks) in the theme's colours, which under a dark theme draws
    // the unchosen radio buttons as black discs on the grey face. Fields and lists are white
    // with black text, the selection and focus classic navy, whatever the desktop's theme.
    QPalette palette(fg, bk, bk.lighter(150), bk.darker(200), bk.darker(150), fg, Qt::white,
                     Qt::white, bk);
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0, 0, 128));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::AlternateBase, bk.lighter(120));
    palette.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    palette.setColor(QPalette::ToolTipText, Qt::black);
    palette.setColor(QPalette::PlaceholderText, bk.darker(200));
    palette.setColor(QPalette::Link, QColor(0, 0, 255));
    palette.setColor(QPalette::LinkVisited, QColor(128, 0, 128));
    const QColor grey = bk.darker(160);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, grey);
    }
    palette.setColor(QPalette::Disabled, QPalette::Base, bk);
    Colors() = palette;
    // Message boxes are made elsewhere; the class palette reaches every one of them.
    QApplication::setPalette(palette, "QMessageBox");
}

void ApplyDialogColors(QWidget* widget) {
    if (widget == nullptr || !Colors().has_value()) {
        return;
    }
    widget->setPalette(*Colors());
    widget->setAutoFillBackground(true);
}
