#include "ToolkitNoise.h"

#include <QString>
#include <QtGlobal>

namespace {

QtMessageHandler g_previous = nullptr;

// A server started by systemd, a cron job or a test runner often has no session, so no
// runtime directory, or one it cannot use (another user's, after su or sudo; one open to
// others); the toolkit manages without one, and the program needs none. Every remark of the
// toolkit on the runtime directory, whatever its cause, is such noise.
bool IsNoise(QtMsgType type, const QString& message) {
    return (type == QtWarningMsg || type == QtCriticalMsg) &&
           message.startsWith(QStringLiteral("QStandardPaths: ")) &&
           (message.contains(QStringLiteral("XDG_RUNTIME_DIR")) ||
            message.contains(QStringLiteral("runtime directory")));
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
