#include "ListBoxView.h"

#include <QAbstractListModel>
#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHoverEvent>
#include <QImage>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QRawFont>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>
#include <vector>

#include "QtText.h"
#include "Utf8.h"

namespace {

// Each well-formed UTF-8 sequence as its character, every other byte as the character of the
// same number (Latin-1): a line that mixes the two shows both as they are meant.
QString TextOfBytes(const std::string& bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            text += QChar(static_cast<char16_t>(p[i++]));
            continue;
        }
        const std::size_t length = Utf8SequenceAt(p + i, n - i);
        if (length == 0) {
            text += QChar(static_cast<char16_t>(p[i++]));
            continue;
        }
        text +=
            QString::fromUtf8(reinterpret_cast<const char*>(p + i), static_cast<qsizetype>(length));
        i += length;
    }
    return text;
}

}  // namespace

QString ListLineText(const std::string& bytes) {
    QString text = TextOfBytes(bytes);
    text.replace(QChar('\r'), QChar(0x2190));  // leftwards arrow
    text.replace(QChar('\n'), QChar(0x21B5));  // downwards arrow with corner leftwards
    return text;
}

QString ListLineCopyText(const QString& shown) {
    QString text;
    text.reserve(shown.size());
    for (const QChar c : shown) {
        const char16_t u = c.unicode();
        if (!IsControlSymbol(c)) {
            text += c;
        } else if (u < 0x20) {
            text += QChar(static_cast<char16_t>(0x2400 + u));  // the symbol for the control
        } else if (u == 0x7F) {
            text += QChar(0x2421);  // the symbol for delete
        } else {
            // The C1 controls have no symbols of their own: their code, as in the box.
            char code[8];
            std::snprintf(code, sizeof code, "<%02X>", static_cast<unsigned>(u));
            text += QString::fromLatin1(code);
        }
    }
    return text;
}

bool IsControlSymbol(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u < 0xA0);
}

// The rows as the view shows them: the lines of the list box when the view last caught up.
class ListBoxRows : public QAbstractListModel {
  public:
    explicit ListBoxRows(QObject* parent) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if ((role != Qt::DisplayRole && role != Qt::AccessibleTextRole) || !index.isValid() ||
            index.row() >= rowCount({})) {
            return {};
        }
        const Row& row = m_rows[static_cast<std::size_t>(index.row())];
        if (!row.text) {
            row.text = ListLineText(*row.line);  // only rows that are shown or read
        }
        const QString& text = *row.text;
        // A screen reader reads the row as it is copied: each control as its symbol, never
        // the raw control character, which it would skip or read as nothing.
        return role == Qt::AccessibleTextRole ? ListLineCopyText(text) : text;
    }

    int WidestRow() const { return m_widest; }
    // Counts the changes of the rows: a picture of them is of one generation.
    quint64 Generation() const { return m_generation; }

    // Makes the rows those of lines, telling the view only what changed; returns whether the
    // widest row's width changed. Lines are only ever inserted and deleted, never moved, so
    // the rows that stay keep their order: first the runs of rows gone go, then the runs of
    // new lines come in where they stand.
    bool Publish(const std::deque<ListLine>& lines, const ListBoxView& view) {
        const int widestBefore = m_widest;
        std::unordered_set<const std::string*> current;
        current.reserve(lines.size());
        for (const ListLine& line : lines) {
            current.insert(line.get());
        }
        bool widestGone = false;
        for (std::size_t end = m_rows.size(); end > 0;) {
            if (current.count(m_rows[end - 1].line.get()) != 0) {
                --end;
                continue;
            }
            std::size_t first = end - 1;
            while (first > 0 && current.count(m_rows[first - 1].line.get()) == 0) {
                --first;
            }
            ++m_generation;
            beginRemoveRows({}, static_cast<int>(first), static_cast<int>(end - 1));
            for (std::size_t i = first; i < end; ++i) {
                widestGone = widestGone || m_rows[i].width >= m_widest;
            }
            m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(first),
                         m_rows.begin() + static_cast<std::ptrdiff_t>(end));
            endRemoveRows();
            end = first;
        }
        if (widestGone) {
            m_widest = 0;
            for (const Row& row : m_rows) {
                m_widest = std::max(m_widest, row.width);
            }
        }
        // Here the rows are the lines that stay, in order; row i stands for lines[i] up to
        // the first new line.
        for (std::size_t i = 0; i < lines.size();) {
            if (i < m_rows.size() && m_rows[i].line == lines[i]) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < lines.size() && !(i < m_rows.size() && m_rows[i].line == lines[end])) {
                ++end;
            }
            std::vector<Row> fresh;
            fresh.reserve(end - i);
            for (std::size_t k = i; k < end; ++k) {
                // Measured from the bytes: a row's text is made only when it is shown.
                Row row{lines[k], std::nullopt, view.LineWidth(*lines[k])};
                m_widest = std::max(m_widest, row.width);
                fresh.push_back(std::move(row));
            }
            ++m_generation;
            beginInsertRows({}, static_cast<int>(i), static_cast<int>(end - 1));
            m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(i),
                          std::make_move_iterator(fresh.begin()),
                          std::make_move_iterator(fresh.end()));
            endInsertRows();
            i = end;
        }
        return m_widest != widestBefore;
    }

    // The font changed: every width is measured again.
    void Remeasure(const ListBoxView& view) {
        m_widest = 0;
        for (Row& row : m_rows) {
            row.width = view.LineWidth(*row.line);
            m_widest = std::max(m_widest, row.width);
        }
    }

  private:
    struct Row {
        ListLine line;  // keeps the bytes, and tells the line apart from every other
        mutable std::optional<QString> text;  // made when first asked for
        int width;
    };
    std::vector<Row> m_rows;
    int m_widest = 0;
    quint64 m_generation = 0;
};

