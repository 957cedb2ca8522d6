/*
 * Shows the progress of a running scan in a single modeless window and passes the user's commands
 * on. On each timer tick CopyFigures takes a copy of the shared figures into m_copy, and m_dash
 * works from that copy. m_dash was given this window, whose methods at the end of the file write
 * the rows, texts, bars and buttons. Clicks and skips go to m_dash as well, while Run, Suspend and
 * Schedule go to the caller's hooks. Closing saves the column widths and gives up the single
 * instance at once, before the object is deleted.
 */
#include "ui/interest/CDash2.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/Registry.h"
#include "core/StatusInfo.h"
#include "ui/base/MessageBox.h"

namespace {

// The one open window, or null. It is cleared on closing, not only on destruction, so that Open
// can make a new window while the old one still waits to be deleted.
CDash2* g_window = nullptr;

// Controls are named by their number in decimal; CreateControls turns the names back into numbers
// to build its lookup table.
QString IdName(int control) { return QString::number(control); }

// A read-only field: texts from servers stay plain text.
QLabel* NewField(int control, QWidget* parent)
{
    auto* field = new QLabel(parent);
    field->setObjectName(IdName(control));
    field->setTextFormat(Qt::PlainText);
    field->setFrameShape(QFrame::StyledPanel);
    field->setFrameShadow(QFrame::Sunken);
    // A new text must not resize the window.
    field->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // With an ignored width the layout pays no heed to the text, so this is what keeps a field
    // from shrinking to nothing.
    field->setMinimumWidth(80);
    return field;
}

QLabel* NewNumber(int control, QWidget* parent)
{
    QLabel* field = NewField(control, parent);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return field;
}

QLabel* NewCaption(const char* text, QWidget* parent)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

CDash2* CDash2::Open(QWidget* frame, DashHooks hooks)
{
    // A second call returns the existing window as it is; its frame and hooks are then dropped.
    if (g_window != nullptr)
        return g_window;
    g_window = new CDash2(frame, std::move(hooks));
    g_window->show();
    return g_window;
}

CDash2* CDash2::Instance() { return g_window; }

CDash2::CDash2(QWidget* frame, DashHooks hooks) : QDialog(frame, Qt::Window), m_hooks(std::move(hooks)), m_dash(*this)
{
    setObjectName(QStringLiteral("CDash2"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QStringLiteral("Vantle Automated Message Scanning Status and Control"));
    // The order matters: the widths need the list, and m_dash needs the controls and a first set
    // of figures. The timer starts last, so no tick meets a half-built window.
    CreateControls();
    SetColumnWidths();
    CopyFigures();
    m_dash.Start(m_copy);
    RepaintCells();
    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &CDash2::OnTimer);
    m_timer.start();
}

CDash2::~CDash2()
{
    m_timer.stop();
    // Does nothing after a normal close, which has saved already. It counts when the window is
    // destroyed without a close event, and the list still exists at this point.
    SaveColumnWidths();
    // A newer window may have been opened since this one closed; its pointer must not be cleared.
    if (g_window == this)
        g_window = nullptr;
}

void CDash2::CreateControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NewCaption("News servers being scanned now.    Select a server to monitor its status.", this));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(IdName(kDashList));
    m_list->setColumnCount(kDashColumnCount);
    m_list->setHeaderLabels({QStringLiteral("News server"), QStringLiteral("Progress"), QStringLiteral("Connections"),
                             QStringLiteral("Char./Sec.")});
    for (int column = kDashColumnProgress; column < kDashColumnCount; ++column)
        m_list->headerItem()->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A stretched last column would take up spare room, and its width would then be saved as
    // though it had been chosen.
    m_list->header()->setStretchLastSection(false);
    m_list->setMinimumSize(440, 110);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CDash2::OnListClicked);
    layout->addWidget(m_list);

    m_group = new QGroupBox(QStringLiteral("Status for news server"), this);
    m_group->setObjectName(IdName(kDashStatusGroup));
    auto* status = new QGridLayout(m_group);
    status->addWidget(NewCaption("Activity:", m_group), 0, 0);
    status->addWidget(NewField(kDashActivity, m_group), 0, 1, 1, 3);
    status->addWidget(NewCaption("Newsgroup:", m_group), 1, 0);
    status->addWidget(NewField(kDashNewsgroup, m_group), 1, 1, 1, 3);
    const struct
    {
        int control;
        const char* label;
    } bars[] = {{kDashMessageBar, "Message"}, {kDashNewsgroupBar, "Newsgroup"}, {kDashServerBar, "Server"}};
    for (int i = 0; i < 3; ++i) {
        auto* bar = new QProgressBar(m_group);
        bar->setObjectName(IdName(bars[i].control));
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        status->addWidget(NewCaption(bars[i].label, m_group), 2 + i, 0);
        status->addWidget(bar, 2 + i, 1, 1, 3);
    }
    layout->addWidget(m_group);

    auto* overall = new QGroupBox(QStringLiteral("Overall status and statistics"), this);
    auto* figures = new QGridLayout(overall);
    figures->addWidget(NewCaption("Status:", overall), 0, 0);
    figures->addWidget(NewField(kDashStatus, overall), 0, 1, 1, 3);
    const struct
    {
        int control;
        const char* label;
    } numbers[] = {{kDashNewsgroupsScanned, "Newsgroups scanned:"}, {kDashMessagesScanned, "Messages scanned:"},
                   {kDashMessagesKept, "Messages kept:"},           {kDashFilesKept, "Files kept:"},
                   {kDashMultipartFiles, "Multi-part files:"},      {kDashDuplicates, "Duplicates rejected:"},
                   {kDashCharsReceived, "Characters received:"},    {kDashCharsPerSecond, "Characters per second:"}};
    for (int i = 0; i < 8; ++i) {
        // Two pairs of caption and number share a row, below the status line in row 0. For i = 5
        // the row is 1 + 5 / 2 = 3 and the column 2, so "Duplicates rejected:" stands in column 2
        // and its number in column 3.
        const int row = 1 + i / 2;
        const int column = (i % 2) * 2;
        figures->addWidget(NewCaption(numbers[i].label, overall), row, column);
        figures->addWidget(NewNumber(numbers[i].control, overall), row, column + 1);
    }
    layout->addWidget(overall);

    auto* buttons = new QHBoxLayout;
    const struct
    {
        int control;
        const char* text;
    } pushes[] = {{kDashRun, "Run"},
                  {kDashSuspend, "Suspend"},
                  {kDashSchedule, "Schedule"},
                  {kDashSkipGroup, "Skip group"},
                  {kDashSkipServer, "Skip server"},
                  {kDashMainScreen, "Main screen"}};
    for (const auto& push : pushes) {
        auto* button = new QPushButton(QString::fromLatin1(push.text), this);
        button->setObjectName(IdName(push.control));
        // Buttons in a dialog otherwise take Enter when they have the focus. With this off, Enter
        // goes to the default button, "Main screen".
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    layout->addWidget(
        NewCaption("(Click \"Main screen\" to return to on-line message browsing while Gleanor is running)", this));

    // Must run after the numbered controls are made and before Button is used below, since Control
    // looks only in this table. Captions have no name and Qt's inner widgets have names that are
    // not numbers, so both are passed over.
    for (QWidget* child : findChildren<QWidget*>()) {
        bool isId = false;
        const int id = child->objectName().toInt(&isId);
        if (isId)
            m_controls[id] = child;
    }

    Button(kDashMainScreen)->setDefault(true);
    connect(Button(kDashRun), &QPushButton::clicked, this, [this] {
        // A hook may be left empty; its button then does nothing.
        if (m_hooks.run)
            m_hooks.run();
    });
    connect(Button(kDashSuspend), &QPushButton::clicked, this, [this] {
        if (m_hooks.suspend)
            m_hooks.suspend();
    });
    connect(Button(kDashSchedule), &QPushButton::clicked, this, [this] {
        if (m_hooks.schedule)
            m_hooks.schedule();
    });
    connect(Button(kDashSkipGroup), &QPushButton::clicked, this, [this] { OnSkip(false); });
    connect(Button(kDashSkipServer), &QPushButton::clicked, this, [this] { OnSkip(true); });
    connect(Button(kDashMainScreen), &QPushButton::clicked, this, &QWidget::close);
}

