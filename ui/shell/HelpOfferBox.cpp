/*
 * Shows a problem text with an offer of help and closes itself if nobody reacts. ShowHelpOffer
 * builds the box from the block and leaves it open without waiting. From then on the box's own
 * timer and buttons drive it: OnTick counts towards closing, OnContinue stores the check box and
 * closes, and OnTellMeMore opens the topic.
 */
#include "ui/shell/HelpOfferBox.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

#include "core/WindowServices.h"
#include "core/cfgclass.h"

namespace {
// Read when a box is built, so a change does not reach boxes already open.
std::atomic<int> g_tickMs{1000};
constexpr int kTicksBeforeClose = 21;
}  // namespace

void HelpBox::SetTickMsForTest(int ms) { g_tickMs = ms > 0 ? ms : 1000; }

// The text is copied into the label, so the caller may free it once the constructor returns. Null
// shows as an empty text.
HelpBox::HelpBox(const char* text, int topic, bool disabled, QWidget* parent) : QDialog(parent), m_topic(topic)
{
    setWindowTitle("There is a problem.  Would you like more information and suggestions?");
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox("Description of the problem", this);
    auto* groupLayout = new QVBoxLayout(group);
    auto* problem = new QLabel(QString::fromUtf8(text ? text : ""), group);
    // Texts come from servers and workers: never markup, never live links.
    problem->setTextFormat(Qt::PlainText);
    problem->setWordWrap(true);
    problem->setObjectName("problem");
    groupLayout->addWidget(problem);
    layout->addWidget(group);
    m_check = new QCheckBox("Disable automatic help for future problems", this);
    m_check->setChecked(disabled);
    layout->addWidget(m_check);
    auto* row = new QHBoxLayout;
    auto* continueButton = new QPushButton("Continue", this);
    continueButton->setDefault(true);
    auto* more = new QPushButton("Tell me more", this);
    row->addStretch();
    row->addWidget(continueButton);
    row->addWidget(more);
    layout->addLayout(row);
    connect(continueButton, &QPushButton::clicked, this, &HelpBox::OnContinue);
    connect(more, &QPushButton::clicked, this, &HelpBox::OnTellMeMore);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &HelpBox::OnTick);
    m_timer->start(g_tickMs.load());
}

void HelpBox::OnTick()
{
    // Ticks 1 to 20 only count; the 21st closes the box, 21 s after opening at 1,000 ms a tick.
    if (++m_ticks >= kTicksBeforeClose) {
        // Closing by itself does not store the check box.
        m_timer->stop();
        done(QDialog::Accepted);
    }
}

void HelpBox::OnContinue()
{
    m_timer->stop();
    int wanted = m_check->isChecked() ? 1 : 0;
    // Both sides are reduced to 0 or 1, so a stored 2 with the box checked counts as unchanged and
    // the configuration is not written.
    if (wanted != (cfg.autoHelpOption != 0 ? 1 : 0)) {
        cfg.autoHelpOption = wanted;
        cfg.MarkChanged();
        cfg.SaveConfig();
    }
    done(QDialog::Accepted);
}

// The box stays open and its timer keeps running, so it can still close while the topic is being
// read.
void HelpBox::OnTellMeMore() { OpenHelpTopic(m_topic); }

void ShowHelpOffer(HelpOfferBlock* block, QWidget* parent)
{
    if (!block)
        return;
    auto* box = new HelpBox(block->text, block->topic, cfg.autoHelpOption != 0, parent);
    // The block is freed only after the constructor has taken both the topic and the text from it.
    FreeHelpOfferBlock(block);
    ClearLastOfferedTopic();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}
