/*
 * Lists the servers with their connections, speeds and bytes, and refreshes the rows on a timer.
 * The constructor takes the servers from the shared list once, and a row keeps the same index in
 * m_servers and in m_rows. Since m_servers holds plain pointers to servers, OnTimer does nothing
 * while g_SibGuard is raised and looks each id up again before it uses a pointer. Column widths
 * and the top server are saved on destruction and read back by the next view.
 */
#include "ui/transfer/CQueueServerView.h"

#include <QPainter>
#include <QResizeEvent>
#include <cstdio>
#include <cstring>

#include "core/NumberFormat.h"
#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "transfer/sib.h"
#include "ui/msglist/CRowListViewSettings.h"

namespace {

constexpr const char* kRegWidths = "QueueServerView";
constexpr const char* kRegTop = "QueueServerTop";

struct ColumnSpec
{
    const char* title;
    int width;
    int alignment;
};
constexpr ColumnSpec kColumns[] = {
    {"Server", 180, kAlignLeft},     {"Connect", 92, kAlignRight}, {"Cur. speed", 87, kAlignRight},
    {"Ave. speed", 87, kAlignRight}, {"Bytes", 101, kAlignRight},
};
// Has to agree with kColumns and with the five numbers read in QueueServerColumnWidths.
constexpr int kColumnCount = 5;

// The server icons: 0 idle (a grey disc), 1 and 2 the two phases of a server
// with connections (a green disc, dark and light).
const RowImageList& ServerIcons()
{
    // Drawn once, on the first call, and shared by later views.
    static const RowImageList icons = [] {
        std::vector<QImage> images;
        // The position here is the icon number, and m_phase takes the values 1 and 2 from it.
        const QColor colors[3] = {QColor(160, 160, 160), QColor(0, 100, 0), QColor(80, 200, 80)};
        for (const QColor& color : colors) {
            QImage image(kRowIconSize, kRowIconSize, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QColor(40, 40, 40));
            painter.setBrush(color);
            painter.drawEllipse(QRectF(2.5, 2.5, 11, 11));
            painter.end();
            images.push_back(image);
        }
        return RowImageList(kRowIconSize, kRowIconSize, std::move(images));
    }();
    return icons;
}

double ServerBytes(const sib& server)
{
    // The number is copied out under the counter lock, so it can't be read halfway through a
    // change made under the same lock.
    std::lock_guard<std::mutex> hold(GetCounterLock());
    return server.intervalBytes;
}

}  // namespace

// Builds the cells in the order of kColumns, parted by tabs. OnTimer compares whole texts, so
// whatever should refresh a row has to appear in this one. A text over 399 characters is cut.
std::string QueueServerRowText(const sib& server)
{
    char name[kSibTextSize + 1];
    server.CopyDisplayName(name, sizeof name);
    char recent[40];
    char average[40];
    FormatMbits(server.GetRecentSpeed(), recent);
    FormatMbits(server.GetAverageSpeed(), average);
    char bytes[40];
    FormatSize(static_cast<int64_t>(ServerBytes(server)), bytes, false);
    char text[400];
    std::snprintf(text, sizeof text, "%s\t%d\t%s Mb\t%s Mb\t%s", name, server.ConnectionsInUse(), recent, average,
                  bytes);
    return text;
}

// Turns the stored text into widths. A null pointer or fewer than five numbers gives the defaults
// as a whole, never a mix of stored and default ones.
std::vector<int> QueueServerColumnWidths(const char* stored)
{
    std::vector<int> widths;
    for (const ColumnSpec& column : kColumns)
        widths.push_back(column.width);
    int w[kColumnCount] = {};
    if (stored == nullptr || std::sscanf(stored, "%d %d %d %d %d", &w[0], &w[1], &w[2], &w[3], &w[4]) != kColumnCount)
        return widths;
    // "180 92 87 87 0" gets its last width back as 101.
    if (w[4] <= 0)
        w[4] = 101;
    if (w[1] < 10)
        w[0] = w[1] = 10;
    for (int i = 0; i < kColumnCount; ++i)
        widths[static_cast<size_t>(i)] = w[i];
    return widths;
}

