/*
 * Grabs widgets as PNG files, either a whole window or the small box a list row draws for a
 * control byte. Both functions check their arguments, then flush paced screen work before
 * grabbing, and return whether the save succeeded.
 */
#include "Screenshot.h"

#include <QAbstractItemModel>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStyle>
#include <QWidget>

#include "ListBoxView.h"
#include "ScreenPacer.h"
#include "Wnd.h"

bool SaveWindowImage(CWnd* pWnd, const char* path) {
    if (pWnd == nullptr || path == nullptr) {
        return false;
    }
    QWidget* widget = pWnd->GetWidget();
    if (widget == nullptr) {
        return false;
    }
    // The picture shows what the window holds now, not what its last frame showed.
    RunPendingScreenWork();
    // window() climbs to the top-level widget, so passing a child window still pictures the whole
    // window around it.
    return widget->window()->grab().save(QString::fromLocal8Bit(path), "PNG");
}

bool SaveListSymbolImage(CWnd* pList, const char* path) {
    auto* view = pList != nullptr ? dynamic_cast<ListBoxView*>(pList->GetWidget()) : nullptr;
    if (view == nullptr || path == nullptr) {
        return false;
    }
    // Has to come before the rows are read, since waiting work may still change them.
    RunPendingScreenWork();
    const QAbstractItemModel* rows = view->model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QModelIndex index = rows->index(row, 0);
        const QString text = index.data().toString();
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!IsControlSymbol(text[i])) {
                continue;
            }
            // Where the row's painter puts it: after the text before it, inside the margin.
            const QRect cell = view->visualRect(index);
            const int margin =
                view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
            // With cell.left() 0, a style margin of 2 and 40 pixels of text before the symbol, x
            // is 0 + 3 + 40 = 43.
            const int x =
                cell.left() + margin + view->fontMetrics().horizontalAdvance(text.left(i));
            const QRect box(x, cell.top(), view->SymbolWidth(), cell.height());
            // visualRect gives viewport coordinates, so the viewport is grabbed rather than the
            // view.
            return view->viewport()->grab(box).save(QString::fromLocal8Bit(path), "PNG");
        }
    }
    return false;
}
