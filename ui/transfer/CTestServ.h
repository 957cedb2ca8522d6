#pragma once
// "Testing connection to news server...": a small modeless box with a
// read-only line that shows what its opener gives (the server's name), and
// the connection test that runs while it shows.
#include <QDialog>
#include <functional>
#include <string>

class QLineEdit;
class sib;

class CTestServ : public QDialog
{
    Q_OBJECT
public:
    explicit CTestServ(const QString& text, QWidget* parent = nullptr);
    QLineEdit* TextField() const { return m_text; }

private:
    QLineEdit* m_text = nullptr;
};

struct ServerTestResult
{
    bool connected = false;
    bool stopped = false;  // the wait ended because the program stops
    std::string
        errorText;  // the news client's text when the connect failed ("Unable to connect to %s" when it has none)
};

// Connects the program's news client task (marked busy meanwhile) to server
// on a worker thread and disconnects it again, while CTestServ shows "Server:
// %s" with a wait cursor. The window thread keeps running events in a local
// loop until the worker is done or stopping() answers true; it returns only
// after the worker has ended. Window thread only.
ServerTestResult RunServerConnectionTest(sib* server, QWidget* parent, const std::function<bool()>& stopping);
