/*
 * Keeps one notification-area icon for the frame: AddTrayIcon makes it on first use,
 * RemoveTrayIcon only hides it for reuse, and its activations come back to OnActivated, which can
 * restore the frame.
 */
#include "ui/shell/Tray.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <QWidget>

#include "core/cfgclass.h"

TrayIcon::TrayIcon(QWidget* frame) : QObject(frame), m_frame(frame) {}

// The icon is a child object, so it still exists here; the QObject destructor deletes it
// afterwards.
TrayIcon::~TrayIcon() { RemoveTrayIcon(); }

bool TrayIcon::CanHideToTray() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool TrayIcon::AddTrayIcon()
{
    if (!CanHideToTray())
        return false;
    // Made once, so a repeated call neither adds a second icon nor connects OnActivated twice.
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(this);
        QIcon icon = m_frame ? m_frame->windowIcon() : QIcon();
        if (icon.isNull())
            icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
        m_icon->setIcon(icon);
        m_icon->setToolTip(QStringLiteral("Vantle"));
        connect(m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::OnActivated);
    }
    m_icon->show();
    return true;
}

void TrayIcon::RemoveTrayIcon()
{
    if (m_icon)
        m_icon->hide();
}

bool TrayIcon::IsShown() const { return m_icon && m_icon->isVisible(); }

bool TrayIcon::ShowNotice(const QString& text, bool failed)
{
    if (!IsShown())
        return false;
    m_icon->showMessage(QStringLiteral("Vantle"), text,
                        failed ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
    m_lastNotice = text;
    return true;
}

void TrayIcon::OnTrayRestarted(bool startIconized)
{
    if (startIconized || cfg.trayIcon != 0)
        AddTrayIcon();
}

void TrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Cleared before the reason is checked, so a right click clears it too, without showing the
    // frame.
    m_hiddenUntilClicked = false;
    if (reason != QSystemTrayIcon::Trigger || !m_frame)
        return;
    if (!m_frame->isVisible() || m_frame->isMinimized()) {
        // Set for this one show only; activateWindow below asks for the activation.
        m_frame->setAttribute(Qt::WA_ShowWithoutActivating, true);
        m_frame->showNormal();
        m_frame->setAttribute(Qt::WA_ShowWithoutActivating, false);
    }
    m_frame->raise();
    m_frame->activateWindow();
}
