/*
 * Edits the spelling settings held in cfg. The constructor reads them into check boxes, radio
 * buttons and a language list, and accept writes them back and saves. One table, kBoxes, drives
 * the check boxes in both directions through m_boxes, so a new box needs only a new row.
 * OnLanguageChosen keeps a language without an installed dictionary from staying selected.
 */
#include "ui/compose/CSpellOps.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "compose/Spelling.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CSplDicDl.h"

namespace {

constexpr int kHelpTopic = 187;

// The tag picks the setting that holds the bit: 274 stands for cfg.spellingOptions, any other
// value for cfg.spellingOption. The same bit may therefore occur under both tags.
struct BoxText
{
    int id;
    uint32_t bit;
    int tag;
    const char* text;
};

// The boxes in the order they are shown.
constexpr BoxText kBoxes[] = {
    {1087, 0x1, 278, "Mark misspellings in red as they are typed"},
    {2095, 0x2, 278, "A&uto correct common spelling errors"},
    {2071, kSpellIgnoreCapitalized, 274, "Ignore capitalized words"},
    {2091, kSpellIgnoreMixedCase, 274, "Ignore words with mixed case"},
    {2076, kSpellIgnoreDigits, 274, "Ignore words with numbers"},
    {2079, kSpellIgnoreAllCaps, 274, "Ignore all-caps words"},
    {2072, kSpellReportDoubled, 274, "Report doubled words"},
    {2090, kSpellSplitWords, 274, "Suggest split words"},
    {2089, kSpellPhonetic, 274, "Phonetic suggestions"},
    {2092, kSpellTypographical, 274, "Typographical suggestions"},
    {2093, kSpellIgnoreDomains, 274, "Ignore domain names"},
};

}  // namespace

CSpellOps::CSpellOps(QWidget* parent)
    : QDialog(parent), m_fast(new QRadioButton(QStringLiteral("&Fast but less accurate"))),
      m_moderate(new QRadioButton(QStringLiteral("&Moderately fast and accurate"))),
      m_slow(new QRadioButton(QStringLiteral("Slo&w but accurate"))), m_language(new QComboBox)
{
    setWindowTitle(QStringLiteral("Vantle Spell Checker Options"));
    auto* layout = new QVBoxLayout(this);
    const uint32_t options = static_cast<uint32_t>(cfg.spellingOptions.Get());
    const uint32_t option = static_cast<uint32_t>(cfg.spellingOption.Get());
    for (const auto& text : kBoxes) {
        auto* box = new QCheckBox(QString::fromLatin1(text.text));
        box->setObjectName(QString::number(text.id));
        box->setChecked(((text.tag == 274 ? options : option) & text.bit) != 0);
        layout->addWidget(box);
        m_boxes.push_back({text.id, text.bit, text.tag, box});
    }

    auto* speed = new QGroupBox(QStringLiteral("Misspelled word suggestions"));
    auto* speedLayout = new QVBoxLayout(speed);
    const std::pair<QRadioButton*, int> radios[] = {{m_fast, 1}, {m_moderate, 2}, {m_slow, 3}};
    // The ids run on in table order: 2096 fast, 2097 moderate, 2098 slow.
    int id = 2096;
    for (const auto& [radio, mode] : radios) {
        radio->setObjectName(QString::number(id++));
        // A stored speed other than 1, 2 or 3 ticks no button, and accept then stores 2.
        radio->setChecked(cfg.spellingSpeed.Get() == mode);
        speedLayout->addWidget(radio);
    }
    layout->addWidget(speed);

    m_language->setObjectName(QStringLiteral("2102"));
    int selected = -1;
    for (int row = 0; row < kSpellingLanguageCount; ++row) {
        m_language->addItem(QString::fromLatin1(kSpellingLanguages[row].name), kSpellingLanguages[row].id);
        // The first matching row wins. The id is stored as item data, so accept does not depend on
        // row order.
        if (selected < 0 && kSpellingLanguages[row].id == cfg.spellingLanguage.Get())
            selected = row;
    }
    // An unknown language id is replaced in cfg at once, not at OK, so the correction remains
    // after Cancel.
    if (selected < 0) {
        selected = 0;
        cfg.spellingLanguage = kAmericanEnglishId;
        cfg.MarkChanged();
    }
    m_language->setCurrentIndex(selected);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Main Dictionar&y language:"), m_language);
    layout->addLayout(form);
    // The activated signal comes from user choices only, so the setCurrentIndex calls here and in
    // OnLanguageChosen do not trigger the dictionary test.
    connect(m_language, &QComboBox::activated, this, &CSpellOps::OnLanguageChosen);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto* help = buttons->addButton(QStringLiteral("&Help"), QDialogButtonBox::HelpRole);
    help->setObjectName(QStringLiteral("2121"));
    connect(help, &QPushButton::clicked, this, [] { OpenHelpTopic(kHelpTopic); });
    connect(buttons, &QDialogButtonBox::accepted, this, &CSpellOps::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Returns null for an id that is not in kBoxes.
QCheckBox* CSpellOps::Box(int id) const
{
    for (const auto& box : m_boxes)
        if (box.id == id)
            return box.box;
    return nullptr;
}

// When the dictionary is not there, shows the notice and goes back to the first row, not to the
// language chosen before.
void CSpellOps::OnLanguageChosen(int index)
{
    const SpellingLanguage* language = FindSpellingLanguage(m_language->itemData(index).toInt());
    if (language != nullptr && SpellingDictionaryExists(*language))
        return;
    CSplDicDl notice(language, this);
    RunModalDialog(&notice, QDialog::Rejected);
    m_language->setCurrentIndex(0);
}

void CSpellOps::accept()
{
    uint32_t options = static_cast<uint32_t>(cfg.spellingOptions.Get());
    uint32_t option = static_cast<uint32_t>(cfg.spellingOption.Get());
    for (const auto& box : m_boxes) {
        uint32_t& bits = box.tag == 274 ? options : option;
        // Only bits that have a box change; the others keep their stored value. With 0x5 stored
        // under tag 278, unticking 0x1 and ticking 0x2 gives 0x6: bit 0x4 has no box and survives.
        bits = box.box->isChecked() ? (bits | box.bit) : (bits & ~box.bit);
    }
    cfg.spellingOptions = static_cast<int32_t>(options);
    cfg.spellingOption = static_cast<int32_t>(option);
    cfg.spellingSpeed = m_fast->isChecked() ? 1 : m_slow->isChecked() ? 3 : 2;
    cfg.spellingLanguage = m_language->currentData().toInt();
    cfg.MarkChanged();
    cfg.SaveConfig();
    QDialog::accept();
}