namespace {

// Draws a row as the style draws any item, except that control characters become boxes
// with their hex code; sizes every row alike, as wide as the widest line.
class ListBoxDelegate : public QStyledItemDelegate {
  public:
    explicit ListBoxDelegate(ListBoxView* view) : QStyledItemDelegate(view), m_pView(view) {}

    QSize sizeHint(const QStyleOptionViewItem& /*option*/,
                   const QModelIndex& /*index*/) const override {
        return m_pView->RowSize();
    }

    // The style draws the row's panel, selection and focus frame; the text is drawn here,
    // shaped once (the style's own item text would be shaped three times over, to size it,
    // place it and elide it, none of which a row of a list box needs).
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : nullptr;
        if (style == nullptr) {
            return;
        }
        // The rows have a text and nothing else of the item roles: the view's option holds
        // the rest (font, palette, state), so a plain row asks its model for its text alone.
        const QString text = index.data().toString();
        // A plain row has nothing of the style's to draw but its text: no panel, no frame.
        constexpr QStyle::State kMarked =
            QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver;
        if ((option.state & kMarked) != 0 ||
            (option.features & QStyleOptionViewItem::Alternate) != 0) {
            QStyleOptionViewItem item(option);
            initStyleOption(&item, index);
            item.text.clear();
            style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
        }
        // Where the style puts an item's text: inside the focus frame's margin.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        PaintText(painter, option, option.rect.adjusted(margin, 0, -margin, 0), text);
    }

