#pragma once
// "Arrange parts in order to be combined": the user orders (and may drop)
// the messages about to be joined. Run it with RunModalDialog(&dialog,
// 2); on OK (1) Entries() holds the order chosen and
// DeleteOriginals() the "Delete original messages after combining" choice.
#include <QDialog>
#include <cstdint>
#include <vector>

class QCheckBox;
class QListWidget;
class QPushButton;
struct Md;

// One message to join: its descriptor, and a value of the caller's (a row,
// a slot) that travels with it.
struct ManSortEntry
{
    const Md* md = nullptr;
    intptr_t tag = 0;
};

class CManSort : public QDialog
{
    Q_OBJECT
public:
    // entries are sorted on opening (part number in the subject, the file
    // name's trailing number, names ending without a digit first, file
    // names, subjects; the last two ignoring case).
    explicit CManSort(std::vector<ManSortEntry> entries, QWidget* parent = nullptr);

    // The entries in the order shown (after OK: the order chosen).
    const std::vector<ManSortEntry>& Entries() const { return m_entries; }
    int Count() const { return static_cast<int>(m_entries.size()); }
    bool DeleteOriginals() const { return m_deleteOriginals; }

    QListWidget* List() const { return m_list; }
    QPushButton* UpButton() const { return m_up; }
    QPushButton* DownButton() const { return m_down; }
    QPushButton* RemoveButton() const { return m_remove; }
    QCheckBox* DeleteBox() const { return m_deleteBox; }
    QPushButton* OkButton() const { return m_ok; }

    void OnMoveUp();
    void OnMoveDown();
    void OnRemove();
    void accept() override;

private:
    void Swap(int a, int b);
    void FollowSelection();

    std::vector<ManSortEntry> m_entries;
    bool m_deleteOriginals = false;
    QListWidget* m_list = nullptr;     // 1865
    QPushButton* m_up = nullptr;       // 1861
    QPushButton* m_down = nullptr;     // 1862
    QPushButton* m_remove = nullptr;   // 1863
    QCheckBox* m_deleteBox = nullptr;  // 1087
    QPushButton* m_ok = nullptr;
};

// The order CManSort opens with: negative when a goes before b.
int CompareManSortSubjects(const char* a, const char* b);
