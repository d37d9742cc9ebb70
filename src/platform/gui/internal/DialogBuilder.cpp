#include "DialogBuilder.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <QKeyEvent>
#include <QPainter>
#include <QPen>
#include <QStyleOptionButton>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "GuiInternal.h"
#include "ListBox.h"
#include "ListBoxView.h"
#include "QtText.h"

namespace {

// The templates name the classic dialog fonts, which a Linux desktop does not have: they
// are drawn in the desktop's own sans-serif face at the template's size.
QFont FontFor(const char* name, int pointSize) {
    const int size = pointSize > 0 ? pointSize : 8;
    const bool classic = name == nullptr || std::strcmp(name, "MS Sans Serif") == 0 ||
                         std::strcmp(name, "System") == 0 || std::strcmp(name, "MS Shell Dlg") == 0;
    QFont font;
    if (!classic) {
        font = QFont(TextFromBytes(name));
        if (QFontInfo(font).family().compare(font.family(), Qt::CaseInsensitive) != 0) {
            font = QFont();  // not installed
        }
    }
    if (classic || font.family().isEmpty()) {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    }
    font.setPointSize(size);
    return font;
}

QPixmap PixmapOf(UINT imageId) {
    const ImageResource* image = FindImageResource(imageId);
    if (image == nullptr || image->xpm == nullptr) {
        return {};
    }
    return QPixmap(image->xpm);
}

QLabel* MakeStatic(const DialogItem& item, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignTop |
                        (item.kind == ControlKind::StaticRight ? Qt::AlignRight : Qt::AlignLeft));
    if ((item.style & CS_SUNKEN) != 0) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    } else if ((item.style & CS_BORDER) != 0) {
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
    }
    return label;
}

QWidget* MakeList(const DialogItem& item, QWidget* parent) {
    auto* list = new ListBoxView(parent);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy((item.style & CS_VSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                                    : Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy((item.style & CS_HSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                                      : Qt::ScrollBarAlwaysOff);
    list->setFrameStyle((item.style & CS_BORDER) != 0 ? (QFrame::StyledPanel | QFrame::Sunken)
                                                      : QFrame::NoFrame);
    list->setFocusPolicy((item.style & CS_TABSTOP) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
    return list;
}

// A push button of a template. Every one presses on Enter while it has the focus, and the
// dialog's default look moves to it meanwhile (the toolkit's auto-default). A button whose
// template gives it the default look has it from the start, until it has had the focus once
// and lost it, as the dialog manager takes the look off the button the focus leaves.
class TemplateButton : public QPushButton {
  public:
    TemplateButton(const QString& text, QWidget* parent, bool defaultLook)
        : QPushButton(text, parent), m_bDefaultLook(defaultLook) {
        setAutoDefault(true);
    }

  protected:
    void initStyleOption(QStyleOptionButton* option) const override {
        QPushButton::initStyleOption(option);
        if (m_bDefaultLook) {
            option->features |= QStyleOptionButton::DefaultButton;
        }
    }
    // The arrow keys move within a group of choices; a push button stands alone, and the
    // toolkit's own habit of walking to the nearest button does not apply.
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_Left:
            case Qt::Key_Right:
                if ((event->modifiers() & ~Qt::KeypadModifier) == 0) {
                    event->accept();
                    return;
                }
                break;
            default:
                break;
        }
        QPushButton::keyPressEvent(event);
    }
    // Some styles (Fusion) mark the focused button as they mark the default one, so a lone
    // default button looks the same with the focus and without: the focus gets the dotted
    // frame around the label as well, in the label's colour.
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        if (!hasFocus()) {
            return;
        }
        QStyleOptionButton option;
        initStyleOption(&option);
        QRect frame = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        if (!frame.isValid()) {
            frame = rect().adjusted(4, 4, -4, -4);
        }
        QPainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::ButtonText), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
    }
    void focusOutEvent(QFocusEvent* event) override {
        // Another window coming forward or a menu opening is no move of the focus in here.
        if (m_bDefaultLook && event->reason() != Qt::ActiveWindowFocusReason &&
            event->reason() != Qt::PopupFocusReason) {
            m_bDefaultLook = false;
            update();
        }
        QPushButton::focusOutEvent(event);
    }

  private:
    bool m_bDefaultLook;
};

