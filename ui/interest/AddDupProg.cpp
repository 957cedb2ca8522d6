/*
 * Shows the state of a running walk by polling it, so the walk needs no knowledge of the window.
 * The constructor starts the timer and Tick copies the count and path into the labels. Stopping is
 * only a request to the walk; the window stays up until its owner deletes it.
 */
#include "ui/interest/AddDupProg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "core/NumberFormat.h"
#include "interest/AddDupWalk.h"
#include "ui/base/MessageBox.h"

namespace {
constexpr int kCountSize = 16;  // at most 15 characters
}

AddDupProg::AddDupProg(std::shared_ptr<AddDupWalk> walk, QWidget* parent) : QDialog(parent), m_walk(std::move(walk))
{
    setWindowTitle(QStringLiteral("Adding files to duplicate databases..."));
    setModal(false);
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("File being indexed"), this), 0, 0, 1, 2);
    m_path = new QLabel(this);
    m_path->setTextFormat(Qt::PlainText);
    m_path->setMinimumWidth(m_path->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 60);
    layout->addWidget(m_path, 1, 0, 1, 2);
    layout->addWidget(new QLabel(QStringLiteral("Number of files indexed:"), this), 2, 0);
    m_count = new QLabel(this);
    m_count->setTextFormat(Qt::PlainText);
    layout->addWidget(m_count, 2, 1);
    m_stop = new QPushButton(QStringLiteral("Stop indexing"), this);
    m_stop->setObjectName(QStringLiteral("2255"));
    layout->addWidget(m_stop, 3, 0, 1, 2, Qt::AlignHCenter);
    connect(m_stop, &QPushButton::clicked, this, &AddDupProg::OnStop);
    m_timer = new QTimer(this);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, &AddDupProg::Tick);
    m_timer->start();
    // Fills the labels now instead of one interval later.
    Tick();
}

void AddDupProg::Tick()
{
    const int64_t count = m_walk->GetCount();
    // m_shownCount starts at -1, so a count of 0 is still drawn once. Later the path is refreshed
    // only together with a new count.
    if (count == m_shownCount)
        return;
    m_shownCount = count;
    m_path->setText(DisplayString(m_walk->GetCurrentPath().c_str()));
    char text[kCountSize];
    FormatInt64Commas(count, text, 1, sizeof text);
    m_count->setText(QString::fromLatin1(text));
}

void AddDupProg::OnStop()
{
    m_walk->Stop();
    m_stop->setEnabled(false);
}

// QDialog::reject is not called, so the window stays visible while the walk winds down.
void AddDupProg::reject() { OnStop(); }
