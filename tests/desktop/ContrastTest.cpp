// Every dialog's push buttons are readable in every style this machine has: the label's ink
// against the button's face, as painted, at a contrast of 4.5:1 or better (the level the web
// content guidelines ask of normal text). A style that paints its own colours rather than the
// dialogs' must not leave dark labels on dark buttons.
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AboutDlg.h"
#include "BeeperDlg.h"
#include "FlashDlg.h"
#include "GeneralHelpDlg.h"
#include "LookupDlg.h"
#include "MessageBox.h"
#include "ModalScript.h"
#include "OptionSettings.h"
#include "Resources.h"
#include "TolvaResources.h"
#include "WinApp.h"

namespace {

// The option values the dialogs show and set, one object for the whole test.
COptionSettings& DialogSettings() {
    static COptionSettings settings;
    return settings;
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

// The button as painted: its face is the colour most of its inside has; its label's ink is
// the colour inside the label's own box that stands out most from the face.
struct ButtonPaint {
    QRgb face = 0;
    QRgb ink = 0;
    double contrast = 0;
};

ButtonPaint Measure(const QImage& picture, const QPushButton& button) {
    const QRect outer(button.mapTo(button.window(), QPoint(0, 0)), button.size());
    std::map<QRgb, int> counts;
    for (int y = outer.top() + 3; y <= outer.bottom() - 3; ++y) {
        for (int x = outer.left() + 3; x <= outer.right() - 3; ++x) {
            ++counts[picture.pixel(x, y)];
        }
    }
    ButtonPaint paint;
    paint.face = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                     return a.second < b.second;
                 })->first;
    QRect label = button.fontMetrics().boundingRect(button.text());
    label.moveCenter(outer.center());
    label &= outer.adjusted(2, 2, -2, -2);
    for (int y = label.top(); y <= label.bottom(); ++y) {
        for (int x = label.left(); x <= label.right(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            const double c = Contrast(pixel, paint.face);
            if (c > paint.contrast) {
                paint.contrast = c;
                paint.ink = pixel;
            }
        }
    }
    return paint;
}

std::string Hex(QRgb rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", qRed(rgb), qGreen(rgb), qBlue(rgb));
    return text;
}

struct DialogCase {
    const char* name;
    std::unique_ptr<CDialog> (*make)();
};

const DialogCase kDialogs[] = {
    {"About Tolva", [] { return std::unique_ptr<CDialog>(new CAboutDlg); }},
    {"General Help", [] { return std::unique_ptr<CDialog>(new CGeneralHelpDlg); }},
    {"Beep on Connect", [] { return std::unique_ptr<CDialog>(new CBeeperDlg(DialogSettings())); }},
    {"LOOKUP", [] { return std::unique_ptr<CDialog>(new CLookupDlg(DialogSettings())); }},
    {"FLASH", [] { return std::unique_ptr<CDialog>(new CFlashDlg(DialogSettings())); }},
};

// The styles of this machine a user may choose: the toolkit's own two, and the dark style of
// adwaita-qt6 where it is installed.
std::vector<QString> InstalledStyles() {
    std::vector<QString> styles;
    const QStringList keys = QStyleFactory::keys();
    for (const char* name : {"Fusion", "Windows", "Adwaita-Dark"}) {
        if (keys.contains(QString::fromLatin1(name), Qt::CaseInsensitive)) {
            styles.push_back(QString::fromLatin1(name));
        }
    }
    return styles;
}

class ContrastTest : public ::testing::Test {
  protected:
    // The style as the desktop chose it, then the dialog colours as the program's start-up
    // chooses them.
    void UseStyle(const QString& style) {
        QApplication::setStyle(style);
        m_app.SetDialogBkColor(RGB(192, 192, 192), RGB(0, 0, 0));
    }
    void SetUp() override {
        SetResourceTable(&TolvaResources());
        m_styleBefore = QApplication::style()->name();
    }
    void TearDown() override { QApplication::setStyle(m_styleBefore); }

    CWinApp m_app;
    QString m_styleBefore;
};

TEST_F(ContrastTest, EveryDialogButtonLabelStandsOutFromItsFaceInEveryInstalledStyle) {
    const std::vector<QString> styles = InstalledStyles();
    ASSERT_FALSE(styles.empty()) << "not even the toolkit's own styles";
    if (styles.size() < 3) {
        std::printf("skip: Adwaita-Dark (adwaita-qt6 is not installed); styles measured: %zu\n",
                    styles.size());
    }
    for (const QString& style : styles) {
        UseStyle(style);
        for (const DialogCase& c : kDialogs) {
            std::unique_ptr<CDialog> dlg = c.make();
            int buttons = 0;
            RunModal(*dlg, [&](CDialog& d) {
                QWidget* window = d.GetWidget();
                ASSERT_NE(window, nullptr);
                const QImage picture = window->grab().toImage();
                for (QPushButton* button : window->findChildren<QPushButton*>()) {
                    ++buttons;
                    const ButtonPaint paint = Measure(picture, *button);
                    EXPECT_GE(paint.contrast, 4.5)
                        << style.toStdString() << ", " << c.name << ", \""
                        << button->text().toStdString() << "\": ink " << Hex(paint.ink) << " on "
                        << Hex(paint.face);
                }
                PressEscape(d);
            });
            EXPECT_GT(buttons, 0) << c.name;
        }
    }
}

// The boxes are drawn in the style as it is: their OK reads as well in each.
TEST_F(ContrastTest, TheBoxesOkStandsOutFromItsFaceInEveryInstalledStyle) {
    for (const QString& style : InstalledStyles()) {
        UseStyle(style);
        int buttons = 0;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            const QImage picture = box->grab().toImage();
            for (QPushButton* button : box->findChildren<QPushButton*>()) {
                ++buttons;
                const ButtonPaint paint = Measure(picture, *button);
                EXPECT_GE(paint.contrast, 4.5)
                    << style.toStdString() << ", a box's \"" << button->text().toStdString()
                    << "\": ink " << Hex(paint.ink) << " on " << Hex(paint.face);
            }
            box->reject();
        });
        (void)AfxMessageBox("Error: Can not read Finger.dat file.", MB_OK | MB_ICONEXCLAMATION);
        EXPECT_EQ(buttons, 1) << style.toStdString();
    }
}

}  // namespace