// Gives null for an unknown number. Field, Bar and Button also give null when the control is of
// another kind, so asking Field for a button's number is harmless as long as the result is tested.
QWidget* CDash2::Control(int control) const
{
    auto found = m_controls.find(control);
    return found != m_controls.end() ? found->second : nullptr;
}

QLabel* CDash2::Field(int control) const { return qobject_cast<QLabel*>(Control(control)); }

QProgressBar* CDash2::Bar(int control) const { return qobject_cast<QProgressBar*>(Control(control)); }

QPushButton* CDash2::Button(int control) const { return qobject_cast<QPushButton*>(Control(control)); }

void CDash2::SetColumnWidths()
{
    int widths[kDashColumnCount] = {};
    char stored[64] = {};
    // Stored widths are used only when they can be both read and parsed; otherwise all the columns
    // get defaults.
    if (!GetRegString(kDashColumnsValue, stored, sizeof stored) || !ParseDashColumns(stored, widths)) {
        // The window is not shown yet, so the layout must be worked out now for the list to have
        // its real width.
        layout()->activate();
        DefaultDashColumns(m_list->contentsRect().width(), style()->pixelMetric(QStyle::PM_ScrollBarExtent), widths);
        // The default widths suit a small font: a number column is never
        // narrower than its title, and the server column gives up the room.
        QHeaderView* header = m_list->header();
        for (int column = 1; column < kDashColumnCount; ++column) {
            const int needed = header->sectionSizeHint(column);
            if (widths[column] < needed) {
                // If a number column has 60 and its title needs 75, it gets 75 and the server
                // column loses 15, which keeps the total the same.
                widths[0] -= needed - widths[column];
                widths[column] = needed;
            }
        }
        // The server column may have given up too much; it gets back at least its title's width,
        // even if the columns together then exceed the list.
        widths[0] = std::max(widths[0], header->sectionSizeHint(0));
    }
    for (int column = 0; column < kDashColumnCount; ++column)
        m_list->setColumnWidth(column, widths[column]);
}

