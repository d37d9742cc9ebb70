// The widget that shows a list box's lines. Platform-internal.
//
// The list box keeps the lines; this view shows them, catching up at most once per frame of
// the screen (ScreenPacer): lines that come and go between two frames are never converted,
// measured, laid out or drawn. Under a burst (rows changing frame after frame) the visible
// rows are drawn into a picture a few rows a pass of the event loop, so that the sockets are
// served between the steps, and the window's paint only copies the last finished picture:
// the list shows the rows a frame behind while the burst lasts, and its last state always.
// Any other change (a click, scrolling, a resize) is drawn by the toolkit at once. Catching up
// tells the toolkit only what changed (rows gone, rows new), so the selection, the current row and
// the scroll position keep to their lines. Only rows on screen are drawn. Line breaks show as
// arrows and other control characters as small boxed hex codes, so every byte of a line is visible
// and a line is always one row. The rows are as wide as the widest line, which gives the horizontal
// scroll bar its range.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QListView>
#include <QPoint>
#include <QPointF>
#include <QRawFont>
#include <QSize>
#include <QStringView>
#include <QTimer>

#include <array>
#include <optional>
#include <string>
#include <unordered_map>

#include "ListBox.h"
#include "ScreenPacer.h"

class ListBoxRows;
class QStyleOptionViewItem;

// What a picture of the visible rows shows: the rows of one generation, at one scroll
// position and size, with one row current, chosen and under the mouse, in one state of the
// window. Two states alike give the same picture.
struct ListRowsState {
    quint64 generation = 0;
    QPoint scroll;
    QSize size;
    qreal ratio = 1;
    int current = -1;
    int selected = -1;
    int hovered = -1;
    bool focused = false;
    bool active = false;
    bool enabled = false;
    qint64 palette = 0;
    bool operator==(const ListRowsState&) const = default;
    // Alike but for the rows' generation.
    bool SameButRows(const ListRowsState& other) const {
        ListRowsState a = *this;
        a.generation = other.generation;
        return a == other;
    }
};

// The text of a line's row: each well-formed UTF-8 sequence as its character, every other
// byte as one character (Latin-1), with CR and LF as arrows. Other control characters stay; the
// view draws each as a box with its hex code.
QString ListLineText(const std::string& bytes);
// Whether the view draws the character as a boxed hex code.
bool IsControlSymbol(QChar c);
// A row's text as it is copied: as shown, each boxed control as its symbol (U+2400 and on for
// the C0 controls, U+2421 for DEL) or, for a C1 control, its code as "<85>".
QString ListLineCopyText(const QString& shown);

class ListBoxView : public QListView {
  public:
    explicit ListBoxView(QWidget* parent);
    ~ListBoxView() override;

    // The lines of the list box with this handle have changed.
    void LinesChanged(HWND listBox);
    // Shows the list box's lines now rather than at the frame's end.
    void CatchUp();
    // Whether lines have changed since the view last caught up.
    bool IsBehind() const { return m_pacer.IsPending(); }

    // What the delegate asks.
    QSize RowSize() const;
    // The estimated width in pixels of text drawn in the view's font, and of a line's row
    // text, measured from its bytes.
    int TextWidth(const QString& text) const;
    int LineWidth(const std::string& bytes) const;
    // The font of the hex codes in the boxes of control characters, and a box's width.
    const QFont& SymbolFont() const;
    int SymbolWidth() const;
    // The view's font as glyphs, and a run of text in it as glyph indexes and positions from
    // the run's start, unshaped and on whole pixels, up to the first glyph that ends past
    // limit pixels; false when the font lacks a glyph the run needs.
    const QRawFont& RawFont() const;
    bool GlyphsOf(QStringView run, int limit, QList<quint32>* glyphs, QList<QPointF>* positions,
                  int* width) const;

    // The current row (or every row, top first, one a line) as copying gives it.
    QString CopyText(bool all) const;
    void CopyToClipboard(bool all) const;

  protected:
    void changeEvent(QEvent* event) override;
    // The focus alone marks no row: until a key or a click chooses one, none is current, and
    // the first key starts at the top, the newest line.
    void focusInEvent(QFocusEvent* event) override;
    // Under a burst the rows on screen are a picture made in slices (see the class comment).
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    // Ctrl+C copies the current row; the context menu has Copy and Copy All.
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    int CharWidth(char32_t c) const;
    ListRowsState State() const;
    void StartPicture();
    void PaintSlice();
    void PaintStateOf(const QModelIndex& index, QStyleOptionViewItem* option) const;

    ListBoxRows* m_pRows;
    ScreenPacer m_pacer;
    HWND m_hListBox = 0;
    mutable QSize m_rowBase;  // height of a row, and its width beyond its text's
    mutable std::optional<QFont> m_symbolFont;
    struct Glyph {
        quint32 index;  // 0: none in this font
        int advance;
    };
    mutable std::optional<QRawFont> m_rawFont;
    mutable std::unordered_map<char16_t, Glyph> m_glyphs;
    mutable int m_symbolWidth = 0;
    mutable std::array<int, 256> m_latin1Widths{};
    mutable std::unordered_map<char32_t, int> m_otherWidths;

    // The picture of the visible rows being made, a few rows a pass, and the last one made.
    struct Making {
        ListRowsState state;
        QImage image;
        int nextRow = 0;
        bool active = false;
    };
    Making m_making;
    std::optional<QImage> m_shown;
    ListRowsState m_shownState;
    QTimer m_slices;
    QElapsedTimer m_sinceCatchUp;
    int m_nHoverRow = -1;
};
