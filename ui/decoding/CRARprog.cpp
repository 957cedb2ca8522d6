/*
 * Shows the progress of a decompression that may run on another thread. The setters only write
 * m_values under m_lock and touch no widget. Every 100 ms the timer runs Tick on the window
 * thread, which copies m_values, compares the copy with m_shown and updates what differs. When
 * progress is unknown, Tick moves the bar back and forth by itself.
 */
#include "ui/decoding/CRARprog.h"

#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/base/MessageBox.h"

namespace {

constexpr int kTickMs = 100;
// Unknown progress moves the bar one step every this many ticks.
constexpr int kTicksPerStep = 40;
constexpr size_t kNameLength = 399;
constexpr size_t kStatusLength = 199;

// Accepts both separators: "a/b\c.avi" gives "c.avi". A null path, or one ending in a separator,
// gives an empty name.
std::string NameOfPath(const char* path)
{
    if (path == nullptr)
        return {};
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return std::string(name).substr(0, kNameLength);
}

QLabel* NameLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Stops Qt from reading a file name with tags in it as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(320);
    return label;
}

}  // namespace

CRARprog::CRARprog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("RAR Decompression"));
    auto* layout = new QVBoxLayout(this);
    m_status = NameLabel(this);
    m_output = NameLabel(this);
    m_input = NameLabel(this);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    layout->addWidget(m_status);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Output file:"), m_output);
    form->addRow(QStringLiteral("Input file:"), m_input);
    layout->addLayout(form);
    layout->addWidget(m_bar);

    m_values.status = "Decompressing RAR files...";
    // Matches m_values, so the first tick sees no change in the status.
    m_shown.status = m_values.status;
    m_status->setText(QString::fromLatin1(m_values.status.c_str()));
    m_timer = new QTimer(this);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, &CRARprog::Tick);
    m_timer->start();
}

void CRARprog::SetRange(int n)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_values.range = n;
}

void CRARprog::SetProgress(int value)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_values.progress = value;
    // Counting lets Tick notice a new negative value even when progress was already negative.
    if (value < 0)
        ++m_values.restarts;
}

void CRARprog::SetOutputFile(const char* path)
{
    // The name is worked out before the lock is taken, so Tick waits only for the move.
    std::string name = NameOfPath(path);
    std::lock_guard<std::mutex> hold(m_lock);
    m_values.output = std::move(name);
}

void CRARprog::SetInputFile(const char* path)
{
    std::string name = NameOfPath(path);
    std::lock_guard<std::mutex> hold(m_lock);
    m_values.input = std::move(name);
}

void CRARprog::SetStatusText(const char* text)
{
    std::string status = text ? std::string(text).substr(0, kStatusLength) : std::string();
    std::lock_guard<std::mutex> hold(m_lock);
    m_values.status = std::move(status);
}

void CRARprog::Tick()
{
    Values now;
    {
        // The lock covers just the copy; the widgets are updated after it is released, so a
        // worker's setter never waits for them.
        std::lock_guard<std::mutex> hold(m_lock);
        now = m_values;
    }
    if (now.status != m_shown.status)
        m_status->setText(DisplayString(now.status.c_str()));
    if (now.output != m_shown.output)
        m_output->setText(DisplayString(now.output.c_str()));
    if (now.input != m_shown.input)
        m_input->setText(DisplayString(now.input.c_str()));
    // At least 1, because a QProgressBar with the range 0 to 0 turns into a busy indicator.
    const int range = now.range < 1 ? 1 : now.range;
    if (m_bar->maximum() != range)
        m_bar->setRange(0, range);
    // A new unknown phase starts again at 1, moving up, whatever the bar showed before.
    if (now.restarts != m_shown.restarts) {
        m_ticks = 0;
        m_step = 1;
        m_direction = 1;
        m_bar->setValue(m_step);
    }
    if (now.progress >= 0) {
        m_bar->setValue(now.progress > range ? range : now.progress);
    } else if (++m_ticks >= kTicksPerStep) {
        m_ticks = 0;
        // Turns round at either end: with a range of 3 the bar goes 1, 2, 3, 2, 1, one step every
        // 4 seconds.
        if (m_step + m_direction > range || m_step + m_direction < 1)
            m_direction = -m_direction;
        m_step += m_direction;
        m_bar->setValue(m_step);
    }
    m_shown = std::move(now);
}
