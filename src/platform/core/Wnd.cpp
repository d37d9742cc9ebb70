#include "Wnd.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>

#include "MessageBox.h"
#include "PostedQueue.h"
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

// One piece of posted work: a window message, or a toolkit event for its receiver.
struct PostedItem {
    HWND hWnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;  // null for a window message
};

struct PostedQueue {
    std::deque<PostedItem> items;
    bool drainPosted = false;  // the toolkit event that delivers the queue is waiting
    int depth = 0;             // deliveries of the queue under way (nested loops nest them)
    // Turns of the event loop so far, and the turn the delivery in progress began in: a turn
    // since then is a nested loop's, which the queue's own delivery does not reach.
    std::uint64_t turns = 0;
    std::uint64_t turnAtDelivery = 0;
    bool watchingTurns = false;
    void (*readinessCheck)() = nullptr;
};

// Never destroyed: work still queued at exit must not be deleted after the toolkit.
PostedQueue& TheQueue() {
    static auto* queue = new PostedQueue;
    return *queue;
}

// The work waiting, and posted meanwhile, that one turn delivers at most.
constexpr std::size_t kTurnBudget = 1024;

const QEvent::Type kDeliverQueue = static_cast<QEvent::Type>(QEvent::registerEventType());

void DeliverQueue();

// The one receiver of the queue's toolkit event; the target window of a message is looked up
// only when the message is delivered.
class Dispatcher : public QObject {
  public:
    bool event(QEvent* e) override {
        if (e->type() != kDeliverQueue) {
            return QObject::event(e);
        }
        TheQueue().drainPosted = false;
        DeliverQueue();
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
        // A new application object: the toolkit events of the one before went with it.
        TheQueue().drainPosted = false;
        TheQueue().watchingTurns = false;
    }
    return dispatcher.data();
}

void ScheduleDelivery() {
    PostedQueue& q = TheQueue();
    Dispatcher* d = TheDispatcher();
    if (q.drainPosted || d == nullptr) {
        return;
    }
    q.drainPosted = true;
    QCoreApplication::postEvent(d, new QEvent(kDeliverQueue));
}

// Each turn of the event loop. One inside a delivery is a nested loop's (a modal box): the
// work waiting is delivered there too.
void OnLoopTurn() {
    PostedQueue& q = TheQueue();
    ++q.turns;
    if (q.depth > 0 && !q.items.empty()) {
        ScheduleDelivery();
    }
}

void WatchTurns(Dispatcher* d) {
    PostedQueue& q = TheQueue();
    QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
    if (q.watchingTurns || loop == nullptr) {
        return;
    }
    q.watchingTurns = true;
    QObject::connect(loop, &QAbstractEventDispatcher::awake, d, [] { OnLoopTurn(); });
}

void Deliver(PostedItem& item) {
    if (item.event != nullptr) {
        if (!item.receiver.isNull()) {
            (void)QCoreApplication::sendEvent(item.receiver.data(), item.event.get());
        }
        return;
    }
    (void)SendMessageA(item.hWnd, item.message, item.wParam, item.lParam);
}

// What waits, and what is posted meanwhile, up to the turn's budget, in order. The work is
// delivered a generation at a time: what waited, then what that posted, and so on; between
// two generations the sockets' readiness is taken, as a turn of the loop would take it, so a
// socket event lands among the messages where it always did (a reset is seen by the same
// call as ever). Each item leaves the queue before it is delivered, so a nested loop inside
// its handler goes on with the next.
void DeliverQueue() {
    PostedQueue& q = TheQueue();
    if (Dispatcher* d = TheDispatcher()) {
        WatchTurns(d);
    }
    ++q.depth;
    const std::uint64_t outerTurn = q.turnAtDelivery;
    std::size_t generation = q.items.size();
    for (std::size_t n = 0; n < kTurnBudget && !q.items.empty(); ++n) {
        generation = std::min(generation, q.items.size());  // a nested loop may have taken some
        if (generation == 0) {
            if (q.readinessCheck != nullptr) {
                q.readinessCheck();
            }
            generation = q.items.size();
        }
        PostedItem item = std::move(q.items.front());
        q.items.pop_front();
        --generation;
        q.turnAtDelivery = q.turns;
        Deliver(item);
    }
    q.turnAtDelivery = outerTurn;
    --q.depth;
    if (!q.items.empty()) {
        ScheduleDelivery();  // the rest in the next turn, after the sockets and timers
    }
}

// Queues the item. Posted from outside a delivery, or from a nested loop inside one, it
// needs the toolkit event; posted by a handler the delivery called, it is delivered by that
// same delivery.
bool Enqueue(PostedItem item) {
    if (TheDispatcher() == nullptr) {
        return false;
    }
    PostedQueue& q = TheQueue();
    q.items.push_back(std::move(item));
    if (q.depth == 0 || q.turns != q.turnAtDelivery) {
        ScheduleDelivery();
    }
    return true;
}

}  // namespace

BOOL PostMessageA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!IsWindow(hWnd)) {
        return FALSE;
    }
    PostedItem item;
    item.hWnd = hWnd;
    item.message = message;
    item.wParam = wParam;
    item.lParam = lParam;
    return Enqueue(std::move(item)) ? TRUE : FALSE;
}

void SetReadinessCheck(void (*check)()) {
    TheQueue().readinessCheck = check;
}

bool PostInOrder(QObject* receiver, QEvent* event) {
    PostedItem item;
    item.receiver = receiver;
    item.event.reset(event);
    return Enqueue(std::move(item));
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
