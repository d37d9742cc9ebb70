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
    QPalette palette = QApplication::palette();
    const QColor bk = ColorOf(background);
    const QColor fg = ColorOf(text);
    // Faces and text only: list boxes and edit fields keep their own white base.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, bk);
        palette.setColor(group, QPalette::Button, bk);
        palette.setColor(group, QPalette::WindowText, fg);
        palette.setColor(group, QPalette::ButtonText, fg);
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, bk);
    palette.setColor(QPalette::Disabled, QPalette::Button, bk);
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
