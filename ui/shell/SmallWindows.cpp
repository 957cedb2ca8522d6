/*
 * Holds four small dialogs and a tool tip helper that work independently of each other. The about,
 * support and folder windows fill themselves in their constructors and then just wait to be
 * closed. The start meter is driven by the code that owns it, which reports progress with SetText
 * and SetPos and has to ask IsCancelled, since cancelling sets a flag and stops nothing by itself.
 * The tool tip helper watches its owner widget through an event filter and looks up the text for
 * the mouse position in a list of rectangles.
 */
#include "ui/shell/SmallWindows.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <cstdio>

#include "VantleVersion.h"
#include "core/Paths.h"
#include "core/WindowServices.h"
#include "ui/base/MessageBox.h"

CAbout::CAbout(const QString& title, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    m_pages = new QTabWidget(this);
    auto* about = new QLabel(QStringLiteral("Vantle %1\n\nA Usenet newsreader and binary downloader.")
                                 .arg(QString::fromLatin1(VANTLE_VERSION_TEXT)),
                             m_pages);
    about->setTextFormat(Qt::PlainText);
    about->setAlignment(Qt::AlignCenter);
    m_pages->addTab(about, QStringLiteral("Vantle"));
    layout->addWidget(m_pages);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Help, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Asking for help does not end the dialog.
    connect(buttons, &QDialogButtonBox::helpRequested, this, &CAbout::OnHelp);
    layout->addWidget(buttons);
}

void CAbout::OnHelp() { OpenHelpTopic(4); }

CDlgSuprt::CDlgSuprt(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Support for Vantle"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("Answers to most questions are in the help pages (Help menu).\n\n"
                                           "When something goes wrong, the event log (Event-log menu) "
                                           "tells what Vantle was doing and why it failed."),
                            this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

namespace {
// Adds a titled group with a read-only line to the layout and returns the line for the caller to
// fill. Qt's parent chain owns the widgets, so the caller must not delete it.
QLineEdit* FolderBox(QVBoxLayout* layout, const QString& title, QWidget* parent)
{
    auto* group = new QGroupBox(title, parent);
    auto* inner = new QVBoxLayout(group);
    auto* edit = new QLineEdit(group);
    edit->setReadOnly(true);
    edit->setMinimumWidth(420);
    inner->addWidget(edit);
    layout->addWidget(group);
    return edit;
}
}  // namespace

CShowFolders::CShowFolders(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Vantle installation and data folders"));
    auto* layout = new QVBoxLayout(this);
    m_program = FolderBox(layout, QStringLiteral("Vantle installation folder"), this);
    m_data = FolderBox(layout, QStringLiteral("Vantle data folder"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);

    // Both lookups share this buffer, so it is emptied in between and the program folder cannot
    // turn up in the data folder's box.
    char folder[kPathSize] = {};
    // If the program folder cannot be found, its box stays empty.
    if (GetProgramPath(folder, sizeof(folder)))
        m_program->setText(DisplayString(folder));
    // Without a stored data folder the answer is the default folder: show it.
    folder[0] = 0;
    GetDataPath(folder, sizeof(folder));
    m_data->setText(DisplayString(folder));
}

QString CShowFolders::ProgramFolderText() const { return m_program->text(); }
QString CShowFolders::DataFolderText() const { return m_data->text(); }

CStartMeter::CStartMeter(QWidget* parent) : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    m_textBox = new QLineEdit(this);
    m_textBox->setReadOnly(true);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    layout->addWidget(m_textBox);
    layout->addWidget(m_bar);
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
    connect(m_cancel, &QPushButton::clicked, this, &CStartMeter::OnCancel);
    setModal(false);
}

void CStartMeter::SetText(const char* text)
{
    // A null text counts as empty, and a text too long for m_text is cut to fit.
    std::snprintf(m_text, sizeof(m_text), "%s", text ? text : "");
    m_textBox->setText(DisplayString(m_text));
}

void CStartMeter::SetPos(int count)
{
    m_current = count;
    int position = 0;
    // Without a positive total there is nothing to divide by, and the bar stays at 0.
    if (m_total > 0) {
        // Widened before multiplying, because a count of 50,000,000 times 100 no longer fits in 32
        // bits. With a total of 8, a count of 3 gives 37, and a count of 10 gives 125, which is
        // held to 100.
        const long long scaled = static_cast<long long>(count) * 100 / m_total;
        position = static_cast<int>(scaled < 0 ? 0 : scaled > 100 ? 100 : scaled);
    }
    m_bar->setValue(position);
    PumpWaitingMessages();
}

bool CStartMeter::IsCancelled()
{
    // Waiting messages are handled first, so a click on Cancel that is still queued already counts
    // in this answer.
    PumpWaitingMessages();
    return m_cancelled;
}

int CStartMeter::BarPosition() const { return m_bar->value(); }

QString CStartMeter::Text() const { return m_textBox->text(); }

void CStartMeter::OnCancel()
{
    // Escape can still arrive after the button is disabled; a repeated cancel has no further
    // effect.
    if (m_cancelled)
        return;
    m_cancelled = true;
    m_cancel->setEnabled(false);
    PumpWaitingMessages();
}

// Escape and the close button cancel like the button; the owner closes the meter.
void CStartMeter::reject() { OnCancel(); }

// The owner is also the QObject parent, so the helper is deleted together with the widget it
// watches.
CVTToolTip::CVTToolTip(QWidget* owner) : QObject(owner), m_owner(owner)
{
    if (m_owner)
        m_owner->installEventFilter(this);
}

// The rectangle is in the owner's own coordinates, because it is compared with the position in the
// owner's help event.
void CVTToolTip::AddTool(const QRect& rect, const QString& text) { m_tools.append({rect, text}); }

void CVTToolTip::Clear() { m_tools.clear(); }

QString CVTToolTip::TextAt(const QPoint& pos) const
{
    // Where rectangles overlap, the one added first wins. Outside all of them the result is an
    // empty string, which the event filter takes as no tip.
    for (const auto& [rect, text] : m_tools)
        if (rect.contains(pos))
            return text;
    return QString();
}

bool CVTToolTip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_owner && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        QString text = TextAt(help->pos());
        // Moving from a tool to an empty spot must take down the tip that is still showing.
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, m_owner);
        // The event counts as handled even when no text was found, so the owner's standard tool
        // tip handling does not run as well.
        return true;
    }
    return QObject::eventFilter(watched, event);
}
