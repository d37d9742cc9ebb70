/*
 * Puts a window's text into whichever property its kind of widget displays; other kinds are left
 * unchanged.
 */
#include "WidgetText.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

#include "QtText.h"

void SetWidgetText(QWidget* widget, const std::string& text) {
    if (widget == nullptr) {
        return;
    }
    QString shown = TextFromBytes(text.data(), text.size());
    // Tested before the casts, so a label or button that is itself top-level gets a title.
    if (widget->isWindow()) {
        widget->setWindowTitle(shown);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(shown);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(shown);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(shown);
    }
}
