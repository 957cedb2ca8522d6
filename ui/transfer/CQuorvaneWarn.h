#pragma once
// The notice shown before a server is set to connect through the tunnelling
// service Quorvane: only a few news servers offer it, and an account with the
// service must be opened first. A button opens the service's web page; its
// address is the setting "QuorvaneWebPage", shipped empty, and the button stays
// disabled while it is empty.
#include <QDialog>

class QPushButton;

class CQuorvaneWarn : public QDialog
{
    Q_OBJECT
public:
    explicit CQuorvaneWarn(QWidget* parent = nullptr);
    QPushButton* WebPageButton() const { return m_webPage; }

private:
    QPushButton* m_webPage = nullptr;
};
