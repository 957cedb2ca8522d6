/*
 * Shows the byte counters of one server record and edits the rules for resetting and limiting
 * them. The constructor fills the controls from the record, then a timer keeps calling
 * RefreshCounters for as long as the page exists. The two reset buttons change the record at once,
 * after a question; the other controls reach it through OnKillActive. The counters and the fields
 * written along with them are guarded by GetCounterLock, which is held only for the copying and
 * released before other work is done.
 */
#include "ui/transfer/CServStat.h"

#include <QCheckBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/CoreHooks.h"
#include "core/Dates.h"
#include "core/NumberFormat.h"
#include "core/ProgramFlags.h"
#include "core/cfgclass.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/transfer/CServProp.h"

namespace {

constexpr int kRefreshMs = 500;

QLineEdit* MakeField(const char* name, bool readOnly, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(readOnly);
    return edit;
}

QPushButton* MakeButton(const char* name, QWidget* parent)
{
    auto* button = new QPushButton(QStringLiteral("Reset to zero"), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

bool ConfirmReset(QWidget* parent)
{
    return ShowBox(parent, "Reset count to zero?", "Confirm Reset", MessageBoxIcon::Question,
                   MessageBoxButtons::OkCancel) == MessageBoxResult::Ok;
}

const char* LimitTitle(int policy)
{
    if (policy == kSibResetDaily)
        return "Server download byte limit per day";
    if (policy == kSibResetMonthly)
        return "Server download byte limit per month";
    return "Server download byte limit per day/month";
}

}  // namespace

CServStat::CServStat(sib* server, QWidget* parent) : QWidget(parent), m_server(server)
{
    auto* layout = new QVBoxLayout(this);
    auto* counters = new QFormLayout;
    auto* totalRow = new QHBoxLayout;
    m_total = MakeField("edit1017", true, this);
    m_resetTotal = MakeButton("button1796", this);
    totalRow->addWidget(m_total);
    totalRow->addWidget(m_resetTotal);
    counters->addRow(QStringLiteral("Cumulative bytes:"), totalRow);
    auto* intervalRow = new QHBoxLayout;
    m_interval = MakeField("edit1024", true, this);
    m_resetInterval = MakeButton("button1797", this);
    intervalRow->addWidget(m_interval);
    intervalRow->addWidget(m_resetInterval);
    counters->addRow(QStringLiteral("Bytes in current interval:"), intervalRow);
    layout->addLayout(counters);
    m_resetDate = new QLabel(this);
    m_resetDate->setObjectName(QStringLiteral("text1030"));
    m_resetDate->setTextFormat(Qt::PlainText);
    layout->addWidget(m_resetDate);
    m_headers = new QCheckBox(QStringLiteral("Include header downloads in byte count"), this);
    m_headers->setObjectName(QStringLiteral("check2166"));
    m_headers->setChecked(server->countHeaderBytes != 0);
    layout->addWidget(m_headers);

    const char* policyTexts[4] = {"Don't reset count automatically", "Reset every time Vantle is started",
                                  "Reset every day", "Reset every month"};
    const char* policyNames[4] = {"radio1798", "radio1799", "radio1800", "radio1801"};
    // The index of a button is the policy number stored in the record; CheckedPolicy relies on
    // this, so texts, names and buttons must keep the same order.
    for (int policy = 0; policy < 4; ++policy) {
        m_policy[policy] = new QRadioButton(QString::fromLatin1(policyTexts[policy]), this);
        m_policy[policy]->setObjectName(QString::fromLatin1(policyNames[policy]));
        layout->addWidget(m_policy[policy]);
    }
    const int policy = server->resetPolicy;
    // A stored policy outside 0 to 3, such as 7, would index past the array; it selects
    // kSibResetNever instead.
    m_policy[policy >= 0 && policy < 4 ? policy : kSibResetNever]->setChecked(true);
    auto* when = new QFormLayout;
    m_day = MakeField("edit1039", false, this);
    m_day->setText(QString::number(server->resetDay));
    when->addRow(QStringLiteral("Day of month to do reset (1-31):"), m_day);
    m_hour = MakeField("edit1037", false, this);
    m_hour->setText(QString::number(server->resetHour));
    when->addRow(QStringLiteral("Hour of day to do reset (0-23):"), m_hour);
    layout->addLayout(when);

    m_limitGroup = new QGroupBox(this);
    m_limitGroup->setObjectName(QStringLiteral("group2126"));
    auto* limit = new QFormLayout(m_limitGroup);
    m_limitOn = new QCheckBox(QStringLiteral("Enable server download byte limit"), m_limitGroup);
    m_limitOn->setObjectName(QStringLiteral("check1087"));
    m_limitOn->setChecked(server->byteLimitOn != 0);
    limit->addRow(m_limitOn);
    m_megabytes = MakeField("edit1035", false, m_limitGroup);
    // Standard notation refuses exponents such as 1e6, and the C locale makes the point the
    // decimal mark whatever the user's locale is. Six decimals reach down to a single byte, since
    // 0.000001 megabyte is 1 byte.
    auto* validator = new QDoubleValidator(0, 1e12, 6, m_megabytes);
    validator->setNotation(QDoubleValidator::StandardNotation);
    validator->setLocale(QLocale::c());
    m_megabytes->setValidator(validator);
    char megabytes[64];
    // The record holds bytes and a megabyte here is 1000000 of them, not 1048576: 2500000 is shown
    // as 2.50.
    std::snprintf(megabytes, sizeof megabytes, "%.2lf", server->byteLimit / 1000000.0);
    m_megabytes->setText(QString::fromLatin1(megabytes));
    limit->addRow(QStringLiteral("Max. download megabytes:"), m_megabytes);
    layout->addWidget(m_limitGroup);
    layout->addStretch();

    // Connected after the controls are filled, so the constructor calls UpdateStates itself
    // further down. A change of policy toggles two buttons and runs it twice; that does no harm,
    // as it works out every state afresh from the controls.
    for (QRadioButton* button : m_policy)
        connect(button, &QRadioButton::toggled, this, [this] { UpdateStates(); });
    connect(m_limitOn, &QCheckBox::toggled, this, [this] { UpdateStates(); });
    connect(m_resetTotal, &QPushButton::clicked, this, &CServStat::OnResetTotal);
    connect(m_resetInterval, &QPushButton::clicked, this, &CServStat::OnResetInterval);
    ShowResetDate();
    RefreshCounters();
    UpdateStates();
    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &CServStat::RefreshCounters);
    m_timer->start();
}

QString CServStat::Caption() const { return QStringLiteral("Statistics for %1").arg(DisplayString(m_server->address)); }

void CServStat::RefreshCounters()
{
    double total = 0;
    double interval = 0;
    {
        // Both counters are copied under one lock, so they belong to the same moment; formatting
        // and drawing wait until it is released.
        std::lock_guard<std::mutex> lock(GetCounterLock());
        total = m_server->totalBytes;
        interval = m_server->intervalBytes;
    }
    char text[64];
    FormatSize(static_cast<int64_t>(total), text, true);
    // Setting the text drops the user's selection in the field, so an unchanged value is left
    // alone; otherwise copying a number would be cut short twice a second.
    if (m_total->text() != QLatin1String(text))
        m_total->setText(QString::fromLatin1(text));
    FormatSize(static_cast<int64_t>(interval), text, true);
    if (m_interval->text() != QLatin1String(text))
        m_interval->setText(QString::fromLatin1(text));
}

void CServStat::ShowResetDate()
{
    char text[200];
    FormatDate(text, "Count was reset %Z", m_server->lastByteReset);
    m_resetDate->setText(QString::fromLatin1(text));
}

int CServStat::CheckedPolicy() const
{
    for (int policy = 0; policy < 4; ++policy)
        if (m_policy[policy]->isChecked())
            return policy;
    return kSibResetNever;
}

// The hour matters for daily and monthly resets, the day only for monthly ones, and the limit
// needs one of these two policies. Disabling the limit box does not clear its tick, so
// OnKillActive has to test the policy again.
void CServStat::UpdateStates()
{
    const int policy = CheckedPolicy();
    const bool periodic = policy == kSibResetDaily || policy == kSibResetMonthly;
    m_limitGroup->setTitle(QString::fromLatin1(LimitTitle(policy)));
    m_hour->setEnabled(periodic);
    m_day->setEnabled(policy == kSibResetMonthly);
    m_limitOn->setEnabled(periodic);
    m_megabytes->setEnabled(periodic && m_limitOn->isChecked());
}

void CServStat::OnResetTotal()
{
    if (!ConfirmReset(this))
        return;
    {
        // The inner block ends the lock before RefreshCounters, which takes the same mutex; a
        // std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(GetCounterLock());
        m_server->totalBytes = 0;
    }
    cfg.MarkChanged();
    RefreshCounters();
}

void CServStat::OnResetInterval()
{
    if (!ConfirmReset(this))
        return;
    {
        std::lock_guard<std::mutex> lock(GetCounterLock());
        // The count, its start date and the limit flag change together under the lock: an interval
        // that starts again at zero has not reached its limit. The dispatcher is woken only after
        // the flag is down and the lock is free.
        m_server->intervalBytes = 0;
        m_server->lastByteReset = GetLocalNow();
        m_server->byteLimitReached = 0;
    }
    cfg.MarkChanged();
    WakeDispatcher();
    ShowResetDate();
    RefreshCounters();
}

// Corrects odd input instead of refusing it and always returns true, so this page never holds the
// sheet back.
bool CServStat::OnKillActive()
{
    const int policy = CheckedPolicy();
    // An empty day reads as 0 and becomes 1; 45 becomes 31.
    int day = ReadDecimalField(m_day->text());
    day = day < 1 ? 1 : (day > 31 ? 31 : day);
    int hour = ReadDecimalField(m_hour->text());
    // Only the top needs a check, since the reader takes digits without a sign: an empty field
    // gives hour 0, and 30 becomes 23.
    hour = hour > 23 ? 23 : hour;
    const double limit = std::strtod(m_megabytes->text().toLatin1().constData(), nullptr) * 1000000.0;
    // A ticked box is not enough: an empty or zero amount, or a policy that is neither daily nor
    // monthly, stores the limit as off. The amount itself is stored either way.
    const bool limitOn =
        m_limitOn->isChecked() && limit > 0 && (policy == kSibResetDaily || policy == kSibResetMonthly);
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(GetCounterLock());
        m_server->resetPolicy = policy;
        m_server->countHeaderBytes = m_headers->isChecked() ? 1 : 0;
        m_server->resetDay = day;
        m_server->resetHour = hour;
        m_server->byteLimit = limit;
        m_server->byteLimitOn = limitOn ? 1 : 0;
        // The new limit is held against what the interval has already counted. With 2600000 bytes
        // counted, a limit of 2.5 megabytes (2500000) is reached at once; with 3 megabytes the
        // flag is cleared and the dispatcher is woken, after the lock is released.
        if (limitOn && limit <= m_server->intervalBytes) {
            m_server->byteLimitReached = 1;
        } else {
            m_server->byteLimitReached = 0;
            wake = true;
        }
    }
    cfg.MarkChanged();
    if (wake)
        WakeDispatcher();
    // The page lives on after a tab change, so it shows the corrected numbers that were stored.
    m_day->setText(QString::number(day));
    m_hour->setText(QString::number(hour));
    return true;
}
