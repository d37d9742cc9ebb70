#include "Screenshot.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include "Wnd.h"

bool SaveWindowImage(CWnd* pWnd, const char* path) {
    if (pWnd == nullptr || path == nullptr) {
        return false;
    }
    QWidget* widget = pWnd->GetWidget();
    if (widget == nullptr) {
        return false;
    }
    return widget->window()->grab().save(QString::fromLocal8Bit(path), "PNG");
}
