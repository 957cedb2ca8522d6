/*
 * Shows the progress of a join that may run on another thread. The setters only store a number and
 * raise m_changed under m_lock; a 100 ms timer runs ShowValues on the window's thread, which
 * copies the numbers and updates the widgets.
 */
#include "ui/decoding/CCatProg.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "core/NumberFormat.h"

namespace {
constexpr int kTickMs = 100;
}  // namespace

CCatProg::CCatProg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Concatenating files..."));
    auto* layout = new QVBoxLayout(this);
    m_text = new QLabel(QStringLiteral("Concatenating files..."), this);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    layout->addWidget(m_text);
    layout->addWidget(m_bar);
    setMinimumWidth(360);
    m_timer = new QTimer(this);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, &CCatProg::ShowValues);
    m_timer->start();
}

void CCatProg::SetFileCount(int n)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_count = n < 0 ? 0 : n;
    m_changed = true;
}

void CCatProg::SetPosition(int i)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_position = i;
    m_changed = true;
}

void CCatProg::ShowValues()
{
    int count = 0, position = 0;
    {
        // The lock covers only the copy, so a thread calling a setter does not wait while the
        // widgets are updated.
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_changed)
            return;
        m_changed = false;
        count = m_count;
        position = m_position;
    }
    // Until a count is given it is -1 and the bar keeps its 0 to 100 range. A count of 0 makes the
    // range 0 to 0, which Qt shows as a busy bar.
    if (count >= 0 && count != m_shownCount) {
        m_shownCount = count;
        m_bar->setRange(0, count);
        char number[32];
        FormatNumberCommas(static_cast<uint32_t>(count), number, 1, sizeof number);
        char text[96];
        std::snprintf(text, sizeof text, "Concatenating %s files...", number);
        m_text->setText(QString::fromLatin1(text));
    }
    // QProgressBar ignores a value outside its range, hence the clamp: with 5 files, position 7
    // shows as 5.
    m_bar->setValue(position < m_bar->minimum() ? m_bar->minimum()
                                                : (position > m_bar->maximum() ? m_bar->maximum() : position));
}
