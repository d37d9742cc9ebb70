#include "WidgetText.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

#include <algorithm>

#include "QtText.h"

namespace {

// A word cannot wrap: a field too narrow for the one it shows (a counter past its five
// digits, say) grows to the right until it fits, rather than cut it. It never shrinks below
// the size it was made with.
void FitWord(QLabel* label, const QString& text) {
    if (text.isEmpty() || text.contains(QChar(' ')) || text.contains(QChar('\n'))) {
        return;
    }
    // The label's own indent: half an "x" inside a frame unless set.
    const int indent = label->indent() >= 0 ? label->indent()
                       : label->frameWidth() > 0
                           ? label->fontMetrics().horizontalAdvance(QChar('x')) / 2
                           : 0;
    const int needed = label->fontMetrics().horizontalAdvance(text) + 2 * label->frameWidth() +
                       2 * label->margin() + indent;
    if (needed > label->width()) {
        label->resize(needed, label->height());
    }
}

}  // namespace

void SetWidgetText(QWidget* widget, const std::string& text) {
    if (widget == nullptr) {
        return;
    }
    QString shown = TextFromBytes(text.data(), text.size());
    if (widget->isWindow()) {
        widget->setWindowTitle(shown);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(shown);
        FitWord(label, shown);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(shown);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(shown);
    }
}
