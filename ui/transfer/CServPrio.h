#pragma once
// "Gleanor Server Priorities": whether the scanner scans several servers by
// their scan priorities or only one, the servers listed by priority (highest
// first) with a button that edits the selected one's priority, and the one
// server scanned in single-server mode. OK makes the server chosen there the
// current server and saves the configuration.
#include <QDialog>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class sib;

class CServPrio : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 14;

    explicit CServPrio(QWidget* parent = nullptr);

    QRadioButton* MultiButton() const { return m_multi; }
    QRadioButton* SingleButton() const { return m_single; }
    QGroupBox* ModeGroup() const { return m_modeGroup; }
    QGroupBox* PriorityGroup() const { return m_priorityGroup; }
    QListWidget* ServerList() const { return m_list; }
    QPushButton* SetPriorityButton() const { return m_setPriority; }
    QGroupBox* SingleGroup() const { return m_singleGroup; }
    QComboBox* SingleServer() const { return m_servers; }

    // The servers ordered as the list shows them.
    static std::vector<sib*> ServersByPriority();

    void accept() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Fill();
    void UpdateStates();
    void OnModeChosen(bool multi);
    void OnSetPriority();

    QGroupBox* m_modeGroup = nullptr;
    QRadioButton* m_multi = nullptr;
    QRadioButton* m_single = nullptr;
    QGroupBox* m_priorityGroup = nullptr;
    QLabel* m_texts[3] = {};
    QListWidget* m_list = nullptr;
    QPushButton* m_setPriority = nullptr;
    QGroupBox* m_singleGroup = nullptr;
    QComboBox* m_servers = nullptr;
};
