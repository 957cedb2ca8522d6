#pragma once
// "Get list of newsgroups available on news server?": the server (every
// configured server with an address) and whether to get the full list or
// only the newsgroups added since the last check.
#include <QDialog>

class QComboBox;
class QRadioButton;
class sib;

class CGetNgSrv : public QDialog
{
    Q_OBJECT
public:
    // server is preselected (the first listed when null or not listed);
    // serverOut and fullOut receive the choice on OK (serverOut is cleared
    // now). Either may be null.
    CGetNgSrv(sib* server, sib** serverOut, bool* fullOut, QWidget* parent = nullptr);

    // The choice as the dialog shows it now (null when no server is listed).
    sib* SelectedServer() const;
    bool FullList() const;

    QComboBox* ServerCombo() const { return m_servers; }
    QRadioButton* FullListButton() const { return m_full; }
    QRadioButton* NewOnlyButton() const { return m_newOnly; }
    void accept() override;

private:
    QComboBox* m_servers = nullptr;
    QRadioButton* m_full = nullptr;
    QRadioButton* m_newOnly = nullptr;
    sib** m_serverOut;
    bool* m_fullOut;
};
