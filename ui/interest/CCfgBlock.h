#pragma once
// "Blocked senders": the check of senders without a valid address and the
// list of the addresses and sites in "Block.db" with their hits. The user adds
// an address, removes the selected ones, the old ones or all, and sets every
// hit count to 0.
#include "ui/interest/DbListPage.h"

class QCheckBox;

class CCfgBlock : public DbListPage
{
    Q_OBJECT
public:
    static constexpr int kDialogId = 222;
    static constexpr int kHelpTopic = 80;

    explicit CCfgBlock(QWidget* parent = nullptr);

    void OnInvalidAddressBox(bool on);
    void OnAddAddress();
    void OnRemoveOld();
    void OnZeroCounts();

    QCheckBox* InvalidAddressBox() const { return m_invalid; }
    QPushButton* AddButton() const { return m_add; }
    QPushButton* RemoveButton() const { return m_remove; }
    QPushButton* RemoveOldButton() const { return m_removeOld; }
    QPushButton* RemoveAllButton() const { return m_removeAll; }
    QPushButton* ZeroButton() const { return m_zero; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCheckBox* m_invalid = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_removeOld = nullptr;
    QPushButton* m_removeAll = nullptr;
    QPushButton* m_zero = nullptr;
};
