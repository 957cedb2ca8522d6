/*
 * Parses the provider file into memory and shows it as two linked lists. The constructor reads the
 * file once; choosing a provider fills the second list from m_list, and accept takes the address
 * from m_list, not from the text shown. Rows of both lists serve as indexes into m_list, so the
 * items must stay in file order. The caller's string is cleared at the start and filled in accept,
 * so it must outlive the dialog.
 */
#include "ui/transfer/CServSel.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>

#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"

namespace {

constexpr size_t kLineLimit = 4000;
constexpr size_t kNameLimit = 99;

// Cuts at the first parenthesis; without one, find gives npos and the whole entry stays. Only
// blanks at the end are dropped: "one (fast)" gives "one", while blanks in front of an entry are
// kept.
std::string EntryAddress(const std::string& entry)
{
    std::string address = entry.substr(0, entry.find('('));
    while (!address.empty() && (address.back() == ' ' || address.back() == '\t'))
        address.pop_back();
    return address;
}

}  // namespace

std::vector<ServerProvider> ReadServerProviders(const std::string& path)
{
    std::vector<ServerProvider> providers;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > kLineLimit)
            line.resize(kLineLimit);
        // The file is opened in binary mode, so a line that ends in CR LF still carries its CR
        // here.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        const size_t dollar = line.find('$');
        if (dollar == std::string::npos)
            continue;
        ServerProvider provider;
        provider.name = line.substr(0, std::min(dollar, kNameLimit));
        const std::string entries = line.substr(dollar + 1);
        size_t start = 0;
        // The test is <= so that an empty text after the last bar still counts as an entry.
        // "one|two" gives two servers, "one|" gives "one" and an empty one, and a line that ends
        // at "$" gives a single empty server.
        while (start <= entries.size()) {
            size_t bar = entries.find('|', start);
            if (bar == std::string::npos)
                bar = entries.size();
            provider.servers.push_back(EntryAddress(entries.substr(start, bar - start)));
            start = bar + 1;
        }
        providers.push_back(std::move(provider));
    }
    return providers;
}

CServSel::CServSel(std::string* result, QWidget* parent) : QDialog(parent), m_result(result)
{
    if (m_result != nullptr)
        m_result->clear();
    setWindowTitle(QStringLiteral("News Server selection"));
    auto* layout = new QVBoxLayout(this);
    m_providers = new QListWidget(this);
    m_providers->setObjectName(QStringLiteral("list1739"));
    layout->addWidget(m_providers);
    m_explanation = new QLabel(QStringLiteral("Choose the news server of your provider:"), this);
    m_explanation->setObjectName(QStringLiteral("text1742"));
    layout->addWidget(m_explanation);
    m_servers = new QListWidget(this);
    m_servers->setObjectName(QStringLiteral("list1740"));
    layout->addWidget(m_servers);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CServSel::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CServSel::reject);
    layout->addWidget(buttons);

    m_list = ReadServerProviders(cfg.programFolder.Get() + "/servers.dat");
    for (const ServerProvider& provider : m_list)
        m_providers->addItem(DisplayString(provider.name.c_str()));
    m_explanation->setEnabled(false);
    m_servers->setEnabled(false);
    connect(m_providers, &QListWidget::currentRowChanged, this, &CServSel::OnProviderChosen);
    connect(m_servers, &QListWidget::itemDoubleClicked, this, &CServSel::OnServerDoubleClicked);
}

void CServSel::OnProviderChosen()
{
    const int row = m_providers->currentRow();
    // Emptied before the row is tested, so that the servers of the previous provider do not stay
    // when no row is current.
    m_servers->clear();
    if (row < 0 || row >= static_cast<int>(m_list.size()))
        return;
    for (const std::string& server : m_list[static_cast<size_t>(row)].servers)
        m_servers->addItem(DisplayString(server.c_str()));
    m_explanation->setEnabled(true);
    m_servers->setEnabled(true);
    if (m_servers->count() > 0)
        m_servers->setCurrentRow(0);
}

void CServSel::accept()
{
    const int provider = m_providers->currentRow();
    // Without a chosen provider the result stays empty, yet the dialog still closes with OK.
    if (m_result != nullptr && provider >= 0 && provider < static_cast<int>(m_list.size())) {
        const std::vector<std::string>& servers = m_list[static_cast<size_t>(provider)].servers;
        // When no server is current, the first one is taken.
        const int row = m_servers->currentRow() >= 0 ? m_servers->currentRow() : 0;
        if (row < static_cast<int>(servers.size()))
            *m_result = servers[static_cast<size_t>(row)];
    }
    QDialog::accept();
}

void CServSel::OnServerDoubleClicked(QListWidgetItem* item)
{
    // accept reads the current row, so the clicked item has to be made current first.
    if (item != nullptr)
        m_servers->setCurrentItem(item);
    accept();
}
