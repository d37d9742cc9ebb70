// The guide as the help window shows it: it fits the window's width (nothing to scroll
// sideways for), every part is reached from the links at its top, every picture it shows is
// there, and every character it shows is in the window's font (no empty boxes).
#include <QFontMetrics>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path kGuideDir = fs::path(TOLVA_SOURCE_DIR) / "src" / "res" / "help";

QString GuideText() {
    std::ifstream in(kGuideDir / "tolva.html", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

TEST(Guide, FitsTheHelpWindowsWidthAndShowsEveryCharacter) {
    // The help window's size where the screen has room for it.
    QTextBrowser browser;
    browser.resize(620, 520);
    browser.setSource(
        QUrl::fromLocalFile(QString::fromStdString((kGuideDir / "tolva.html").string())));
    browser.show();
    const qreal room = browser.viewport()->width();
    EXPECT_LE(browser.document()->idealWidth(), room)
        << "the guide needs " << browser.document()->idealWidth() << " pixels, the window has "
        << room;
    const QString shown = browser.document()->toPlainText();
    for (const QChar c : shown) {
        if (c.unicode() < 0x80 || c == QChar::ObjectReplacementCharacter || c == QChar::Nbsp ||
            c.isSpace()) {
            continue;
        }
        // The guide's own font for its body, and the fixed one of its <pre> and <code>.
        const bool inBody = QFontMetrics(browser.document()->defaultFont()).inFont(c);
        const bool inFixed = QFontMetrics(QFont(QStringLiteral("monospace"))).inFont(c);
        EXPECT_TRUE(inBody && inFixed)
            << "U+" << std::hex << static_cast<unsigned>(c.unicode()) << " has no glyph";
    }
}

TEST(Guide, EveryPartIsLinkedFromTheTopAndEveryPictureIsThere) {
    const QString html = GuideText();
    const QRegularExpression part(QStringLiteral("<h2><a name=\"([^\"]+)\"></a>([^<]*)</h2>"));
    const qsizetype firstPart = html.indexOf(QStringLiteral("<h2>"));
    const QString top = html.left(firstPart);
    int parts = 0;
    for (const QRegularExpressionMatch& m : part.globalMatch(html)) {
        ++parts;
        EXPECT_TRUE(top.contains(QStringLiteral("href=\"#%1\"").arg(m.captured(1))))
            << "no link at the top to \"" << m.captured(2).toStdString() << "\"";
    }
    EXPECT_GT(parts, 5);
    const QRegularExpression image(QStringLiteral("<img src=\"([^\"]+)\""));
    for (const QRegularExpressionMatch& m : image.globalMatch(html)) {
        EXPECT_TRUE(fs::is_regular_file(kGuideDir / m.captured(1).toStdString()))
            << m.captured(1).toStdString();
    }
}

}  // namespace
