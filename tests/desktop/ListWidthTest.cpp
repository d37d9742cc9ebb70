// A row's width is measured from its line's bytes, without making its text: it must be what
// the text the row shows measures, for every kind of byte a line may hold.
#include <gtest/gtest.h>

#include <string>

#include "ListBoxView.h"

namespace {

TEST(ListWidth, MeasuredFromTheBytesAsTheShownTextMeasures) {
    ListBoxView view(nullptr);
    const std::string lines[] = {
        "",
        "Msg Received: (joe\r\n)",
        "Msg Sent: (\r\nJoe Bloggs\r\n\x12)",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",         // 2, 3 and 4 bytes
        "\xC3 \xA9 \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82",  // cut, stray, surrogate, too big
        "\x01\x7F\x85\x9F\xA0\xFF",
    };
    for (const std::string& line : lines) {
        EXPECT_EQ(view.LineWidth(line), view.TextWidth(ListLineText(line)))
            << ListLineText(line).toStdString();
    }
}

}  // namespace
