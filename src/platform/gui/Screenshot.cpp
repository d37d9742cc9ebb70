#include "Screenshot.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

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
    return widget->window()->grab().save(QString::fromLocal8Bit(path), "PNG");
}