  private:
    void PaintText(QPainter* painter, const QStyleOptionViewItem& item, const QRect& rect,
                   const QString& text) const {
        const QPalette::ColorGroup group =
            (item.state & QStyle::State_Enabled) == 0  ? QPalette::Disabled
            : (item.state & QStyle::State_Active) == 0 ? QPalette::Inactive
                                                       : QPalette::Normal;
        const QColor ink = item.palette.color(group, (item.state & QStyle::State_Selected) != 0
                                                         ? QPalette::HighlightedText
                                                         : QPalette::Text);
        painter->save();
        painter->setClipRect(rect);
        painter->setFont(item.font);
        painter->setPen(ink);
        const QFontMetrics metrics(item.font);
        const int baseline = rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent();
        const QFont& small = m_pView->SymbolFont();
        const int symbolWidth = m_pView->SymbolWidth();
        int x = rect.left();
        // Where the list's visible part ends, in the row's coordinates.
        const int visibleRight =
            std::min(rect.right(), painter->clipBoundingRect().toRect().right());
        qsizetype runStart = 0;
        // A run of plain text is measured only when a box comes after it. One the view's font
        // has every glyph of goes as its glyphs, unshaped (most rows are ASCII, and shaping
        // them again every frame is most of a busy list's picture); any other as text.
        QList<quint32> glyphs;
        QList<QPointF> positions;
        auto draw = [&](qsizetype end, bool more) {
            if (end <= runStart) {
                return;
            }
            const QStringView run = QStringView(text).mid(runStart, end - runStart);
            int width = 0;
            if (m_pView->GlyphsOf(run, visibleRight - x, &glyphs, &positions, &width)) {
                QGlyphRun glyphRun;
                glyphRun.setRawFont(m_pView->RawFont());
                glyphRun.setGlyphIndexes(glyphs);
                glyphRun.setPositions(positions);
                painter->drawGlyphRun(QPointF(x, baseline), glyphRun);
                x += width;
                return;
            }
            painter->drawText(QPoint(x, baseline), run.toString());
            if (more) {
                x += metrics.horizontalAdvance(run.toString());
            }
        };
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!IsControlSymbol(text[i])) {
                continue;
            }
            draw(i, true);
            runStart = i + 1;
            char code[8];
            std::snprintf(code, sizeof code, "%02X", static_cast<unsigned>(text[i].unicode()));
            const int boxHeight = QFontMetrics(small).height() + 1;
            const QRect box(x + 1, rect.top() + (rect.height() - boxHeight) / 2, symbolWidth - 2,
                            boxHeight);
            painter->drawRect(box.adjusted(0, 0, -1, -1));
            painter->setFont(small);
            painter->drawText(box, Qt::AlignCenter, QString::fromLatin1(code));
            painter->setFont(item.font);
            x += symbolWidth;
        }
        draw(text.size(), false);
        painter->restore();
    }

    ListBoxView* m_pView;
};

// A scroll bar that is drawn again only when it would look different, and under a burst at
// most ten times a second. A list that grows by many lines a frame (and is emptied at every
// 50th connection) changes its scroll bars' ranges every frame, and the toolkit repaints a
// bar for each change: with the list at its top the handle often stays as it was, and when
// it does change, its picture costs as much as all the rows. The rows follow every frame;
// the bar shows the state of its last tenth of a second, and its last change always.
class ListScrollBar : public QScrollBar {
  public:
    ListScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
        m_later.setSingleShot(true);
        QObject::connect(&m_later, &QTimer::timeout, this, [this] { update(); });
    }

  protected:
    void sliderChange(SliderChange change) override {
        if (change == SliderValueChange) {
            // A new value is told to assistive tools at once, whenever the bar is drawn.
            QAccessibleValueChangeEvent event(this, value());
            QAccessible::updateAccessibility(&event);
        }
        const QRect handle = HandleRect();
        if (handle == m_lastHandle && isEnabled() == m_bLastEnabled && handle.isValid()) {
            return;  // nothing to see: no picture
        }
        constexpr qint64 kMinMsBetween = 100;
        const qint64 since = m_sincePaint.isValid() ? m_sincePaint.elapsed() : kMinMsBetween;
        if (since < kMinMsBetween && change != SliderValueChange) {
            if (!m_later.isActive()) {
                m_later.start(static_cast<int>(kMinMsBetween - since));
            }
            return;
        }
        update();
    }
    void paintEvent(QPaintEvent* event) override {
        m_lastHandle = HandleRect();
        m_bLastEnabled = isEnabled();
        m_sincePaint.start();
        m_later.stop();
        QScrollBar::paintEvent(event);
    }

  private:
    QRect HandleRect() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                       this);
    }
    QRect m_lastHandle;
    bool m_bLastEnabled = false;
    QElapsedTimer m_sincePaint;
    QTimer m_later;
};

}  // namespace

ListBoxView::ListBoxView(QWidget* parent)
    : QListView(parent), m_pRows(new ListBoxRows(this)), m_pacer([this] { CatchUp(); }) {
    m_slices.setSingleShot(true);
    m_slices.setInterval(0);
    QObject::connect(&m_slices, &QTimer::timeout, this, [this] { PaintSlice(); });
    setUniformItemSizes(true);
    setTextElideMode(Qt::ElideNone);  // a row is as wide as the widest line: nothing to cut
    setItemDelegate(new ListBoxDelegate(this));
    setVerticalScrollBar(new ListScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new ListScrollBar(Qt::Horizontal, this));
    setModel(m_pRows);
    m_latin1Widths.fill(-1);
}

