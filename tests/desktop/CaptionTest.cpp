// A box is wide enough for its whole caption: a pop-up notice, whose caption (the time it
// came) is longer than its text, shows it whole in the title bar, next to the icon and the
// close button.
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include "MessageBox.h"

namespace {

TEST(BoxCaption, ANoticeIsWideEnoughForItsWholeCaptionInABoldTitleFace) {
    const char* caption = "Tolva Msg#3: Sat Dec 26 10:03:37 2026";
    int width = 0;
    int needed = 0;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Title bars draw their caption in the desktop's face, bold; a button on either side
        // is about as wide as the bar is high, a little more than a line of text.
        QFont bold = box->font();
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        needed = metrics.horizontalAdvance(QString::fromLatin1(caption)) + 3 * metrics.height();
        width = box->width();
        box->reject();
    });
    (void)ShowMessageBox(nullptr, "*IP [127.0.0.1] = localhost", caption, MB_OK | MB_TOPMOST);
    EXPECT_GE(width, needed) << "the caption needs " << needed << " pixels";
}

}  // namespace