CQueueServerView::CQueueServerView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CQueueServerView"));
    char face[201] = {};
    uint32_t twentieths = 0;
    std::string fontFace = rlv::kDefaultFontFace;
    int fontTwentieths = rlv::kDefaultFontTwentieths;
    // The stored font counts only when both face and size can be read and the size isn't 0;
    // otherwise both defaults stay.
    if (GetRegString(rlv::kRegFontFace, face, sizeof face) && GetRegDword(rlv::kRegFontSize, &twentieths) &&
        twentieths > 0) {
        fontFace = face;
        fontTwentieths = static_cast<int>(twentieths);
    }
    m_rows = new CRowList;
    m_rows->setObjectName(QStringLiteral("QueueServerRows"));
    m_rows->Create(0, true, true, this, this, kControlId, fontFace.empty() ? nullptr : fontFace.c_str(),
                   rlv::FontPixels(fontTwentieths, CRowList::ScreenDotsPerInchY(this)));
    // A value that can't be read is passed on as null, which selects the default widths.
    char stored[100] = {};
    const std::vector<int> widths =
        QueueServerColumnWidths(GetRegString(kRegWidths, stored, sizeof stored) ? stored : nullptr);
    for (int i = 0; i < kColumnCount; ++i)
        m_rows->AddColumn(kColumns[i].title, widths[static_cast<size_t>(i)], kColumns[i].alignment);
    m_rows->AddImageList(ServerIcons(), 0);
    m_rows->FinishCreate();

    // One row per server in the list's order.
    if (g_SibGuard.load() == 0)
        for (sib* server = GetSibList(); server != nullptr; server = server->next)
            m_servers.push_back({server, server->id, QueueServerRowText(*server)});
    m_rows->SetListSize(static_cast<int>(m_servers.size()));
    for (size_t i = 0; i < m_servers.size(); ++i) {
        const int icon = m_servers[i].server->ConnectionsInUse() > 0 ? m_phase : 0;
        m_rows->InsertItem(-1, m_servers[i].text.c_str(), static_cast<uintptr_t>(i), 0, icon);
    }
    // The stored value is a server id, not a row number, so it still fits after the servers were
    // reordered. RowOf gives -1 when that server is gone. Scrolling waits for resizeEvent, as the
    // list has no height yet.
    uint32_t top = 0;
    if (GetRegDword(kRegTop, &top))
        m_scrollTo = RowOf(static_cast<int>(top));
    m_rows->Refresh();

    m_timer.setInterval(kTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &CQueueServerView::OnTimer);
    m_timer.start();
}

// m_servers is still intact in the destructor's body, and SaveSettings needs it to turn the top
// row into an id.
CQueueServerView::~CQueueServerView() { SaveSettings(); }

void CQueueServerView::SaveSettings()
{
    std::string widths;
    // The widths are stored with a blank after each, the last included, which the reading sscanf
    // ignores.
    for (int i = 0; i < m_rows->GetColumnCount(); ++i)
        widths += std::to_string(m_rows->GetColumnWidth(i)) + " ";
    WriteRegString(kRegWidths, widths.c_str());
    const int top = m_rows->GetTopRow();
    // With no rows, or a top row outside them, 0 is stored.
    const int id = top >= 0 && top < RowCount() ? m_servers[static_cast<size_t>(top)].serverId : 0;
    WriteRegDword(kRegTop, static_cast<uint32_t>(id));
}

int CQueueServerView::RowOf(int serverId) const
{
    for (size_t i = 0; i < m_servers.size(); ++i)
        if (m_servers[i].serverId == serverId)
            return static_cast<int>(i);
    return -1;
}

void CQueueServerView::OnTimer()
{
    // The list changes only on this thread; while it is being changed the
    // rows may point at servers on their way out.
    if (g_SibGuard.load() > 0)
        return;
    // Switching between 1 and 2 at each step makes the servers with connections blink.
    m_phase = m_phase == 1 ? 2 : 1;
    for (size_t i = 0; i < m_servers.size(); ++i) {
        Row& row = m_servers[i];
        // When the id is gone or now belongs to another object, the stored pointer isn't followed
        // and the row keeps its last text.
        if (FindSib(row.serverId) != row.server)
            continue;
        const int icon = row.server->ConnectionsInUse() > 0 ? m_phase : 0;
        const int index = static_cast<int>(i);
        // Idle servers stay at icon 0, so their rows aren't touched at each step.
        if (m_rows->GetItemState(index, 0) != icon)
            m_rows->SetItemState(index, 0, icon);
        std::string text = QueueServerRowText(*row.server);
        if (text != row.text) {
            row.text = std::move(text);
            m_rows->SetItemText(index, row.text.c_str(), true);
        }
    }
}

void CQueueServerView::OnRowListNotify(CRowList&, const RowListNotification&) {}

void CQueueServerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_rows->SetSize(0, 0, width(), height());
    // The stored top server is scrolled up once the list has its height.
    if (m_scrollTo > 0 && height() > 0) {
        // Happens once: m_scrollTo is cleared afterwards, so a later resize leaves the user's
        // position alone. Row 0 is on top anyway and needs no scrolling.
        m_rows->ScrollToShownIndex(m_scrollTo);
        m_scrollTo = -1;
    }
}
