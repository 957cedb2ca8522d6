#pragma once
// "Save Partial Multipart File": chooses the group into which a partial
// file is saved. Run it with RunModalDialog(&dialog, 2); after OK (1)
// Group() is the chosen group, or null when none was selected.
#include <QDialog>
#include <vector>

class QListWidget;
class igclass;

class Cfileprvw : public QDialog
{
    Q_OBJECT
public:
    // key: the pending file's key, or null.
    explicit Cfileprvw(const char* key, QWidget* parent = nullptr);

    igclass* Group() const { return m_group; }
    QListWidget* List() const { return m_list; }
    void accept() override;

private:
    std::vector<igclass*> m_groups;  // in list order
    igclass* m_group = nullptr;
    QListWidget* m_list = nullptr;  // 1568
};