// A radio button of a template: the arrow keys move the choice within its group.
class TemplateRadio : public QRadioButton {
  public:
    TemplateRadio(const QString& text, QWidget* parent, std::function<void(int)> onArrow)
        : QRadioButton(text, parent), m_onArrow(std::move(onArrow)) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->modifiers() & ~Qt::KeypadModifier) == 0) {
            switch (event->key()) {
                case Qt::Key_Up:
                case Qt::Key_Left:
                    m_onArrow(-1);
                    return;
                case Qt::Key_Down:
                case Qt::Key_Right:
                    m_onArrow(1);
                    return;
                default:
                    break;
            }
        }
        QRadioButton::keyPressEvent(event);
    }

  private:
    std::function<void(int)> m_onArrow;
};

// Whether item is a label: static text of its own, no id, no frame.
bool IsLabel(const DialogItem& item) {
    return (item.kind == ControlKind::StaticLeft || item.kind == ControlKind::StaticRight) &&
           item.id == IDC_STATIC && item.text != nullptr && item.text[0] != '\0' &&
           (item.style & (CS_SUNKEN | CS_BORDER)) == 0;
}

// Whether item shows no caption of its own to name it: a list, or a static field with an id
// (what the program writes there is its value, not its name).
bool NeedsLabel(const DialogItem& item) {
    return item.kind == ControlKind::ListBox ||
           ((item.kind == ControlKind::StaticLeft || item.kind == ControlKind::StaticRight) &&
            item.id != IDC_STATIC);
}

// How well label reads as the name of target, as a sighted user pairs them: just left of it
// on the same row (2), or just above it, starting where it starts (1); else 0. In dialog units.
int LabelFit(const DialogItem& label, const DialogItem& target) {
    const bool sameRow = label.y < target.y + target.cy && target.y < label.y + label.cy;
    const int gapRight = target.x - (label.x + label.cx);
    if (sameRow && gapRight >= 0 && gapRight <= 10) {
        return 2;
    }
    const int gapBelow = target.y - (label.y + label.cy);
    if (gapBelow >= 0 && gapBelow <= 4 && label.x - target.x >= -8 && label.x - target.x <= 8) {
        return 1;
    }
    return 0;
}

// A list or a value field gets the label beside or above it as its buddy, so that assistive
// tools tie the two (the label's "label for" relation); a list, whose accessible name the
// toolkit does not take from a buddy, also gets the label's text as its name.
void TieLabels(const std::vector<std::pair<const DialogItem*, QWidget*>>& built) {
    for (const auto& [target, widget] : built) {
        if (!NeedsLabel(*target)) {
            continue;
        }
        QLabel* best = nullptr;
        int bestFit = 0;
        for (const auto& [item, candidate] : built) {
            const int fit = IsLabel(*item) ? LabelFit(*item, *target) : 0;
            if (fit > bestFit) {
                bestFit = fit;
                best = qobject_cast<QLabel*>(candidate);
            }
        }
        if (best == nullptr) {
            continue;
        }
        best->setBuddy(widget);
        if (target->kind == ControlKind::ListBox) {
            widget->setAccessibleName(best->text());
        }
    }
}

}  // namespace

int DialogMetrics::ToPixelsX(int du) const {
    return (du * baseX + 2) / 4;
}
int DialogMetrics::ToPixelsY(int du) const {
    return (du * baseY + 4) / 8;
}

QRect DialogMetrics::ToPixels(int x, int y, int cx, int cy) const {
    return QRect(ToPixelsX(x), ToPixelsY(y), ToPixelsX(cx), ToPixelsY(cy));
}

DialogMetrics MetricsFor(const DialogTemplate& dialog) {
    DialogMetrics m;
    m.font = FontFor(dialog.fontName, dialog.pointSize);
    QFontMetrics fm(m.font);
    // The average width over the 52 letters, rounded, as dialog units have always used.
    static const QString kLetters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m.baseX = (fm.horizontalAdvance(kLetters) + 26) / 52;
    m.baseY = fm.height();
    if (m.baseX <= 0) {
        m.baseX = 1;
    }
    if (m.baseY <= 0) {
        m.baseY = 1;
    }
    return m;
}

ControlSet::~ControlSet() {
    Clear();
}

