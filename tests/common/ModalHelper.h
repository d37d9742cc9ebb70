// Acting on a modal dialog from inside its nested loop.
#pragma once

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>

#include <gtest/gtest.h>

// Runs action on the active modal widget as soon as there is one; a dialog that never comes
// up fails the test instead of leaving it waiting.
inline void WhenModal(std::function<void(QWidget*)> action) {
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(5);
    int tries = 0;
    QObject::connect(timer, &QTimer::timeout, [timer, action, tries]() mutable {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr && ++tries < 2000) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        if (modal == nullptr) {
            ADD_FAILURE() << "no modal dialog came up";
            return;
        }
        action(modal);
    });
    timer->start();
}

inline QPushButton* ButtonNamed(QWidget* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}
