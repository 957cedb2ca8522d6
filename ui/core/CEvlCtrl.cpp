/*
 * Shows the event categories as boxes and turns them back into a bit mask. The boxes are filled
 * once, from the configuration; ticking them has no effect until Leave() collects them and hands
 * the mask to the log and the configuration.
 */
#include "ui/core/CEvlCtrl.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QVBoxLayout>

#include "core/EventLog.h"
#include "core/cfgclass.h"

const CEvlCtrl::Box CEvlCtrl::kBoxes[CEvlCtrl::kBoxCount] = {
    {2380, "Input from server", kEventServerInput},
    {1672, "Connections with news server", kEventSession},
    {1087, "Communication with server", kEventNntp},
    {1100, "Incoming messages", kEventMessage},
    {1101, "Newsgroup events", kEventNewsgroup},
    {1102, "Multi-part message construction", kEventParts},
    {1103, "Duplicate file control", kEventDuplicate},
    {1145, "Dialup connections", kEventDialUp},
    {1427, "Sounds", kEventSound},
    {1792, "Email", kEventEmail},
    {2337, "NZB file download requests", kEventNzbRequest},
};

CEvlCtrl::CEvlCtrl(evlclass* log, QWidget* parent) : QWidget(parent), m_log(log)
{
    setWindowTitle(QStringLiteral("Control"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Select which events are written to the event log"), this);
    auto* boxes = new QVBoxLayout(group);
    // Goes through int, the type of the setting, to an unsigned value for the bit tests.
    const uint32_t configured = static_cast<uint32_t>(static_cast<int>(cfg.eventCategories));
    for (int i = 0; i < kBoxCount; ++i) {
        m_boxes[i] = new QCheckBox(QString::fromLatin1(kBoxes[i].text), group);
        m_boxes[i]->setObjectName(QString::number(kBoxes[i].id));
        m_boxes[i]->setChecked((configured & kBoxes[i].bit) != 0);
        boxes->addWidget(m_boxes[i]);
    }
    layout->addWidget(group);
    layout->addStretch(1);
}

QCheckBox* CEvlCtrl::BoxOf(uint32_t bit) const
{
    for (int i = 0; i < kBoxCount; ++i)
        if (kBoxes[i].bit == bit)
            return m_boxes[i];
    return nullptr;
}

// If a box stood for 0x4 and were clear, a mask of 0x16 would become 0x12; 0x12 has no box there
// and is kept.
uint32_t CEvlCtrl::MaskFromBoxes(uint32_t mask, const bool* checked)
{
    for (int i = 0; i < kBoxCount; ++i)
        mask = checked[i] ? (mask | kBoxes[i].bit) : (mask & ~kBoxes[i].bit);
    return mask;
}

void CEvlCtrl::Leave()
{
    bool checked[kBoxCount];
    for (int i = 0; i < kBoxCount; ++i)
        checked[i] = m_boxes[i]->isChecked();
    // With a log, the bits without a box come from its mask and not from the configuration, which
    // may differ.
    const uint32_t current =
        m_log != nullptr ? m_log->GetMask() : static_cast<uint32_t>(static_cast<int>(cfg.eventCategories));
    const uint32_t mask = MaskFromBoxes(current, checked);
    if (m_log != nullptr)
        m_log->SetMask(mask);
    cfg.eventCategories = static_cast<int>(mask);
    cfg.MarkChanged();
    m_changed = true;
}
