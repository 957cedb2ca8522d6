#pragma once
// The notification-area icon (tool tip "Vantle"). Where the desktop has no
// notification area the icon is never made, and the frame must then never
// hide itself: CanHideToTray tells it.
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class QWidget;

class TrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TrayIcon(QWidget* frame);
    ~TrayIcon() override;

    // Shows the icon; false (and nothing shown) without a notification area.
    bool AddTrayIcon();
    void RemoveTrayIcon();
    bool IsShown() const;
    // True when a notification area exists, so hiding the frame is safe.
    static bool CanHideToTray();
    // The window stays hidden until the icon is first clicked: 1 at start.
    bool IsHiddenUntilClicked() const { return m_hiddenUntilClicked; }
    // The desktop's notification area came back (it was restarted): show the
    // icon again when the program lives in it.
    void OnTrayRestarted(bool startIconized);

    // A notification by the icon ("Vantle" its title; failed: a warning),
    // while the icon is shown; false when it is not, and nothing shown.
    bool ShowNotice(const QString& text, bool failed);
    // The text of the last notification shown ("" when none).
    const QString& LastNotice() const { return m_lastNotice; }

    // The icon was activated (a click): clears the hidden-until-clicked flag and
    // on a left click shows the frame and brings it to the front.
    void OnActivated(QSystemTrayIcon::ActivationReason reason);

private:
    QWidget* m_frame;
    QSystemTrayIcon* m_icon = nullptr;
    bool m_hiddenUntilClicked = true;
    QString m_lastNotice;
};
