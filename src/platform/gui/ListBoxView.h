// The widget that shows a list box's lines. Platform-internal.
//
// The list box keeps the lines; this view shows them, catching up at most once per frame of
// the screen (ScreenPacer): lines that come and go between two frames are never converted,
// measured, laid out or drawn. Catching up tells the toolkit only what changed (rows gone,
// rows new), so the selection, the current row and the scroll position keep to their lines.
// Only rows on screen are drawn. Line breaks show as arrows and other control characters as
// small boxed hex codes, so every byte of a line is visible and a line is always one row.
// The rows are as wide as the widest line, which gives the horizontal scroll bar its range.
#pragma once

#include <QList>
#include <QListView>
#include <QPointF>
#include <QRawFont>
#include <QStringView>

#include <array>
#include <optional>
#include <string>
#include <unordered_map>

#include "ListBox.h"
#include "ScreenPacer.h"

class ListBoxRows;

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
    // The estimated width in pixels of text drawn in the view's font.
    int TextWidth(const QString& text) const;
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
    // Ctrl+C copies the current row; the context menu has Copy and Copy All.
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    int CharWidth(char32_t c) const;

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
};
