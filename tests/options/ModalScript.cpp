/*
 * Runs a test's script inside a modal dialog's own event loop. RunModal sets two timers and blocks
 * in DoModal: one polls until a modal widget is active and then calls the script, the other ends a
 * dialog that stays open. The script acts through ClickControl and PressEscape, which return after
 * their events are handled.
 */
#include "ModalScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "Dialog.h"

namespace {

QWidget* DialogWidget(CDialog& dlg) {
    QWidget* w = QApplication::activeModalWidget();
    return w != nullptr ? w : dlg.GetWidget();
}

}  // namespace

void ClickControl(CDialog& dlg, int nID) {
    CWnd* control = dlg.GetDlgItem(nID);
    // A failed ASSERT returns from this function only, so the calling script carries on with its
    // next step.
    ASSERT_NE(control, nullptr) << "no control " << nID;
    auto* button = qobject_cast<QAbstractButton*>(control->GetWidget());
    ASSERT_NE(button, nullptr) << "control " << nID << " is not a button";
    button->click();
    QCoreApplication::processEvents();
}

void PressEscape(CDialog& dlg) {
    QWidget* w = DialogWidget(dlg);
    ASSERT_NE(w, nullptr);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}

int RunModal(CDialog& dlg, const std::function<void(CDialog&)>& script) {
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&dlg] {
        ADD_FAILURE() << "dialog " << dlg.GetTemplateId() << " was left open";
        dlg.EndDialog(IDCANCEL);
    });
    watchdog.start(10000);
    // The script starts once the dialog's own loop is running, not while it is being built.
    QTimer starter;
    bool started = false;
    QObject::connect(&starter, &QTimer::timeout, [&] {
        // ClickControl runs processEvents within the script, so ticks could arrive again; the flag
        // and stop() keep the script to one run.
        if (!started && QApplication::activeModalWidget() != nullptr) {
            started = true;
            starter.stop();
            script(dlg);
        }
    });
    starter.start(5);
    const int result = dlg.DoModal();
    EXPECT_TRUE(started) << "dialog " << dlg.GetTemplateId() << " never ran its loop";
    return result;
}
