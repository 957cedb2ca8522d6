#pragma once
// The property sheet of one news server: the "General" page (CServProp) and
// the "Statistics && Limits" page (CServStat), OK, Cancel and Help. A page
// writes its fields when it is left (another page or OK); a page that refuses
// keeps the sheet on it. Cancel keeps what earlier pages wrote and what the
// pages change at once. Nothing is saved here: the opener saves when the
// configuration is marked changed.
#include <QDialog>

class CServProp;
class CServStat;
class QPushButton;
class QTabWidget;
class sib;

class CServPs : public QDialog
{
    Q_OBJECT
public:
    explicit CServPs(sib* server, QWidget* parent = nullptr);

    CServProp* GeneralPage() const { return m_general; }
    CServStat* StatisticsPage() const { return m_statistics; }
    QTabWidget* Pages() const { return m_tabs; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* HelpButton() const { return m_help; }
    // The newsgroup tree should show the server again (its name changed).
    bool TreeNeedsRefresh() const;

    void accept() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool LeavePage(int index);
    void OnTabChanged(int index);
    void ShowHelp();

    QTabWidget* m_tabs = nullptr;
    CServProp* m_general = nullptr;
    CServStat* m_statistics = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_help = nullptr;
    int m_current = 0;
};
