/*
 * Asks how many headers to fetch for a newsgroup and turns the clicked button into the dialog's
 * result code. The suggested count comes from the configuration or from the stored SampleCount
 * value, depending on the group's autoFetchHeaders. The two fetch handlers set m_mostRecent and
 * the group's limit before they call done, so both are in place when the caller gets the result.
 */
#include "ui/msglist/CEmptyLst.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/Registry.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"

namespace {
constexpr int kNoSampleCount = 20000;
constexpr int kLowSampleCount = 10;
}  // namespace

CEmptyLst::CEmptyLst(igclass* group, const QString& title, int /*headerCount*/, QWidget* parent)
    : QDialog(parent), m_group(group)
{
    setWindowTitle(title.left(119));
    m_count = new QLineEdit(this);
    m_count->setObjectName(QStringLiteral("1017"));
    m_oldest = new QRadioButton(QStringLiteral("Get oldest message headers"), this);
    m_oldest->setObjectName(QStringLiteral("1921"));
    m_recent = new QRadioButton(QStringLiteral("Get most recent message headers"), this);
    m_recent->setObjectName(QStringLiteral("1922"));
    m_some = new QPushButton(QStringLiteral("Get some message headers"), this);
    m_some->setObjectName(QStringLiteral("1547"));
    m_all = new QPushButton(QStringLiteral("Get all message headers"), this);
    m_all->setObjectName(QStringLiteral("1549"));
    m_unsubscribe = new QPushButton(QStringLiteral("Unsubscribe from newsgroup"), this);
    m_unsubscribe->setObjectName(QStringLiteral("1548"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Buttons in a dialog are auto-default, so one of these would take over the Enter key on
    // getting the focus. Switching that off leaves Enter with m_all.
    for (QPushButton* b : {m_some, m_unsubscribe, m_cancel})
        b->setAutoDefault(false);
    m_all->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(m_some);
    countRow->addWidget(m_count);
    layout->addLayout(countRow);
    layout->addWidget(m_oldest);
    layout->addWidget(m_recent);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_all);
    buttons->addWidget(m_unsubscribe);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    // A null group is accepted and counts as not automatic, so the configured maximum is shown.
    const bool automatic = group != nullptr && group->autoFetchHeaders != 0;
    int shown = 0;
    if (!automatic) {
        shown = cfg.newGroupMaxHeaders;
    } else {
        uint32_t stored = 0;
        // A return of 0 gives the 20000 fallback. Otherwise the stored number is read as signed:
        // 500 shows as 500, while 0 and 4294967295 (which becomes -1) both show as 10.
        if (GetRegDword("SampleCount", &stored) == 0)
            shown = kNoSampleCount;
        else
            shown = static_cast<int32_t>(stored) <= 0 ? kLowSampleCount : static_cast<int>(stored);
    }
    m_count->setText(QString::number(shown));
    ConnectHeaderEndChoice(m_oldest, m_recent, automatic);
    // The count typed here is stored as SampleCount, which the constructor reads back for a group
    // with autoFetchHeaders set. A count of 0 ends the dialog with the same result as Cancel.
    connect(m_some, &QPushButton::clicked, this, [this]() {
        m_mostRecent = m_recent->isChecked();
        SetLimitHeaders(m_oldest->isChecked() ? 1 : 0);
        const int n = ReadCountText(m_count->text());
        WriteRegDword("SampleCount", static_cast<uint32_t>(n));
        done(n);
    });
    connect(m_all, &QPushButton::clicked, this, [this]() {
        m_mostRecent = false;
        SetLimitHeaders(0);
        done(kAllHeaders);
    });
    // Neither this button nor Cancel touches m_mostRecent or the group's limit. Escape also gives
    // 0, the result of a rejected QDialog.
    connect(m_unsubscribe, &QPushButton::clicked, this, [this]() { done(kEmptyListUnsubscribe); });
    connect(m_cancel, &QPushButton::clicked, this, [this]() { done(0); });
}

void CEmptyLst::SetLimitHeaders(int on)
{
    if (m_group == nullptr)
        return;
    m_group->SetLimitHeaders(on);
}
