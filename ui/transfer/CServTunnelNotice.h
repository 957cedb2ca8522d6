#pragma once
// The body shared by the two tunnelling-service notices (CQuorvaneWarn,
// CBrillodeWarn): the note, the web-page button and OK and Cancel.
class QDialog;
class QPushButton;

// Fills dialog for the service; the web address is the user setting named
// setting. Returns the web-page button (disabled while the address is empty).
QPushButton* BuildTunnelNotice(QDialog* dialog, const char* service, const char* setting);
