#pragma once
// The notice the message list shows while it cancels a group's downloads:
// caption "Vantle cancel", one line "Cancelling downloads...". Modeless, with
// no buttons and no handlers of its own; the list creates it before the
// cancelling and destroys it after.
#include <QDialog>

#include <memory>

#include "msglist/ListCancel.h"

class CCancelDownloads : public QDialog
{
    Q_OBJECT

public:
    explicit CCancelDownloads(QWidget* parent = nullptr);
};

// The notice as the list's cancelling shows it: Show creates and shows the
// dialog over parent, Close destroys it, Pump lets the window thread's
// waiting messages through meanwhile.
class CancelDownloadsNotice : public CancelNotice
{
public:
    explicit CancelDownloadsNotice(QWidget* parent) : m_parent(parent) {}
    ~CancelDownloadsNotice() override;
    void Show() override;
    void Close() override;
    void Pump() override;
    CCancelDownloads* GetDialog() const { return m_dialog.get(); }

private:
    QWidget* m_parent;
    std::unique_ptr<CCancelDownloads> m_dialog;
};
