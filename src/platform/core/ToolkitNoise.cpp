#include "ToolkitNoise.h"

#include <QString>
#include <QtGlobal>

namespace {

QtMessageHandler g_previous = nullptr;

// A server started by systemd, a cron job or a test runner often has no session, so no
// runtime directory; the toolkit manages without one, and the program needs none.
bool IsNoise(QtMsgType type, const QString& message) {
    return type == QtWarningMsg &&
           message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set"));
}

void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (IsNoise(type, message)) {
        return;
    }
    if (g_previous != nullptr) {
        g_previous(type, context, message);
    }
}

}  // namespace

void QuietToolkitNoise() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    g_previous = qInstallMessageHandler(Filter);
}
