// A box shown as a window: a QMessageBox captioned as the core asked, with the icon its style
// names and one OK button; boxes open at once cascade, and F1 asks for help on the box.
#include "MessageBoxWindow.h"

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
#include <string>
#include <utility>
#include <vector>

#include "MessageBox.h"
#include "QtText.h"
#include "WindowButtons.h"
#include "Wnd.h"

namespace {

MessageBoxHelp& Help() {
    static MessageBoxHelp help;
    return help;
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

MessageBoxHelp SetMessageBoxHelp(MessageBoxHelp help) {
    return std::exchange(Help(), std::move(help));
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
            static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier && Help()) {
            // A copy: the help may show a box of its own, and the handler change meanwhile.
            const MessageBoxHelp help = Help();
            help(m_record);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    MessageBoxRecord m_record;
};

// A real box, in its nested loop; IDOK when its button closed it.
int ExecBox(CWnd* owner, const MessageBoxRecord& record) {
    QWidget* parent = owner != nullptr ? owner->GetWidget() : nullptr;
    if (parent == nullptr) {
        parent = QApplication::activeWindow();
    }
    // On the heap and watched: the nested loop may destroy the owner, and with it the box.
    QPointer<QMessageBox> box =
        new QMessageBox(IconOf(record.style), TextFromBytes(record.caption.c_str()),
                        TextFromBytes(record.text.c_str()), QMessageBox::Ok, parent);
    if ((record.style & MB_TOPMOST) != 0) {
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

// The presenter the core calls for a box that is to be a window.
bool ShowBoxWindow(CWnd* owner, const MessageBoxRecord& record, int* result) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return false;  // no desktop application: standard error, as headless
    }
    *result = ExecBox(owner, record);
    return true;
}

}  // namespace

void InstallMessageBoxWindows() {
    (void)SetMessageBoxPresenter(ShowBoxWindow);
}