ListBoxView::~ListBoxView() = default;

QString ListBoxView::CopyText(bool all) const {
    const QAbstractItemModel* rows = model();
    QStringList lines;
    if (all) {
        for (int i = 0; i < rows->rowCount(); ++i) {
            lines << ListLineCopyText(rows->index(i, 0).data().toString());
        }
    } else if (currentIndex().isValid()) {
        lines << ListLineCopyText(currentIndex().data().toString());
    }
    return lines.join(QChar('\n'));
}

void ListBoxView::CopyToClipboard(bool all) const {
    if (!all && !currentIndex().isValid()) {
        return;  // nothing chosen: the clipboard keeps what it has
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(CopyText(all));
    }
}

void ListBoxView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        CopyToClipboard(false);
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void ListBoxView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("&Copy"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(currentIndex().isValid());
    QAction* copyAll = menu.addAction(QStringLiteral("Copy &All"));
    copyAll->setEnabled(model()->rowCount() > 0);
    // Run in place: the lines the menu copies are the rows shown while it is open.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copy) {
        CopyToClipboard(false);
    } else if (chosen == copyAll) {
        CopyToClipboard(true);
    }
    event->accept();
}

void ListBoxView::focusInEvent(QFocusEvent* event) {
    const bool hadCurrent = currentIndex().isValid();
    QListView::focusInEvent(event);  // makes a row current where there was none
    if (!hadCurrent && selectionModel() != nullptr && !selectionModel()->hasSelection()) {
        // That row would keep to its line as newer ones come in above it, and be marked in
        // the middle of the list, far from where a user starts reading.
        selectionModel()->clearCurrentIndex();
    }
}

void ListBoxView::LinesChanged(HWND listBox) {
    m_hListBox = listBox;
    m_pacer.Request();
}

void ListBoxView::CatchUp() {
    const auto* box = dynamic_cast<const CListBox*>(CWnd::FromHandle(m_hListBox));
    if (box == nullptr) {
        return;
    }
    if (m_pRows->Publish(box->Lines(), *this)) {
        // Every row takes the new width; the scroll bars follow.
        scheduleDelayedItemsLayout();
    }
    // Laid out now, so that this frame's picture is the finished one.
    executeDelayedItemsLayout();
    // Rows that change frame after frame are a burst's: their picture is made in slices.
    // A change after a quiet spell is drawn by the toolkit, at once, as it always was.
    constexpr qint64 kBurstMs = 100;
    const bool burst = m_sinceCatchUp.isValid() && m_sinceCatchUp.elapsed() < kBurstMs;
    m_sinceCatchUp.start();
    if (burst && m_pRows->Generation() != m_shownState.generation) {
        StartPicture();
    } else {
        m_making.active = false;
    }
}

ListRowsState ListBoxView::State() const {
    ListRowsState state;
    state.generation = m_pRows->Generation();
    state.scroll = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    state.size = viewport()->size();
    state.ratio = viewport()->devicePixelRatioF();
    state.current = currentIndex().isValid() ? currentIndex().row() : -1;
    const QModelIndexList chosen =
        selectionModel() != nullptr ? selectionModel()->selectedIndexes() : QModelIndexList();
    state.selected = chosen.isEmpty() ? -1 : chosen.first().row();
    state.hovered = m_nHoverRow;
    state.focused = hasFocus();
    state.active = isActiveWindow();
    state.enabled = isEnabled();
    state.palette = static_cast<qint64>(palette().cacheKey());
    return state;
}

void ListBoxView::StartPicture() {
    m_making.state = State();
    m_making.image =
        QImage(m_making.state.size * m_making.state.ratio, QImage::Format_ARGB32_Premultiplied);
    m_making.image.setDevicePixelRatio(m_making.state.ratio);
    m_making.image.fill(viewport()->palette().color(viewport()->backgroundRole()));
    const QModelIndex first = indexAt(QPoint(0, 0));
    m_making.nextRow = first.isValid() ? first.row() : 0;
    m_making.active = true;
    if (!m_slices.isActive()) {
        m_slices.start();
    }
}

