// The help service: the help file goes to the desktop's handler for its type.
#include <QDesktopServices>
#include <QUrl>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "MessageBox.h"
#include "QtText.h"
#include "System.h"
#include "Wnd.h"

namespace {

HelpHook& Hook() {
    static HelpHook hook;
    return hook;
}

std::string FullPath(const std::string& file) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(file, error);
    return error ? file : full.lexically_normal().string();
}

}  // namespace

HelpHook SetHelpHook(HelpHook hook) {
    return std::exchange(Hook(), std::move(hook));
}

BOOL WinHelp(HWND hWnd, const char* lpszHelp, UINT uCommand, DWORD /*dwData*/) {
    const std::string file = lpszHelp != nullptr ? lpszHelp : "";
    if (Hook()) {
        return Hook()(file, uCommand);
    }
    const std::string full = FullPath(file);
    std::error_code error;
    if (!file.empty() && std::filesystem::is_regular_file(full, error)) {
        if (IsHeadless()) {
            FlushConsole();
            std::fprintf(stderr, "Help: %s\n", EscapeForConsole(full.c_str()).c_str());
            std::fflush(stderr);
            return TRUE;
        }
        return QDesktopServices::openUrl(QUrl::fromLocalFile(TextFromBytes(full.c_str()))) ? TRUE
                                                                                           : FALSE;
    }
    const std::string text = "Cannot find the help file:\n" + full;
    (void)ShowMessageBox(CWnd::FromHandle(hWnd), text.c_str(), nullptr, MB_OK | MB_ICONEXCLAMATION);
    return FALSE;
}