void CDash2::SaveColumnWidths()
{
    // Both closeEvent and the destructor come here, and only the first call writes. A closed
    // window that is deleted late thus cannot overwrite the widths of a newer one.
    if (m_saved)
        return;
    m_saved = true;
    int widths[kDashColumnCount] = {};
    for (int column = 0; column < kDashColumnCount; ++column)
        widths[column] = m_list->columnWidth(column);
    WriteRegString(kDashColumnsValue, FormatDashColumns(widths).c_str());
}

bool CDash2::CopyFigures()
{
    // Without the hook, default frame states are used.
    const DashFrameStates states = m_hooks.frameStates ? m_hooks.frameStates() : DashFrameStates();
    return CopyDashFigures(g_StatusInfo, states, &m_copy);
}

void CDash2::OnTimer()
{
    // While the server list is being changed the last figures stay shown.
    if (!CopyFigures())
        return;
    m_dash.Tick(m_copy);
    RepaintCells();
}

void CDash2::OnListClicked()
{
    // Set while RemoveRow, AppendRow or SelectRow changes the list. Without this test such a
    // change would come back to m_dash as a click.
    if (m_selecting)
        return;
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    // With no row selected, m_dash is told -1.
    const int row = selected.isEmpty() ? -1 : m_list->indexOfTopLevelItem(selected.front());
    CopyFigures();
    m_dash.ClickRow(row, m_copy);
}

void CDash2::OnSkip(bool server)
{
    if (server)
        m_dash.SkipServer();
    else
        m_dash.SkipGroup();
    // The buttons are brought up to date at once instead of at the next tick.
    CopyFigures();
    m_dash.UpdateButtons(m_copy);
}

// Escape arrives here too; going through close() brings it to closeEvent, where the timer stops
// and the widths are saved.
void CDash2::reject() { close(); }