void ControlSet::Clear() {
    m_growing.clear();
    m_radios.clear();
    m_byId.clear();
    m_windows.clear();
}

CWnd* ControlSet::Add(std::unique_ptr<CWnd> wnd, int id, QWidget* widget) {
    RECT none{0, 0, 0, 0};
    if (!wnd->Create(nullptr, nullptr, 0, none, nullptr, static_cast<UINT>(id))) {
        delete widget;
        return nullptr;
    }
    WidgetAttach::Attach(*wnd, widget);
    CWnd* raw = wnd.get();
    m_windows.push_back(std::move(wnd));
    if (id != IDC_STATIC) {
        m_byId.emplace(id, raw);  // the first control with an id is the one found by it
    }
    return raw;
}

void ControlSet::Build(const DialogTemplate& dialog, QWidget* parent, const DialogMetrics& metrics,
                       HWND commandTarget) {
    std::vector<QWidget*> behind;  // group boxes and pictures: drawn under the others
    std::vector<std::pair<const DialogItem*, QWidget*>> built;
    QButtonGroup* buttons = nullptr;
    int group = 0;
    bool lastWasRadio = false;
    for (std::size_t i = 0; dialog.items != nullptr && i < dialog.itemCount; ++i) {
        const DialogItem& item = dialog.items[i];
        const QRect rect = metrics.ToPixels(item.x, item.y, item.cx, item.cy);
        const QString text = TextFromBytes(item.text);
        const WPARAM command = static_cast<WPARAM>(
            MAKELONG(static_cast<WORD>(item.id), static_cast<WORD>(BN_CLICKED)));
        QWidget* widget = nullptr;
        std::unique_ptr<CWnd> wnd = std::make_unique<CWnd>();
        const bool isRadio = item.kind == ControlKind::RadioButton;
        switch (item.kind) {
            case ControlKind::PushButton:
            case ControlKind::DefPushButton: {
                auto* button =
                    new TemplateButton(text, parent, (item.style & CS_DEFAULT_LOOK) != 0);
                button->setDefault(item.kind == ControlKind::DefPushButton);
                button->setFocusPolicy((item.style & CS_TABSTOP) != 0 ? Qt::StrongFocus
                                                                      : Qt::ClickFocus);
                QObject::connect(button, &QPushButton::clicked, [commandTarget, command] {
                    (void)SendMessageA(commandTarget, WM_COMMAND, command, 0);
                });
                widget = button;
                break;
            }
            case ControlKind::RadioButton: {
                const std::size_t index = m_radios.size();
                auto* radio = new TemplateRadio(
                    text, parent, [this, index](int step) { MoveInGroup(index, step); });
                if ((item.style & CS_FIRST_IN_GROUP) != 0 || !lastWasRadio) {
                    ++group;
                    // Exclusivity follows the template's groups, not the widgets' parent,
                    // and a group may have none chosen: a button group of its own that
                    // leaves the choosing to us. The buttons stay auto-exclusive, which is
                    // what makes them radio buttons to a screen reader.
                    buttons = new QButtonGroup(parent);
                    buttons->setExclusive(false);
                }
                buttons->addButton(radio);
                m_radios.push_back(Radio{item.id, group, radio, commandTarget, command});
                QObject::connect(radio, &QRadioButton::clicked,
                                 [this, index, commandTarget, command] {
                                     OnRadioClicked(index);
                                     (void)SendMessageA(commandTarget, WM_COMMAND, command, 0);
                                 });
                widget = radio;
                break;
            }
            case ControlKind::GroupBox: {
                auto* box = new QGroupBox(text, parent);
                box->setAttribute(Qt::WA_TransparentForMouseEvents);
                behind.push_back(box);
                widget = box;
                break;
            }
            case ControlKind::StaticLeft:
            case ControlKind::StaticRight: {
                QLabel* label = MakeStatic(item, parent);
                label->setText(text);
                widget = label;
                break;
            }
            case ControlKind::ListBox:
                wnd = std::make_unique<CListBox>();
                widget = MakeList(item, parent);
                m_growing.push_back(Growing{widget, rect});
                break;
            case ControlKind::Icon:
            case ControlKind::Bitmap: {
                auto* picture = new QLabel(parent);
                QPixmap pixmap = PixmapOf(item.imageId);
                picture->setPixmap(pixmap);
                behind.push_back(picture);
                widget = picture;
                break;
            }
        }
        lastWasRadio = isRadio;
        if (widget == nullptr) {
            continue;
        }
        if ((item.kind == ControlKind::Icon || item.kind == ControlKind::Bitmap) &&
            !static_cast<QLabel*>(widget)->pixmap().isNull()) {
            // A picture control takes the size of its image, whatever the template says.
            widget->setGeometry(
                QRect(rect.topLeft(), static_cast<QLabel*>(widget)->pixmap().size()));
        } else {
            widget->setGeometry(rect);
        }
        CWnd* control = Add(std::move(wnd), item.id, widget);
        if (control != nullptr) {
            built.emplace_back(&item, widget);
        }
        if (control != nullptr && item.text != nullptr) {
            // The window text is the control's caption as bytes; the widget already shows it.
            control->SetWindowText(item.text);
        }
    }
    for (QWidget* w : behind) {
        w->lower();
    }
    TieLabels(built);
    for (int g = 1; g <= group; ++g) {
        UpdateTabStops(g);
    }
}