void ListBoxView::PaintSlice() {
    if (!m_making.active) {
        return;
    }
    if (State() != m_making.state) {
        // Changed under it (rows, scrolling, a click): made again from the new state, or left
        // to the toolkit's own picture when it is not a burst's.
        m_making.active = false;
        if (State().SameButRows(m_making.state)) {
            StartPicture();
        }
        return;
    }
    // A few rows a pass, so that the loop serves the sockets between them.
    constexpr int kRowsPerSlice = 6;
    QPainter painter(&m_making.image);
    const int rows = model()->rowCount();
    for (int n = 0; n < kRowsPerSlice; ++n, ++m_making.nextRow) {
        const QModelIndex index = model()->index(m_making.nextRow, 0);
        const QRect rect = m_making.nextRow < rows ? visualRect(index) : QRect();
        if (!rect.isValid() || rect.top() >= m_making.state.size.height()) {
            m_making.active = false;
            m_shown = std::move(m_making.image);
            m_shownState = m_making.state;
            m_slices.stop();
            viewport()->update();
            return;
        }
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = rect;
        PaintStateOf(index, &option);
        itemDelegate()->paint(&painter, option, index);
    }
    m_slices.start();
}

void ListBoxView::PaintStateOf(const QModelIndex& index, QStyleOptionViewItem* option) const {
    // As the toolkit's own picture marks a row.
    const bool focused = hasFocus() || viewport()->hasFocus();
    if (selectionModel() != nullptr && selectionModel()->isSelected(index)) {
        option->state |= QStyle::State_Selected;
    }
    if (focused && currentIndex() == index) {
        option->state |= QStyle::State_HasFocus;
    }
    if (m_making.state.hovered == index.row() && index.row() >= 0) {
        option->state |= QStyle::State_MouseOver;
    } else {
        option->state &= ~QStyle::State_MouseOver;
    }
    if (isEnabled()) {
        option->state |= QStyle::State_Enabled;
        option->palette.setCurrentColorGroup(isActiveWindow() ? QPalette::Active
                                                              : QPalette::Inactive);
    } else {
        option->state &= ~QStyle::State_Enabled;
        option->palette.setCurrentColorGroup(QPalette::Disabled);
    }
    if (isActiveWindow()) {
        option->state |= QStyle::State_Active;
    } else {
        option->state &= ~QStyle::State_Active;
    }
}

void ListBoxView::paintEvent(QPaintEvent* event) {
    if (m_shown.has_value()) {
        const ListRowsState now = State();
        if (now == m_shownState || (m_making.active && now.SameButRows(m_shownState) &&
                                    now.generation == m_making.state.generation)) {
            // The rows made in slices (or, while the next ones are being made, the last ones,
            // a frame behind).
            QPainter painter(viewport());
            painter.drawImage(QPoint(0, 0), *m_shown);
            return;
        }
    }
    QListView::paintEvent(event);
}

bool ListBoxView::viewportEvent(QEvent* event) {
    // The row under the mouse, which the style may mark: part of what a picture shows.
    switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverMove: {
            const QModelIndex under =
                indexAt(static_cast<QHoverEvent*>(event)->position().toPoint());
            m_nHoverRow = under.isValid() ? under.row() : -1;
            break;
        }
        case QEvent::HoverLeave:
        case QEvent::Leave:
            m_nHoverRow = -1;
            break;
        default:
            break;
    }
    return QListView::viewportEvent(event);
}

QSize ListBoxView::RowSize() const {
    if (!m_rowBase.isValid()) {
        QStyleOptionViewItem probe;
        initViewItemOption(&probe);
        probe.features |= QStyleOptionViewItem::HasDisplay;
        probe.text = QStringLiteral("Xy");
        const QSize size =
            style()->sizeFromContents(QStyle::CT_ItemViewItem, &probe, QSize(), this);
        m_rowBase = QSize(std::max(0, size.width() - fontMetrics().horizontalAdvance(probe.text)),
                          size.height());
    }
    // An average character more than the estimate, so that no row is ever cut short.
    return QSize(m_rowBase.width() + m_pRows->WidestRow() + fontMetrics().averageCharWidth(),
                 m_rowBase.height());
}

