#pragma once
// "Speller language dictionary not installed": the chosen language's
// dictionary is missing. It names the Debian package and, when the web page
// setting holds one, opens that page through the desktop opener.
#include <QDialog>

struct SpellingLanguage;
class QLabel;
class QPushButton;

class CSplDicDl : public QDialog
{
    Q_OBJECT
public:
    explicit CSplDicDl(const SpellingLanguage* language, QWidget* parent = nullptr);

    QLabel* Text() const { return m_text; }
    QPushButton* ConnectButton() const { return m_connect; }

private:
    void OnConnect();

    QLabel* m_text;
    QPushButton* m_connect;
};