void ControlSet::Stretch(QSize extra) {
    for (const Growing& g : m_growing) {
        if (!g.widget.isNull()) {
            g.widget->setGeometry(
                g.rect.adjusted(0, 0, std::max(0, extra.width()), std::max(0, extra.height())));
        }
    }
}

QWidget* ControlSet::FirstTabStop() const {
    for (const auto& wnd : m_windows) {
        QWidget* widget = wnd->GetWidget();
        if (widget != nullptr && (widget->focusPolicy() & Qt::TabFocus) != 0) {
            return widget;
        }
    }
    return nullptr;
}

CWnd* ControlSet::Find(int id) const {
    auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : it->second;
}

void ControlSet::OnRadioClicked(std::size_t index) {
    // An automatic radio button: a click always checks it and clears the rest of its group.
    const Radio& clicked = m_radios[index];
    for (const Radio& r : m_radios) {
        if (r.group == clicked.group && !r.button.isNull()) {
            r.button->setChecked(&r == &clicked);
        }
    }
    UpdateTabStops(clicked.group);
}

void ControlSet::MoveInGroup(std::size_t index, int step) {
    std::vector<std::size_t> members;
    std::size_t at = 0;
    for (std::size_t i = 0; i < m_radios.size(); ++i) {
        if (m_radios[i].group == m_radios[index].group && !m_radios[i].button.isNull()) {
            if (i == index) {
                at = members.size();
            }
            members.push_back(i);
        }
    }
    if (members.empty()) {
        return;
    }
    // The group wraps round at both ends.
    const std::size_t n = members.size();
    const std::size_t next = members[(at + (step > 0 ? 1 : n - 1)) % n];
    const Radio& target = m_radios[next];
    target.button->setFocus(Qt::TabFocusReason);
    OnRadioClicked(next);
    // The choice takes effect as a click's does; the handler may end the dialog.
    (void)SendMessageA(target.commandTarget, WM_COMMAND, target.command, 0);
}

void ControlSet::UpdateTabStops(int group) {
    const Radio* stop = nullptr;
    for (const Radio& r : m_radios) {
        if (r.group == group && !r.button.isNull() &&
            (stop == nullptr || (r.button->isChecked() && !stop->button->isChecked()))) {
            stop = &r;
        }
    }
    for (const Radio& r : m_radios) {
        if (r.group == group && !r.button.isNull()) {
            r.button->setFocusPolicy(&r == stop ? Qt::StrongFocus : Qt::ClickFocus);
        }
    }
}

void ControlSet::CheckRadioButton(int first, int last, int check) {
    std::vector<int> groups;
    for (const Radio& r : m_radios) {
        if (r.id >= first && r.id <= last && !r.button.isNull()) {
            r.button->setChecked(r.id == check);
            if (std::find(groups.begin(), groups.end(), r.group) == groups.end()) {
                groups.push_back(r.group);
            }
        }
    }
    for (int g : groups) {
        UpdateTabStops(g);
    }
}

int ControlSet::GetCheckedRadioButton(int first, int last) const {
    for (const Radio& r : m_radios) {
        if (r.id >= first && r.id <= last && !r.button.isNull() && r.button->isChecked()) {
            return r.id;
        }
    }
    return 0;
}