void CDash2::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (isMinimized()) {
        // Nobody sees the figures while the window is minimized, so copying them stops.
        m_timer.stop();
    } else if (!m_timer.isActive()) {
        // A tick is run at once so that the restored window does not show old figures for a whole
        // interval. The timer test above keeps other state changes, such as maximizing, from
        // adding a tick.
        OnTimer();
        m_timer.start();
    }
}

void CDash2::closeEvent(QCloseEvent* event)
{
    // The object lives on until Qt deletes it, so the timer must not keep ticking on a closed
    // window.
    m_timer.stop();
    SaveColumnWidths();
    if (g_window == this)
        g_window = nullptr;
    // Not QDialog's, which would reject (here: close) once more and keep the window.
    event->accept();
}

// ---- Writing the controls ---------------------------------------------------------

void CDash2::RemoveRow(int row)
{
    // The methods that write controls count calls, not visible changes: SetCell adds one even when
    // the row does not exist.
    ++m_writes;
    // Taking the selected row moves the list's selection: not the user's click.
    m_selecting = true;
    // Taking the item hands over its ownership, so it is deleted here; for a row out of range the
    // item is null and nothing happens.
    delete m_list->takeTopLevelItem(row);
    m_selecting = false;
}

void CDash2::AppendRow(const char* name)
{
    ++m_writes;
    auto* item = new QTreeWidgetItem;
    item->setText(kDashColumnServer, DisplayString(name));
    for (int column = kDashColumnProgress; column < kDashColumnCount; ++column)
        item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    m_selecting = true;
    m_list->addTopLevelItem(item);
    m_selecting = false;
}

void CDash2::SetCell(int row, int column, const char* text)
{
    ++m_writes;
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    if (item == nullptr)
        return;
    // Most cells change on a busy tick: the list is repainted once after it
    // (RepaintCells) rather than asked to find and repaint each cell.
    const QSignalBlocker quiet(m_list->model());
    item->setText(column, QString::fromLatin1(text));
    // With the model's signals blocked the view does not learn of the new text. This flag is what
    // makes RepaintCells draw it.
    m_cellsChanged = true;
}

// Called after Start and after each tick, so any number of changed cells costs one repaint
// request, and none if no cell changed.
void CDash2::RepaintCells()
{
    if (!m_cellsChanged)
        return;
    m_cellsChanged = false;
    m_list->viewport()->update();
}

void CDash2::SelectRow(int row)
{
    ++m_writes;
    m_selecting = true;
    // A negative row, or one past the end, clears the selection.
    if (QTreeWidgetItem* item = row >= 0 ? m_list->topLevelItem(row) : nullptr) {
        m_list->setCurrentItem(item);
        item->setSelected(true);
    } else {
        m_list->clearSelection();
    }
    m_selecting = false;
}

void CDash2::SetStatusTitle(const char* text)
{
    ++m_writes;
    m_group->setTitle(DisplayString(text));
}

// The captions, too, are direct children of the group, so they are greyed along with the fields
// and bars.
void CDash2::EnableStatusGroup(bool enable)
{
    ++m_writes;
    // The frame stays; its fields and bars follow.
    for (QWidget* child : m_group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->setEnabled(enable);
}

void CDash2::SetText(int control, const char* text)
{
    ++m_writes;
    if (QLabel* field = Field(control))
        field->setText(DisplayString(text));
}

void CDash2::SetBar(int control, int percent)
{
    ++m_writes;
    if (QProgressBar* bar = Bar(control)) {
        // A bar paints itself at once on a new value; the tick leaves the
        // painting to the event loop, with the other controls.
        bar->setUpdatesEnabled(false);
        // The range is 0 to 100, and QProgressBar ignores a value outside it: 101 would leave the
        // bar where it was.
        bar->setValue(percent);
        // Turning updates on again asks for a repaint by itself, so the new value needs no further
        // call.
        bar->setUpdatesEnabled(true);
    }
}

void CDash2::EnableButton(int control, bool enable)
{
    ++m_writes;
    if (QPushButton* button = Button(control))
        button->setEnabled(enable);
}
