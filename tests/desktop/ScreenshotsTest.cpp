// The pictures of the dialogs in docs/screenshots (and the guide's picture of the list's box)
// are what scripts/screenshots.sh makes of them today: the screenshot tool is run afresh and
// each committed picture compared with its fresh one.
//
// Tolerant to font rendering: glyphs come out differently with another hinting, another
// anti-aliasing or another version of the font library, so the pixels that belong to text
// (and to any other edge) are left out. A pixel is compared only where both pictures are
// flat around it: it and its eight neighbours of one colour (give or take a gradient's steps)
// in each picture. Those are the
// faces of buttons, the backgrounds, the frames' insides: where a change of look shows. Two
// pictures agree when at most 0.2% of those pixels differ by more than 8 of 255 in a channel.
// The sizes must agree within two pixels (dialog units come from the font's metrics, which
// hinting may round otherwise), so on a desktop whose font is not the one the pictures were
// made with the comparison is skipped, saying so.
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Namespaces.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kStale = " is not what the tool makes today: run scripts/screenshots.sh";

// The desktop font the committed pictures were made with (Debian's default sans-serif).
constexpr const char* kPictureFont = "DejaVu Sans";

// Whether the pixel and its eight neighbours are of one colour, give or take the steps of a
// gradient (a button's face): no edge of a glyph or a line runs through it.
bool FlatAt(const QImage& image, int x, int y) {
    const QRgb centre = image.pixel(x, y);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QRgb p = image.pixel(x + dx, y + dy);
            if (std::abs(qRed(p) - qRed(centre)) > 4 || std::abs(qGreen(p) - qGreen(centre)) > 4 ||
                std::abs(qBlue(p) - qBlue(centre)) > 4) {
                return false;
            }
        }
    }
    return true;
}

struct Comparison {
    long flat = 0;       // pixels flat in both pictures
    long differing = 0;  // of those, the ones whose colour differs clearly
    bool Agrees() const { return differing * 1000 <= flat * 2; }
};

Comparison Compare(const QImage& a, const QImage& b) {
    Comparison c;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    for (int row = 1; row + 1 < x.height(); ++row) {
        for (int col = 1; col + 1 < x.width(); ++col) {
            if (!FlatAt(x, col, row) || !FlatAt(y, col, row)) {
                continue;
            }
            ++c.flat;
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            if (std::abs(qRed(p) - qRed(q)) > 8 || std::abs(qGreen(p) - qGreen(q)) > 8 ||
                std::abs(qBlue(p) - qBlue(q)) > 8) {
                ++c.differing;
            }
        }
    }
    return c;
}

struct Picture {
    fs::path committed;
    std::string fresh;  // its name in the tool's output
};

TEST(Screenshots, TheCommittedPicturesAreWhatTheToolMakesToday) {
    const QString font = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
    if (font != QString::fromLatin1(kPictureFont)) {
        GTEST_SKIP() << "the pictures were made with " << kPictureFont
                     << " as the desktop's font; this machine's is " << font.toStdString();
    }
    const fs::path source(TOLVA_SOURCE_DIR);
    const std::vector<Picture> pictures = {
        {source / "docs/screenshots/about.png", "about.png"},
        {source / "docs/screenshots/general-help.png", "general-help.png"},
        {source / "docs/screenshots/beep-on-connect.png", "beep-on-connect.png"},
        {source / "docs/screenshots/lookup.png", "lookup.png"},
        {source / "docs/screenshots/flash.png", "flash.png"},
        {source / "src/res/help/control-12.png", "guide/control-12.png"},
    };
    TempDir dir{"tolva-screenshots"};
    const fs::path work = dir.Path();
    fs::copy_file(source / "samples/Finger.dat", work / "Finger.dat");
    fs::create_directory(work / "shots");
    fs::create_directory(work / "shots/guide");
    // As scripts/screenshots.sh runs it: listening on port 79, in a network of its own where
    // there is one (the dialogs do not depend on it; the main form, not compared, does).
    const PrivateNetwork network;
    const std::string script =
        (network.WhyNot().empty()
             ? network.Command() + " sh -c 'ip link set lo up && exec \"$0\" \"$@\"' "
             : std::string()) +
        "\"$0\" \"$1\" \"$2\"";
    const ChildResult run =
        RunWithDeadline({"sh", "-c", script, TOLVA_SCREENSHOTS, (work / "shots").string(),
                         (work / "shots/guide").string()},
                        std::chrono::seconds(120), work.string());
    ASSERT_TRUE(run.exited && run.status == 0) << run.out << run.err;
    for (const Picture& p : pictures) {
        const QImage committed(QString::fromStdString(p.committed.string()));
        const QImage fresh(QString::fromStdString((work / "shots" / p.fresh).string()));
        ASSERT_FALSE(committed.isNull()) << p.committed;
        ASSERT_FALSE(fresh.isNull()) << p.fresh << ": not made; " << run.err;
        // Hinted metrics may move an edge by a pixel or two; more is another layout.
        EXPECT_LE(std::abs(committed.width() - fresh.width()), 2) << p.committed << kStale;
        EXPECT_LE(std::abs(committed.height() - fresh.height()), 2) << p.committed << kStale;
        const QRect common = QRect(QPoint(0, 0), committed.size().boundedTo(fresh.size()));
        const Comparison c = Compare(committed.copy(common), fresh.copy(common));
        EXPECT_TRUE(c.Agrees()) << p.committed << kStale << " (" << c.differing << " of " << c.flat
                                << " pixels away from text differ)";
    }
}

}  // namespace
