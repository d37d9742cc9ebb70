#include "Wnd.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "MessageBox.h"
#include "WindowTimers.h"

namespace {

// The registry of live windows. Handles count up from 1 and are never reused, so a stale
// handle can never reach a newer window.
struct Registry {
    std::unordered_map<HWND, CWnd*> windows;
    HWND next = 1;
    std::unordered_map<HWND, std::function<void(const std::string&)>> textWatchers;
    std::unordered_map<HWND, std::function<void()>> endWatchers;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

WidgetTextPresenter g_widgetText = nullptr;

const QEvent::Type kPostedMessage = static_cast<QEvent::Type>(QEvent::registerEventType());

class PostedMessageEvent : public QEvent {
  public:
    PostedMessageEvent(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
        : QEvent(kPostedMessage),
          m_hWnd(hWnd),
          m_message(message),
          m_wParam(wParam),
          m_lParam(lParam) {}
    HWND m_hWnd;
    UINT m_message;
    WPARAM m_wParam;
    LPARAM m_lParam;
};

// Every posted message goes to this one receiver, so the toolkit keeps them in one ordered
// queue; the target window is looked up only when the message is delivered.
class Dispatcher : public QObject {
  public:
    bool event(QEvent* e) override {
        if (e->type() != kPostedMessage) {
            return QObject::event(e);
        }
        auto* m = static_cast<PostedMessageEvent*>(e);
        (void)SendMessageA(m->m_hWnd, m->m_message, m->m_wParam, m->m_lParam);
        return true;
    }
};

Dispatcher* TheDispatcher() {
    static QPointer<Dispatcher> dispatcher;
    if (dispatcher.isNull()) {
        auto* app = QCoreApplication::instance();
        if (app == nullptr) {
            return nullptr;
        }
        dispatcher = new Dispatcher;
        // Owned by the application object, so it goes when the event loop's owner goes.
        dispatcher->setParent(app);
    }
    return dispatcher.data();
}

}  // namespace

BOOL PostMessageA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!IsWindow(hWnd)) {
        return FALSE;
    }
    Dispatcher* dispatcher = TheDispatcher();
    if (dispatcher == nullptr) {
        return FALSE;
    }
    QCoreApplication::postEvent(dispatcher, new PostedMessageEvent(hWnd, message, wParam, lParam));
    return TRUE;
}

LRESULT SendMessageA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = CWnd::FromHandle(hWnd);
    if (wnd == nullptr) {
        return 0;
    }
    return wnd->WindowProc(message, wParam, lParam);
}

void SetWidgetTextPresenter(WidgetTextPresenter presenter) {
    g_widgetText = presenter;
}

void WatchWindowText(HWND hWnd, std::function<void(const std::string&)> watcher) {
    Registry& r = TheRegistry();
    if (!watcher || r.windows.count(hWnd) == 0) {
        r.textWatchers.erase(hWnd);
        return;
    }
    r.textWatchers[hWnd] = std::move(watcher);
}

void WatchWindowEnd(HWND hWnd, std::function<void()> ended) {
    Registry& r = TheRegistry();
    if (!ended || r.windows.count(hWnd) == 0) {
        r.endWatchers.erase(hWnd);
        return;
    }
    r.endWatchers[hWnd] = std::move(ended);
}

BOOL IsWindow(HWND hWnd) {
    return CWnd::FromHandle(hWnd) != nullptr ? TRUE : FALSE;
}

void PostQuitMessage(int nExitCode) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    // Queued: exit() before the loop has started would be forgotten by the time it does.
    QMetaObject::invokeMethod(
        application, [nExitCode] { QCoreApplication::exit(nExitCode); }, Qt::QueuedConnection);
}

CWnd::CWnd() = default;

CWnd::~CWnd() {
    ReleaseWindow();
}

BOOL CWnd::Create(const char* /*lpszClassName*/, const char* /*lpszWindowName*/, DWORD /*dwStyle*/,
                  const RECT& /*rect*/, CWnd* /*pParentWnd*/, UINT /*nID*/, void* /*pContext*/) {
    if (m_hWnd != 0 || TheDispatcher() == nullptr) {
        return FALSE;
    }
    Registry& r = TheRegistry();
    // Should the count ever wrap, 0 ("no window") and the handles still alive are skipped.
    HWND hWnd = r.next++;
    while (hWnd == 0 || r.windows.count(hWnd) != 0) {
        hWnd = r.next++;
    }
    m_hWnd = hWnd;
    r.windows.emplace(m_hWnd, this);
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    if (m_hWnd == 0) {
        return FALSE;
    }
    OnDestroyWindow();
    ReleaseWindow();
    return TRUE;
}

