/*
 * Drives the Qt event loop in short slices against a steady clock, so that a wait in a test has an
 * end.
 */
#include "Pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               const char* what) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds succeeds without
    // processing events, even with a timeout of zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "timed out waiting for " << what;
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
        QThread::usleep(200);
    }
    return true;
}

void PumpFor(std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
        QThread::usleep(200);
    }
}

void DeliverPosted() {
    QCoreApplication::sendPostedEvents();
}