const QFont& ListBoxView::SymbolFont() const {
    if (!m_symbolFont) {
        QFont small = font();
        small.setPointSizeF(font().pointSizeF() * 0.7);
        m_symbolFont = small;
        m_symbolWidth = QFontMetrics(small).horizontalAdvance(QStringLiteral("DD")) + 4;
    }
    return *m_symbolFont;
}

int ListBoxView::SymbolWidth() const {
    (void)SymbolFont();  // measures the box along with its font
    return m_symbolWidth;
}

const QRawFont& ListBoxView::RawFont() const {
    if (!m_rawFont) {
        m_rawFont = QRawFont::fromFont(font());
    }
    return *m_rawFont;
}

bool ListBoxView::GlyphsOf(QStringView run, int limit, QList<quint32>* glyphs,
                           QList<QPointF>* positions, int* width) const {
    const QRawFont& raw = RawFont();
    if (!raw.isValid()) {
        return false;
    }
    glyphs->resize(run.size());
    positions->resize(run.size());
    int x = 0;
    for (qsizetype i = 0; i < run.size(); ++i) {
        const char16_t c = run[i].unicode();
        if (QChar::isSurrogate(c)) {
            return false;
        }
        auto it = m_glyphs.find(c);
        if (it == m_glyphs.end()) {
            const QChar ch(c);
            quint32 index = 0;
            int count = 1;
            if (!raw.glyphIndexesForChars(&ch, 1, &index, &count) || count != 1) {
                index = 0;
            }
            // Whole pixels, as the row's width is measured: every glyph drawn on a pixel
            // boundary, one picture of it in the font's cache.
            it = m_glyphs.emplace(c, Glyph{index, index != 0 ? CharWidth(c) : 0}).first;
        }
        if (it->second.index == 0) {
            return false;  // not in this font: the toolkit's fall-back fonts have it, or a box
        }
        (*glyphs)[i] = it->second.index;
        (*positions)[i] = QPointF(x, 0);
        x += it->second.advance;
        if (x > limit) {
            // Past the right edge of the list: nothing further of the run would be seen.
            glyphs->resize(i + 1);
            positions->resize(i + 1);
            break;
        }
    }
    *width = x;
    return true;
}

int ListBoxView::CharWidth(char32_t c) const {
    if (c < 0x100) {
        int& width = m_latin1Widths[c];
        if (width < 0) {
            width = IsControlSymbol(QChar(static_cast<char16_t>(c)))
                        ? SymbolWidth()
                        : fontMetrics().horizontalAdvance(QChar(static_cast<char16_t>(c)));
        }
        return width;
    }
    auto it = m_otherWidths.find(c);
    if (it == m_otherWidths.end()) {
        it = m_otherWidths.emplace(c, fontMetrics().horizontalAdvance(QString::fromUcs4(&c, 1)))
                 .first;
    }
    return it->second;
}

int ListBoxView::LineWidth(const std::string& bytes) const {
    // As TextWidth of the line's row text, without making it: each well-formed UTF-8
    // sequence as its character, any other byte as its Latin-1 one, CR and LF as their arrows.
    int width = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            width += CharWidth(b == '\r' ? 0x2190 : b == '\n' ? 0x21B5 : b);
            ++i;
            continue;
        }
        unsigned long code = 0;
        const std::size_t length = Utf8SequenceAt(p + i, n - i, &code);
        if (length == 0) {
            width += CharWidth(b);
            ++i;
            continue;
        }
        width += CharWidth(static_cast<char32_t>(code));
        i += length;
    }
    return width;
}

int ListBoxView::TextWidth(const QString& text) const {
    // The sum of the characters' own widths: no shaping, so a line costs a table look-up per
    // character. Kerning only ever makes the real text a little narrower.
    int width = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        width += CharWidth(c);
    }
    return width;
}

void ListBoxView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_shown.reset();  // drawn in the old font
        m_making.active = false;
        m_rowBase = QSize();
        m_symbolFont.reset();
        m_rawFont.reset();
        m_glyphs.clear();
        m_latin1Widths.fill(-1);
        m_otherWidths.clear();
        m_pRows->Remeasure(*this);
        scheduleDelayedItemsLayout();
    }
    QListView::changeEvent(event);
}
