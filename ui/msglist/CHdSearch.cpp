/*
 * Loads a HeaderSearchState into its controls once, at the end of the constructor, and writes them
 * back only when a button other than Cancel ends the dialog. Those three buttons call ReadControls
 * first, which also clears the request flags; Find next and Filter then set their own flag, and
 * Find first leaves both clear. The caller reads the outcome from the state it passed in, since
 * the dialog result is the same for all three.
 */
#include "ui/msglist/CHdSearch.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "reader/FindOptions.h"

// The dialog keeps a reference to state, so state has to outlive the dialog.
CHdSearch::CHdSearch(HeaderSearchState& state, QWidget* parent) : QDialog(parent), m_state(state)
{
    setWindowTitle(QStringLiteral("Message header search"));
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("1569"));
    // One place is left for the terminating zero. This limit counts UTF-16 units, not bytes, so
    // ReadControls passes the same limit again with the UTF-8 text: 60 letters é are 60 units but
    // 120 bytes.
    m_text->setMaxLength(kFindTextSize - 1);
    m_up = new QRadioButton(QStringLiteral("Up"), this);
    m_up->setObjectName(QStringLiteral("1572"));
    m_down = new QRadioButton(QStringLiteral("Down"), this);
    m_down->setObjectName(QStringLiteral("1573"));
    m_matchCase = new QCheckBox(QStringLiteral("Match case"), this);
    m_matchCase->setObjectName(QStringLiteral("1570"));
    m_wholeWord = new QCheckBox(QStringLiteral("Match whole word only"), this);
    m_wholeWord->setObjectName(QStringLiteral("1571"));
    m_stop = new QCheckBox(QStringLiteral("Stop at messages with subjects already found"), this);
    m_stop->setObjectName(QStringLiteral("1087"));
    m_subject = new QRadioButton(QStringLiteral("Subject"), this);
    m_subject->setObjectName(QStringLiteral("1578"));
    m_sender = new QRadioButton(QStringLiteral("Sender"), this);
    m_sender->setObjectName(QStringLiteral("1579"));
    m_bodies = new QRadioButton(QStringLiteral("Message bodies"), this);
    m_bodies->setObjectName(QStringLiteral("1583"));
    m_findFirst = new QPushButton(QStringLiteral("Find first"), this);
    m_findNext = new QPushButton(QStringLiteral("Find next"), this);
    m_findNext->setObjectName(QStringLiteral("1575"));
    m_filter = new QPushButton(QStringLiteral("Filter"), this);
    m_filter->setObjectName(QStringLiteral("1660"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Enter runs Find first; with auto-default off, the other buttons don't take that role over
    // when they get the focus.
    m_findFirst->setDefault(true);
    for (QPushButton* b : {m_findNext, m_filter, m_cancel})
        b->setAutoDefault(false);

    // Adding the radio buttons to a group box's layout makes the box their parent, and Qt makes
    // radio buttons exclusive among siblings. With one shared parent, choosing Subject would clear
    // Up or Down.
    auto* direction = new QGroupBox(this);
    auto* directionLayout = new QHBoxLayout(direction);
    directionLayout->addWidget(m_up);
    directionLayout->addWidget(m_down);
    auto* fields = new QGroupBox(this);
    auto* fieldsLayout = new QHBoxLayout(fields);
    fieldsLayout->addWidget(m_subject);
    fieldsLayout->addWidget(m_sender);
    fieldsLayout->addWidget(m_bodies);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {m_findFirst, m_findNext, m_filter, m_cancel})
        buttons->addWidget(b);
    buttons->addStretch();
    auto* left = new QVBoxLayout;
    left->addWidget(m_text);
    left->addWidget(direction);
    left->addWidget(m_matchCase);
    left->addWidget(m_wholeWord);
    left->addWidget(m_stop);
    left->addWidget(fields);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(buttons);

    // Any option gives the keyboard focus back to the text.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{m_up, m_down, m_matchCase, m_wholeWord, m_stop,
                                                                      m_subject, m_sender, m_bodies})
        connect(b, &QAbstractButton::clicked, m_text, [this]() { m_text->setFocus(); });
    connect(m_findFirst, &QPushButton::clicked, this, [this]() {
        ReadControls();
        accept();
    });
    connect(m_findNext, &QPushButton::clicked, this, [this]() {
        ReadControls();
        // Set after ReadControls, which clears the flag.
        m_state.findNext = true;
        accept();
    });
    connect(m_filter, &QPushButton::clicked, this, [this]() {
        ReadControls();
        m_state.filter = true;
        accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // setChecked doesn't emit clicked, so filling the controls doesn't trigger the focus handlers.
    Fill();
}

void CHdSearch::SetOutbox(bool outbox)
{
    // Only the label changes; the stored field is kFindSender either way.
    m_sender->setText(outbox ? QStringLiteral("Recipient") : QStringLiteral("Sender"));
}

void CHdSearch::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_text->setFocus();
}

void CHdSearch::Fill()
{
    m_text->setText(QString::fromUtf8(m_state.findText));
    (m_state.searchUp ? m_up : m_down)->setChecked(true);
    m_matchCase->setChecked(m_state.matchCase);
    m_wholeWord->setChecked(m_state.wholeWord);
    m_stop->setChecked(m_state.stopAtFound);
    // A field value other than sender or bodies falls back to Subject, so the group starts with
    // one button checked.
    QRadioButton* field = m_state.field == kFindSender ? m_sender : m_state.field == kFindBodies ? m_bodies : m_subject;
    field->setChecked(true);
}

void CHdSearch::ReadControls()
{
    // The bytes must stay in a named variable, because the string_view points into its buffer.
    const QByteArray text = m_text->text().toUtf8();
    SetFindText(&m_state, std::string_view(text.constData(), static_cast<size_t>(text.size())), kFindTextSize - 1);
    m_state.searchUp = m_up->isChecked();
    m_state.matchCase = m_matchCase->isChecked();
    m_state.wholeWord = m_wholeWord->isChecked();
    m_state.stopAtFound = m_stop->isChecked();
    m_state.field = m_sender->isChecked() ? kFindSender : m_bodies->isChecked() ? kFindBodies : kFindSubject;
    // At most one request comes back; the button that ends the dialog sets it.
    m_state.findNext = false;
    m_state.filter = false;
}
