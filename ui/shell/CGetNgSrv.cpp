/*
 * Asks for a server and for a full or new-only list, with a combo box and two radio buttons.
 * Construction walks the server list once and stores ids, and the choice is resolved back to a
 * server when it is asked for. OK writes the choice through the caller's pointers before the
 * dialog closes, while Cancel leaves the server pointer null.
 */
#include "ui/shell/CGetNgSrv.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "transfer/sib.h"
#include "ui/base/MessageBox.h"

CGetNgSrv::CGetNgSrv(sib* server, sib** serverOut, bool* fullOut, QWidget* parent)
    : QDialog(parent), m_serverOut(serverOut), m_fullOut(fullOut)
{
    if (m_serverOut != nullptr)
        *m_serverOut = nullptr;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Get list of newsgroups available on news server?"), this));
    m_servers = new QComboBox(this);
    m_servers->setObjectName(QStringLiteral("server1510"));
    // Items carry the server's id: a server removed while the dialog is open
    // is not found at OK instead of being read after it was freed.
    for (const sib* s = GetSibList(); s != nullptr; s = s->next) {
        if (s->address[0] == '\0')
            continue;
        m_servers->addItem(DisplayString(SibDisplayName(s)), s->id);
        // The pointer itself picks the preselection; without a match the combo box stays on its
        // first item, which Qt selects when an empty box gets one.
        if (s == server)
            m_servers->setCurrentIndex(m_servers->count() - 1);
    }
    layout->addWidget(m_servers);
    m_full = new QRadioButton(QStringLiteral("Get the full list of newsgroups"), this);
    m_full->setObjectName(QStringLiteral("radio2346"));
    m_newOnly = new QRadioButton(QStringLiteral("Check for newly added newsgroups"), this);
    m_newOnly->setObjectName(QStringLiteral("radio2347"));
    m_full->setChecked(true);
    layout->addWidget(m_full);
    layout->addWidget(m_newOnly);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CGetNgSrv::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CGetNgSrv::reject);
    layout->addWidget(buttons);
}

sib* CGetNgSrv::SelectedServer() const
{
    // An empty box has index -1 and gives null, as does a listed server that has been removed
    // since.
    return m_servers->currentIndex() >= 0 ? FindSib(m_servers->currentData().toInt()) : nullptr;
}

bool CGetNgSrv::FullList() const { return m_full->isChecked(); }

void CGetNgSrv::accept()
{
    if (m_serverOut != nullptr)
        *m_serverOut = SelectedServer();
    if (m_fullOut != nullptr)
        *m_fullOut = FullList();
    QDialog::accept();
}
