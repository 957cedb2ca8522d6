#pragma once
// "News Server selection": a list of providers read from "servers.dat" in the
// program folder and, for the provider chosen, its news server addresses.
// Each line of the file: the provider's name, "$", then its server entries
// separated by "|"; an entry may end in a comment in parentheses. The program
// ships no such file: the list is then empty.
#include <QDialog>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;

struct ServerProvider
{
    std::string name;                  // at most 99 characters
    std::vector<std::string> servers;  // each without its comment and trailing blanks
};

// The providers of a "servers.dat" in file order; empty when it cannot be read.
std::vector<ServerProvider> ReadServerProviders(const std::string& path);

class CServSel : public QDialog
{
    Q_OBJECT
public:
    // result is emptied now; after OK (or a double click on a server) it
    // holds the chosen address.
    explicit CServSel(std::string* result, QWidget* parent = nullptr);

    QListWidget* ProviderList() const { return m_providers; }
    QListWidget* ServerList() const { return m_servers; }
    QLabel* Explanation() const { return m_explanation; }

    void accept() override;

private:
    void OnProviderChosen();
    void OnServerDoubleClicked(QListWidgetItem* item);

    std::string* m_result;
    std::vector<ServerProvider> m_list;
    QListWidget* m_providers = nullptr;
    QListWidget* m_servers = nullptr;
    QLabel* m_explanation = nullptr;
};
