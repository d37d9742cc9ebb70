/*
 * Wraps a Qt tray icon and its menu, turning clicks and menu choices into WM_COMMAND messages
 * posted to one target window. Create builds the state that the other methods work on; before it,
 * and after Destroy, setters do nothing and GetTip is empty. Destroy discards tip, entries and
 * click command, so a new Create starts afresh.
 */
#include "TrayIcon.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <memory>

#include "QtText.h"
#include "Resources.h"
#include "Wnd.h"

struct CTrayIcon::Impl {
    HWND hTarget = 0;
    UINT nClickCommand = 0;
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<QSystemTrayIcon> icon;
    std::string tip;
};

CTrayIcon::~CTrayIcon() {
    Destroy();
}

bool CTrayIcon::IsTrayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// Also FALSE while an icon already exists: Destroy must come first. An unknown nIconId does not
// fail, it only leaves the picture empty.
BOOL CTrayIcon::Create(HWND hTarget, UINT nIconId, const char* tip) {
    if (m_pImpl != nullptr || !IsTrayAvailable()) {
        return FALSE;
    }
    const ImageResource* image = FindImageResource(nIconId);
    m_pImpl = new Impl;
    m_pImpl->hTarget = hTarget;
    m_pImpl->menu = std::make_unique<QMenu>();
    m_pImpl->icon = std::make_unique<QSystemTrayIcon>(
        image != nullptr && image->xpm != nullptr ? QIcon(QPixmap(image->xpm)) : QIcon());
    m_pImpl->icon->setContextMenu(m_pImpl->menu.get());
    // The handler reads nClickCommand at each click, so SetClickCommand takes effect after the
    // connection is made. The raw pointer stays valid because Destroy resets the icon, and with it
    // the connection, before deleting the Impl.
    Impl* impl = m_pImpl;
    QObject::connect(
        m_pImpl->icon.get(), &QSystemTrayIcon::activated,
        [impl](QSystemTrayIcon::ActivationReason reason) {
            if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) &&
                impl->nClickCommand != 0) {
                // Dropped when the window is gone.
                (void)PostMessageA(impl->hTarget, WM_COMMAND, impl->nClickCommand, 0);
            }
        });
    SetTip(tip);
    m_pImpl->icon->show();
    return TRUE;
}

void CTrayIcon::SetTip(const char* tip) {
    if (m_pImpl == nullptr) {
        return;
    }
    // The original bytes are kept beside the converted tooltip, so GetTip returns what was set;
    // null becomes an empty tip.
    m_pImpl->tip = tip != nullptr ? tip : "";
    m_pImpl->icon->setToolTip(TextFromBytes(m_pImpl->tip.c_str()));
}

std::string CTrayIcon::GetTip() const {
    return m_pImpl != nullptr ? m_pImpl->tip : std::string();
}

void CTrayIcon::AddMenuEntry(const char* text, UINT nCommand) {
    if (m_pImpl == nullptr) {
        return;
    }
    if (text == nullptr) {
        m_pImpl->menu->addSeparator();
        return;
    }
    QAction* action = m_pImpl->menu->addAction(TextFromBytes(text));
    // Copied into the handler, so an entry needs nothing from the Impl when it fires.
    const HWND hTarget = m_pImpl->hTarget;
    QObject::connect(action, &QAction::triggered, [hTarget, nCommand] {
        (void)PostMessageA(hTarget, WM_COMMAND, nCommand, 0);  // dropped if the window is gone
    });
}

void CTrayIcon::SetClickCommand(UINT nCommand) {
    if (m_pImpl != nullptr) {
        m_pImpl->nClickCommand = nCommand;
    }
}

void CTrayIcon::Destroy() {
    if (m_pImpl == nullptr) {
        return;
    }
    // setContextMenu does not take ownership of the menu, which is why both are released here by
    // hand.
    m_pImpl->icon->hide();
    // The icon goes before the menu it points to.
    m_pImpl->icon.reset();
    m_pImpl->menu.reset();
    delete m_pImpl;
    m_pImpl = nullptr;
}
