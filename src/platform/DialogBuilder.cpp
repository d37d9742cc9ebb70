/*
 * Turns a dialog template into Qt widgets paired with CWnd objects. MetricsFor measures the
 * template's font to get the base units; Build scales the items by them, makes the widgets and
 * hands each pair to Add, which keeps the window and indexes it by id. Buttons report clicks to
 * the command target as WM_COMMAND. Radio buttons also go into a list in template order, on which
 * the grouping, checking and querying work.
 */
#include "DialogBuilder.h"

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

#include <cstring>

#include "GuiInternal.h"
#include "ListBox.h"
#include "ListBoxView.h"
#include "QtText.h"

namespace {

// The templates name the classic dialog fonts, which a Linux desktop does not have: they
// are drawn in the desktop's own sans-serif face at the template's size.
QFont FontFor(const char* name, int pointSize) {
    // QFont accepts only sizes above zero, so a template without one gets 8 points.
    const int size = pointSize > 0 ? pointSize : 8;
    const bool classic = name == nullptr || std::strcmp(name, "MS Sans Serif") == 0 ||
                         std::strcmp(name, "System") == 0 || std::strcmp(name, "MS Shell Dlg") == 0;
    QFont font;
    if (!classic) {
        font = QFont(TextFromBytes(name));
        // Qt silently substitutes a missing family, so the family really resolved is compared with
        // the one asked for.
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

// An unknown id, or an image without XPM data, gives a null pixmap; Build then keeps the
// template's rectangle for the control.
QPixmap PixmapOf(UINT imageId) {
    const ImageResource* image = FindImageResource(imageId);
    if (image == nullptr || image->xpm == nullptr) {
        return {};
    }
    return QPixmap(image->xpm);
}

QLabel* MakeStatic(const DialogItem& item, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Without this, Qt could take a caption that looks like markup for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignTop |
                        (item.kind == ControlKind::StaticRight ? Qt::AlignRight : Qt::AlignLeft));
    // Sunken wins when an item has both styles.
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
    // Without CS_TABSTOP the list can still take focus by a click, but the Tab key passes it by.
    list->setFocusPolicy((item.style & CS_TABSTOP) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
    return list;
}

}  // namespace

// Horizontal units are quarters of baseX; adding 2 rounds to the nearest pixel. With baseX 7, 50
// units give (350 + 2) / 4 = 88.
int DialogMetrics::ToPixelsX(int du) const {
    return (du * baseX + 2) / 4;
}
// Vertical units are eighths of baseY, so the rounding term is 4: with baseY 13, 14 units give 186
// / 8 = 23.
int DialogMetrics::ToPixelsY(int du) const {
    return (du * baseY + 4) / 8;
}

// Sizes are scaled on their own, not as the distance between scaled edges, so equal template
// widths stay equal in pixels wherever the controls stand. The right edge can then be a pixel off:
// with baseX 6, x 1 and cx 1 give 2 + 2 = 4, while 2 units scale to 3.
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
    // Adding 26, half of 52, rounds to nearest: an advance of 400 gives 426 / 52 = 8.
    m.baseX = (fm.horizontalAdvance(kLetters) + 26) / 52;
    m.baseY = fm.height();
    // A zero base would collapse every position and size to nothing.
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

// The radio list and the id index go first, as the index holds bare pointers to the windows
// destroyed last.
void ControlSet::Clear() {
    m_radios.clear();
    m_byId.clear();
    m_windows.clear();
}

// Takes over both wnd and widget. If the window can't be created, both are destroyed and the
// result is null; otherwise the returned pointer is valid until Clear.
CWnd* ControlSet::Add(std::unique_ptr<CWnd> wnd, int id, QWidget* widget) {
    RECT none{0, 0, 0, 0};
    if (!wnd->Create(nullptr, nullptr, 0, none, nullptr, static_cast<UINT>(id))) {
        delete widget;
        return nullptr;
    }
    WidgetAttach::Attach(*wnd, widget);
    CWnd* raw = wnd.get();
    m_windows.push_back(std::move(wnd));
    // IDC_STATIC marks controls nobody looks up, so they are kept but Find does not return them.
    if (id != IDC_STATIC) {
        m_byId.emplace(id, raw);  // the first control with an id is the one found by it
    }
    return raw;
}

void ControlSet::Build(const DialogTemplate& dialog, QWidget* parent, const DialogMetrics& metrics,
                       HWND commandTarget) {
    std::vector<QWidget*> behind;  // group boxes and pictures: drawn under the others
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
                auto* button = new QPushButton(text, parent);
                // In a dialog, Qt would otherwise let a focused button become the default; here
                // only the template's DefPushButton is.
                button->setAutoDefault(false);
                button->setDefault(item.kind == ControlKind::DefPushButton);
                QObject::connect(button, &QPushButton::clicked, [commandTarget, command] {
                    (void)SendMessageA(commandTarget, WM_COMMAND, command, 0);
                });
                widget = button;
                break;
            }
            case ControlKind::RadioButton: {
                auto* radio = new QRadioButton(text, parent);
                // Exclusivity follows the template's groups, not the widgets' parent.
                radio->setAutoExclusive(false);
                // A group starts at the style flag or at a radio button that doesn't directly
                // follow another. Radio, radio, label, radio without flags get groups 1, 1 and 2.
                if ((item.style & CS_FIRST_IN_GROUP) != 0 || !lastWasRadio) {
                    ++group;
                }
                // The handler keeps an index because m_radios may move its elements as later
                // buttons are added.
                const std::size_t index = m_radios.size();
                m_radios.push_back(Radio{item.id, group, radio});
                QObject::connect(radio, &QRadioButton::clicked,
                                 [this, index, commandTarget, command] {
                                     // The group is settled before the command goes out, so the
                                     // command's handler already sees the new selection.
                                     OnRadioClicked(index);
                                     (void)SendMessageA(commandTarget, WM_COMMAND, command, 0);
                                 });
                widget = radio;
                break;
            }
            case ControlKind::GroupBox: {
                auto* box = new QGroupBox(text, parent);
                // The box is a sibling of the controls it surrounds, not their parent, and must
                // not catch their clicks.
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
        if (control != nullptr && item.text != nullptr) {
            // The window text is the control's caption as bytes; the widget already shows it.
            control->SetWindowText(item.text);
        }
    }
    // Each call puts its widget beneath those lowered earlier, so the last one in the template
    // ends at the bottom.
    for (QWidget* w : behind) {
        w->lower();
    }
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
            // With auto-exclusive off, a click on a checked button has just unchecked it; this
            // checks it again. Comparing addresses, not ids, leaves one button checked even if ids
            // repeat.
            r.button->setChecked(&r == &clicked);
        }
    }
}

// Works on the id range and ignores groups; a check value outside the range clears all of it.
// setChecked doesn't emit clicked, so no command is sent.
void ControlSet::CheckRadioButton(int first, int last, int check) {
    for (const Radio& r : m_radios) {
        if (r.id >= first && r.id <= last && !r.button.isNull()) {
            r.button->setChecked(r.id == check);
        }
    }
}

// Gives the first checked button in template order, or 0 if the range has none.
int ControlSet::GetCheckedRadioButton(int first, int last) const {
    for (const Radio& r : m_radios) {
        if (r.id >= first && r.id <= last && !r.button.isNull() && r.button->isChecked()) {
            return r.id;
        }
    }
    return 0;
}
