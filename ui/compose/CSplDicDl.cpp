/*
 * Builds the notice from the language's name plus MissingDictionaryText, with Cancel and a web
 * page button. The page setting is read once to enable the button and again at the click, so the
 * click uses the value of that moment.
 */
#include "ui/compose/CSplDicDl.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "compose/Spelling.h"
#include "core/Opener.h"
#include "ui/base/MessageBox.h"

CSplDicDl::CSplDicDl(const SpellingLanguage* language, QWidget* parent)
    : QDialog(parent), m_text(new QLabel), m_connect(new QPushButton(QStringLiteral("Connect to web page")))
{
    setWindowTitle(QStringLiteral("Speller language dictionary not installed"));
    // A null language is accepted: the sentence then reads "The dictionary for chosen language is
    // not installed."
    const QString name = language != nullptr ? DisplayString(language->name) : QStringLiteral("chosen language");
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setText(QStringLiteral("The dictionary for %1 is not installed. ").arg(name) +
                    DisplayString(MissingDictionaryText(language).c_str()));
    m_connect->setEnabled(!SpellingWebPage().empty());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    // An ActionRole button triggers neither accepted nor rejected of the box, so its click needs
    // its own connection.
    buttons->addButton(m_connect, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_connect, &QPushButton::clicked, this, &CSplDicDl::OnConnect);
    layout->addWidget(buttons);
}

void CSplDicDl::OnConnect()
{
    const std::string page = SpellingWebPage();
    if (!page.empty())
        OpenUrl(page.c_str(), this);
    accept();
}
