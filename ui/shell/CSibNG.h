#pragma once
// "Newsgroup Subscription Control": the newsgroups a server carries, narrowed
// by a category and by a typed filter, in a fast list where subscribed ones
// carry a red marker. Subscribing only changes the server's subscription bits
// while the dialog runs; leaving it (Finished, Esc or the close box) applies
// the differences: new subscriptions become subscribed-newsgroup groups with
// their folders, dropped ones remove theirs (asked first when they hold
// messages or files).
#include <QDialog>
#include <QTimer>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/Bitvec.h"
#include "shell/Subscription.h"

class CFastList;
class CTimeEdit;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class sib;
struct NgCategory;

class CSibNG : public QDialog
{
    Q_OBJECT
public:
    // server: the server shown first (null: the first server of the list).
    explicit CSibNG(sib* server, QWidget* parent = nullptr);
    ~CSibNG() override;
    CSibNG(const CSibNG&) = delete;
    CSibNG& operator=(const CSibNG&) = delete;

    // One tick of the 10 ms timer: refills when the filter box's pause ended.
    // True when it refilled.
    bool OnTick();
    // Picks the rows again and repaints.
    void Refill();
    // Subscribes (or unsubscribes) every selected row.
    void SubscribeSelected(bool subscribe);
    // Shows node's newsgroups (the filter text is cleared).
    void ChooseCategory(const NgCategory* node);
    // Shows server's newsgroups under "All newsgroups".
    void ChooseServer(sib* server);
    // The "Reset new" button.
    void OnResetNew();

    sib* Server() const { return m_server; }
    const NgCategory* Category() const { return m_category; }
    const SubscriptionRows& Rows() const { return m_rows; }
    bool Changed() const { return m_changed; }
    int RefillCount() const { return m_refills; }
    // What leaving the dialog applied.
    const SubscriptionApplyResult& Applied() const { return m_applied; }

    CFastList* List() const { return m_list; }
    CTimeEdit* FilterBox() const { return m_filter; }
    QTreeWidget* CategoryTree() const { return m_tree; }
    QListWidget* ServerList() const { return m_servers; }
    QLineEdit* CategoryText() const { return m_categoryText; }
    QPushButton* SubscribeButton() const { return m_subscribe; }
    QPushButton* UnsubscribeButton() const { return m_unsubscribe; }
    QPushButton* FinishedButton() const { return m_finished; }
    QPushButton* ResetNewButton() const { return m_resetNew; }
    QCheckBox* ProtectBox() const { return m_protect; }
    QCheckBox* EncryptBox() const { return m_encrypt; }
    QRadioButton* NameOrderButton() const { return m_byName; }
    QRadioButton* CountOrderButton() const { return m_byCount; }
    QTimer* Timer() { return &m_timer; }

    void done(int result) override;

signals:
    // After each refill's rows are in the list (the repaint is queued).
    void Refilled();

private:
    void BuildCategoryTree();
    void AddCategoryItems(NgCategory* first, QTreeWidgetItem* parent);
    void OnListNotify(int code, int row);
    void OnCategoryItem(QTreeWidgetItem* item);
    void OnSortOrder(int order);
    void OnProtectToggled(bool on);
    void OnEncryptToggled(bool on);
    void EnableButtons(bool on);
    void Apply();

    sib* m_server = nullptr;
    const NgCategory* m_category = nullptr;
    // The tree item of each shown node (kept here rather than in the node, so
    // no other window meets an item of this dialog after it closed).
    std::unordered_map<const NgCategory*, QTreeWidgetItem*> m_items;
    std::vector<Bitvec> m_saved;  // slot = server id: the bits at opening
    SubscriptionRows m_rows;
    SubscriptionApplyResult m_applied;
    bool m_changed = false;
    bool m_applying = false;
    bool m_appliedOnce = false;
    int m_refills = 0;
    QTimer m_timer;

    CFastList* m_list = nullptr;
    CTimeEdit* m_filter = nullptr;
    QTreeWidget* m_tree = nullptr;
    QListWidget* m_servers = nullptr;
    QLineEdit* m_categoryText = nullptr;
    QPushButton* m_subscribe = nullptr;
    QPushButton* m_unsubscribe = nullptr;
    QPushButton* m_finished = nullptr;
    QPushButton* m_resetNew = nullptr;
    QCheckBox* m_protect = nullptr;
    QCheckBox* m_encrypt = nullptr;
    QLabel* m_protectLabel = nullptr;
    QRadioButton* m_byName = nullptr;
    QRadioButton* m_byCount = nullptr;
};
