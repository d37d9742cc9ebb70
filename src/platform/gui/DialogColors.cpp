#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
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

double Luminance(QRgb rgb) {
    auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
           0.0722 * channel(qBlue(rgb));
}

double Contrast(QRgb a, QRgb b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Whether style paints a push button in the colours of palette, with its label readable
// (4.5:1, as for any normal text): a button drawn aside, its face the colour most of it has.
// Some styles (adwaita-qt's) paint their own faces and keep only the palette's text colour,
// which on the dialogs' light palette leaves black labels on dark grey buttons.
bool PaintsInPalette(QStyle* style, const QPalette& palette) {
    QImage image(64, 24, QImage::Format_RGB32);
    image.fill(palette.color(QPalette::Window));
    {
        QPainter painter(&image);
        QStyleOptionButton option;
        option.rect = image.rect();
        option.palette = palette;
        option.state = QStyle::State_Enabled | QStyle::State_Raised | QStyle::State_Active;
        option.text = QStringLiteral("OK");
        option.fontMetrics = painter.fontMetrics();
        style->drawControl(QStyle::CE_PushButton, &option, &painter, nullptr);
    }
    std::map<QRgb, int> counts;
    for (int y = 4; y < image.height() - 4; ++y) {
        for (int x = 4; x < image.width() - 4; ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    const QRgb face = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                          return a.second < b.second;
                      })->first;
    const QRgb wanted = palette.color(QPalette::Button).rgb();
    const int distance = std::abs(qRed(face) - qRed(wanted)) +
                         std::abs(qGreen(face) - qGreen(wanted)) +
                         std::abs(qBlue(face) - qBlue(wanted));
    double ink = 0;
    for (const auto& [colour, count] : counts) {
        ink = std::max(ink, Contrast(colour, face));
    }
    return distance <= 96 && ink >= 4.5;
}

// The style the dialogs are drawn in: the desktop's, when it honours their palette; else the
// toolkit's Fusion, which does, so every installed style leaves the dialogs readable. Looked
// at again when the application's style changes.
QStyle* DialogStyle() {
    static QPointer<QStyle> measured;
    static bool honoured = true;
    static QStyle* fusion = nullptr;
    QStyle* current = QApplication::style();
    if (current == nullptr || !Colors().has_value()) {
        return nullptr;
    }
    if (measured != current) {
        measured = current;
        honoured = PaintsInPalette(current, *Colors());
    }
    if (honoured) {
        return nullptr;
    }
    if (fusion == nullptr) {
        // Kept to the end of the process: widgets drawn in it may live as long.
        fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    }
    return fusion;
}

// Message boxes are made elsewhere, by the box service: when the dialogs need a style of
// their own, the boxes are given it, and the dialog colours, as they come up (before they
// size themselves for it).
class BoxStyler : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* box = qobject_cast<QMessageBox*>(watched);
            if (box != nullptr && DialogStyle() != nullptr) {
                // Such a style also made the boxes' palette its own when it was set.
                ApplyDialogColors(box);
                ApplyDialogStyle(box);
            }
        }
        return false;
    }
};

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
    static QPointer<BoxStyler> styler;
    if (styler.isNull() && qApp != nullptr) {
        styler = new BoxStyler(qApp);
        qApp->installEventFilter(styler);
    }
}

void ApplyDialogColors(QWidget* widget) {
    if (widget == nullptr || !Colors().has_value()) {
        return;
    }
    widget->setPalette(*Colors());
    widget->setAutoFillBackground(true);
}

void ApplyDialogStyle(QWidget* top) {
    QStyle* style = top != nullptr ? DialogStyle() : nullptr;
    if (style == nullptr) {
        return;
    }
    // A widget's style is its own, not its children's: each one is given it.
    top->setStyle(style);
    for (QWidget* child : top->findChildren<QWidget*>()) {
        child->setStyle(style);
    }
}
