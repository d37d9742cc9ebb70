// Widgets from dialog templates: the font and dialog units of a template, and the control
// windows built from its items. Shared by forms and dialogs. Platform-internal.
#pragma once

#include <QFont>
#include <QPointer>
#include <QRect>

#include <map>
#include <memory>
#include <vector>

#include "Resources.h"
#include "Wnd.h"

#include <QRadioButton>

class QWidget;

// The template's font and the base units derived from it: one horizontal dialog unit is a
// quarter of the font's average character width, one vertical unit an eighth of its height.
struct DialogMetrics {
    QFont font;
    int baseX = 0;
    int baseY = 0;

    int ToPixelsX(int du) const;
    int ToPixelsY(int du) const;
    QRect ToPixels(int x, int y, int cx, int cy) const;
};
DialogMetrics MetricsFor(const DialogTemplate& dialog);

// The control windows of one form or dialog, each with a handle and its widget.
//
// The keyboard works as in the dialogs the templates come from: Tab visits the controls that
// are tab stops, a group of radio buttons being one stop; the arrow keys move the choice
// within a group; Enter presses the push button that has the focus, else the dialog's
// default button, and the default-button look goes with it.
class ControlSet {
  public:
    ControlSet() = default;
    ControlSet(const ControlSet&) = delete;
    ControlSet& operator=(const ControlSet&) = delete;
    ~ControlSet();

    // Builds every item of the template as a child widget of parent. Button clicks reach
    // commandTarget as WM_COMMAND with the button's id.
    void Build(const DialogTemplate& dialog, QWidget* parent, const DialogMetrics& metrics,
               HWND commandTarget);
    // Destroys the control windows (and so their widgets).
    void Clear();

    CWnd* Find(int id) const;
    // The first control that Tab stops at, in the template's order (null when none is).
    QWidget* FirstTabStop() const;
    // The form is extra pixels wider and taller than its template: its list boxes, which hold
    // what there is to read, grow by as much; everything else stays where it is.
    void Stretch(QSize extra);
    void CheckRadioButton(int first, int last, int check);
    int GetCheckedRadioButton(int first, int last) const;

  private:
    struct Radio {
        int id;
        int group;
        QPointer<QRadioButton> button;  // goes with its parent widget
        HWND commandTarget;
        WPARAM command;
    };
    void OnRadioClicked(std::size_t index);
    // An arrow key in a radio button: the next (step 1) or previous (-1) button of its group
    // takes the focus and is chosen, as a click would choose it.
    void MoveInGroup(std::size_t index, int step);
    // A group is one Tab stop: its checked button, or its first when none is checked.
    void UpdateTabStops(int group);
    CWnd* Add(std::unique_ptr<CWnd> wnd, int id, QWidget* widget);

    struct Growing {
        QPointer<QWidget> widget;
        QRect rect;  // as the template has it
    };
    std::vector<Growing> m_growing;
    std::vector<std::unique_ptr<CWnd>> m_windows;
    std::map<int, CWnd*> m_byId;
    std::vector<Radio> m_radios;
};
