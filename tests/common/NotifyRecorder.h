// An owner window for tests: records every message of one id that reaches it, in order.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "Wnd.h"

struct RecordedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class NotifyRecorder : public CWnd {
  public:
    // Creates its window at once, so it can be given as an owner straight away.
    explicit NotifyRecorder(UINT message) : m_message(message) {
        (void)Create(nullptr, nullptr, 0, RECT{0, 0, 0, 0}, nullptr, 0);  // checked by IsWindow
    }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message != m_message) {
            return CWnd::WindowProc(message, wParam, lParam);
        }
        records.push_back({message, wParam, lParam});
        if (onMessage) {
            onMessage(wParam, lParam);
        }
        return 0;
    }

    // How many of the records carry this wParam (a notification code, an event).
    std::size_t Count(WPARAM wParam) const {
        std::size_t n = 0;
        for (const auto& r : records) {
            n += r.wParam == wParam ? 1 : 0;
        }
        return n;
    }
    std::vector<WPARAM> WParams() const {
        std::vector<WPARAM> out;
        for (const auto& r : records) {
            out.push_back(r.wParam);
        }
        return out;
    }

    std::vector<RecordedMessage> records;
    // Runs after a message has been recorded, e.g. to close the socket from a handler.
    std::function<void(WPARAM, LPARAM)> onMessage;

  private:
    UINT m_message;
};
