#include "MessageBox.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "QtText.h"
#include "WindowButtons.h"
#include "Wnd.h"

namespace {

struct BoxState {
    MessageBoxHook hook;
    MessageBoxHelp help;
    bool headless = false;
    std::string title = "Tolva";
};

BoxState& State() {
    static BoxState state;
    return state;
}

QMessageBox::Icon IconOf(UINT style) {
    switch (style & MB_ICONMASK) {
        case MB_ICONSTOP:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONEXCLAMATION:
            return QMessageBox::Warning;
        case MB_ICONASTERISK:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

// The boxes open now, oldest first: a box opened while others are open cascades from the
// newest, so that a pile of notices shows every title bar.
std::vector<QPointer<QMessageBox>>& OpenBoxes() {
    static std::vector<QPointer<QMessageBox>> boxes;
    return boxes;
}

// Below and right of the newest open box by its title bar's height; back at the work area's
// top left corner when that would leave the screen.
void Cascade(QMessageBox* box) {
    auto& open = OpenBoxes();
    open.erase(std::remove_if(
                   open.begin(), open.end(),
                   [](const QPointer<QMessageBox>& b) { return b.isNull() || !b->isVisible(); }),
               open.end());
    if (open.empty()) {
        return;  // the first box goes where boxes go
    }
    const QMessageBox* last = open.back();
    const QRect frame = last->frameGeometry();
    const int step = std::max(24, last->geometry().top() - frame.top());
    QScreen* screen = last->screen() != nullptr ? last->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
    QPoint at = frame.topLeft() + QPoint(step, step);
    const QSize size = box->sizeHint() + (frame.size() - last->geometry().size());
    if (area.isValid() &&
        (at.x() + size.width() > area.right() || at.y() + size.height() > area.bottom())) {
        at = area.topLeft() + QPoint(step, step);
    }
    box->move(at);
}

// A box is as wide as its text, and the toolkit allows its caption only a rough width: a
// notice's caption (the time it came) is longer than its text, and the title bar cut it. The
// box is made at least as wide as the caption in the bold face title bars use, a little
// larger, with the room of the icon and the close button at both ends.
void MakeRoomForCaption(QMessageBox* box) {
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (grid == nullptr) {
        return;
    }
    QFont font = box->font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int caption = metrics.horizontalAdvance(box->windowTitle()) * 11 / 10;
    const int width = caption + 4 * metrics.height();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    return std::exchange(State().hook, std::move(hook));
}

MessageBoxHelp SetMessageBoxHelp(MessageBoxHelp help) {
    return std::exchange(State().help, std::move(help));
}

namespace {

// F1 reaches the box from whichever of its controls has the focus (none of them takes it).
class BoxHelpKey : public QObject {
  public:
    BoxHelpKey(QMessageBox* box, MessageBoxRecord record)
        : QObject(box), m_record(std::move(record)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1 &&
            static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier && State().help) {
            // A copy: the help may show a box of its own, and the handler change meanwhile.
            const MessageBoxHelp help = State().help;
            help(m_record);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    MessageBoxRecord m_record;
};

}  // namespace

void SetHeadless(bool headless) {
    State().headless = headless;
}
bool IsHeadless() {
    return State().headless;
}

void SetAppTitle(const char* title) {
    State().title = title != nullptr ? title : "";
}
const char* GetAppTitle() {
    return State().title.c_str();
}

namespace {

bool NeedsEscape(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '\\';
}

}  // namespace

std::string EscapeForConsole(const char* text) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    const char* p = text;
    while (*p != '\0') {
        // Plain characters go over in runs: most lines have nothing to escape.
        const char* run = p;
        while (*p != '\0' && !NeedsEscape(static_cast<unsigned char>(*p))) {
            ++p;
        }
        out.append(run, static_cast<std::size_t>(p - run));
        if (*p == '\0') {
            break;
        }
        auto c = static_cast<unsigned char>(*p++);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            }
        }
    }
    return out;
}

namespace {

int g_nModalDepth = 0;
bool g_bShuttingDown = false;

// What a box is to a journal: what the program's table of texts says, else what its icon
// says (the stop sign an error, the exclamation mark a warning); the more severe of the two.
int BoxPriority(const MessageBoxRecord& record) {
    int priority = kPriorityInfo;
    switch (record.style & MB_ICONMASK) {
        case MB_ICONSTOP:
            priority = kPriorityError;
            break;
        case MB_ICONEXCLAMATION:
            priority = kPriorityWarning;
            break;
        default:
            break;
    }
    return std::min(priority, TextPriority(record.text.c_str()));
}

}  // namespace

void SetShuttingDown(bool shuttingDown) {
    g_bShuttingDown = shuttingDown;
}
bool IsShuttingDown() {
    return g_bShuttingDown;
}
int ModalDepth() {
    return g_nModalDepth;
}
void EnterModal() {
    ++g_nModalDepth;
}
void LeaveModal() {
    --g_nModalDepth;
}

int ShowMessageBox(CWnd* owner, const char* text, const char* caption, UINT style) {
    BoxState& s = State();
    MessageBoxRecord record{text != nullptr ? text : "", caption != nullptr ? caption : s.title,
                            style};
    if (s.hook) {
        return s.hook(record);
    }
    if (s.headless || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        WriteConsoleError(EscapeForConsole(record.caption.c_str()) + ": " +
                              EscapeForConsole(record.text.c_str()) + "\n",
                          BoxPriority(record));
        return IDOK;
    }
    if (g_bShuttingDown) {
        return 0;
    }
    QWidget* parent = owner != nullptr ? owner->GetWidget() : nullptr;
    if (parent == nullptr) {
        parent = QApplication::activeWindow();
    }
    // On the heap and watched: the nested loop may destroy the owner, and with it the box.
    QPointer<QMessageBox> box =
        new QMessageBox(IconOf(style), TextFromBytes(record.caption.c_str()),
                        TextFromBytes(record.text.c_str()), QMessageBox::Ok, parent);
    if ((style & MB_TOPMOST) != 0) {
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    // The focused button shows its focus from the start, as in the dialogs.
    QObject::connect(qApp, &QApplication::focusChanged, box, [box](QWidget*, QWidget* now) {
        if (!box.isNull() && now != nullptr && now->window() == box) {
            box->setAttribute(Qt::WA_KeyboardFocusChange);
        }
    });
    MakeRoomForCaption(box);
    Cascade(box);
    AskForCloseButtonOnly(box);  // once placed: the native window it makes takes the place
    box->installEventFilter(new BoxHelpKey(box, record));
    OpenBoxes().push_back(box);
    EnterModal();
    int result = box->exec();
    LeaveModal();
    if (box.isNull()) {
        return 0;
    }
    delete box.data();
    // Closed by other means than its button (a test's reject(), the window manager) it
    // does not count as acknowledged.
    return result == QMessageBox::Ok ? IDOK : 0;
}

int AfxMessageBox(const char* text, UINT style, UINT /*helpId*/) {
    return ShowMessageBox(nullptr, text, nullptr, style);
}
