#include "DisplayOpening.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ConsoleWriter.h"
#include "MessageBox.h"

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};

QtMessageHandler g_previous = nullptr;
std::vector<HeldMessage> g_held;

// What the toolkit's display plugins say when the display itself cannot be reached (the X
// server or the compositor), as against a plugin that cannot be loaded at all.
bool NamesUnreachableDisplay(const QString& text) {
    return text.startsWith(QStringLiteral("could not connect to display")) ||
           text.startsWith(QStringLiteral("Failed to create wl_display"));
}

void PassOn(const HeldMessage& held) {
    const QMessageLogContext context(held.file.constData(), held.line, held.function.constData(),
                                     held.category.constData());
    if (g_previous != nullptr) {
        g_previous(held.type, context, held.text);
    }
}

void PassOnHeld() {
    std::vector<HeldMessage> held;
    held.swap(g_held);
    for (const HeldMessage& message : held) {
        PassOn(message);
    }
}

std::string DisplayVariables() {
    std::string named;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr) {
            named += (named.empty() ? "" : ", ") + std::string(name) + "=" + value;
        }
    }
    return named.empty() ? "DISPLAY and WAYLAND_DISPLAY unset" : named;
}

[[noreturn]] void EndForUnreachableDisplay() {
    const std::string line = "tolva: cannot open the display (" + DisplayVariables() +
                             "): to serve without a window, start tolva --headless, or tolvad";
    WriteConsoleError(EscapeForConsole(line.c_str()) + "\n", kPriorityError);
    FlushConsole();
    ::_exit(2);  // nothing of the program has started yet; the toolkit's half-made state stays
}

void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        for (const HeldMessage& held : g_held) {
            if (NamesUnreachableDisplay(held.text)) {
                EndForUnreachableDisplay();
            }
        }
        PassOnHeld();  // the toolkit ends the program once this returns, as it always did
        PassOn({type, context.file, context.function, context.category, context.line, text});
        return;
    }
    g_held.push_back({type, context.file, context.function, context.category, context.line, text});
}

}  // namespace

void BeginDisplayOpening() {
    g_held.clear();
    g_previous = qInstallMessageHandler(Hold);
}

void EndDisplayOpening() {
    (void)qInstallMessageHandler(g_previous);
    PassOnHeld();
}