void CWnd::ReleaseWindow() {
    Registry& r = TheRegistry();
    if (m_hWnd != 0) {
        StopWindowTimers(m_hWnd);  // this window's alone, wherever they are in the queue
        r.windows.erase(m_hWnd);
        r.textWatchers.erase(m_hWnd);
        std::function<void()> ended;
        if (auto it = r.endWatchers.find(m_hWnd); it != r.endWatchers.end()) {
            ended = std::move(it->second);
            r.endWatchers.erase(it);
        }
        m_hWnd = 0;
        if (ended) {
            ended();
        }
    }
    if (m_pWidgetObject != nullptr) {
        QObject* widget = m_pWidgetObject;
        m_pWidget = nullptr;
        m_pWidgetObject = nullptr;
        delete widget;
    }
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    if (hWnd == 0) {
        return nullptr;
    }
    Registry& r = TheRegistry();
    auto it = r.windows.find(hWnd);
    return it == r.windows.end() ? nullptr : it->second;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageA(m_hWnd, message, wParam, lParam);
}

const MessageMap* CCmdTarget::GetThisMessageMap() {
    static const MessageMapEntry kEntries[] = {{0, 0, nullptr, nullptr}};
    static const MessageMap kMap{nullptr, kEntries};
    return &kMap;
}

const MessageMap* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

AFX_PMSG CCmdTarget::FindMessageHandler(UINT message) const {
    for (const MessageMap* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBase != nullptr ? map->pfnGetBase() : nullptr) {
        for (const MessageMapEntry* e = map->entries; e->message != 0; ++e) {
            if (e->message == message && e->message != WM_COMMAND && e->pfnMessage != nullptr) {
                return e->pfnMessage;
            }
        }
    }
    return nullptr;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (AFX_PMSG handler = FindMessageHandler(message)) {
        return (this->*handler)(wParam, lParam);
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETTEXT: {
            const auto* text = reinterpret_cast<const char*>(lParam);
            m_strText = text != nullptr ? text : "";
            // Headless, no widget is ever shown and none is read back (the text is ours): giving
            // it the text would only measure and shape it, the counter at every connection.
            if (m_pWidget != nullptr && !IsHeadless() && g_widgetText != nullptr) {
                g_widgetText(m_pWidget, m_strText);
            }
            if (Registry& r = TheRegistry(); !r.textWatchers.empty()) {
                auto it = r.textWatchers.find(m_hWnd);
                if (it != r.textWatchers.end()) {
                    // A copy: the watcher may end its own watch.
                    const auto watcher = it->second;
                    watcher(m_strText);
                }
            }
            return TRUE;
        }
        case WM_GETTEXT:
            return GetWindowText(reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(m_strText.size());
        case WM_CLOSE:
            (void)DestroyWindow();  // the caller learns of it through IsWindow
            return 0;
        case WM_COMMAND:
            return OnCmdMsg(LOWORD(static_cast<LPARAM>(wParam)));
        default:
            return 0;
    }
}

BOOL CCmdTarget::OnCmdMsg(UINT nID) {
    for (const MessageMap* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBase != nullptr ? map->pfnGetBase() : nullptr) {
        for (const MessageMapEntry* e = map->entries; e->message != 0; ++e) {
            if (e->message == WM_COMMAND && e->id == nID && e->pfnCommand != nullptr) {
                (this->*(e->pfnCommand))();
                return TRUE;
            }
        }
    }
    return FALSE;
}

UINT CWnd::SetTimer(UINT nIDEvent, UINT nElapse) {
    if (m_hWnd == 0) {
        return 0;
    }
    // The id handed back is the one the timer is kept and delivered under; 0 means failure.
    const UINT id = nIDEvent == 0 ? 1 : nIDEvent;
    return StartWindowTimer(m_hWnd, id, nElapse, TheDispatcher()) ? id : 0;
}

BOOL CWnd::KillTimer(UINT nIDEvent) {
    return StopWindowTimer(m_hWnd, nIDEvent == 0 ? 1 : nIDEvent) ? TRUE : FALSE;
}

UINT NextTimerDueForTest() {
    return NextWindowTimerDueForTest();
}

int ElapseTimersForTest(UINT ms) {
    return ElapseWindowTimersForTest(ms);
}

void CWnd::AttachWidgetObject(QWidget* widget, QObject* object) {
    if (m_pWidgetObject != nullptr && m_pWidgetObject != object) {
        QObject::disconnect(m_pWidgetObject, &QObject::destroyed, nullptr, nullptr);
    }
    m_pWidget = widget;
    m_pWidgetObject = object;
    if (object != nullptr) {
        // A widget deleted with its parent widget must not be deleted again by its window.
        QObject::connect(object, &QObject::destroyed, [this, object] {
            if (m_pWidgetObject == object) {
                m_pWidget = nullptr;
                m_pWidgetObject = nullptr;
            }
        });
    }
}

void CWnd::SetWindowText(const char* text) {
    (void)SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));  // always succeeds
}

int CWnd::GetWindowText(char* buffer, int nMaxCount) const {
    if (buffer == nullptr || nMaxCount <= 0) {
        return 0;
    }
    std::size_t n = std::min(m_strText.size(), static_cast<std::size_t>(nMaxCount - 1));
    std::memcpy(buffer, m_strText.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}
