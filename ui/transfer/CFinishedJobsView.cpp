#include "ui/transfer/CFinishedJobsView.h"

#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>
#include <QStringList>
#include <algorithm>
#include <vector>

#include "core/Registry.h"
#include "download/JobOutcomes.h"
#include "ui/msglist/CRowListViewSettings.h"

namespace {

struct ColumnSpec
{
    const char* title;
    int width;
};
// A cell's text: a folder path with room to spare.
constexpr int kCellSize = 4096;

// The starting widths; a column widens to the longest text it shows (up to
// kWidestColumn). Every row shows where its files are before the reason a
// failed one gives, which comes last, where a long text may run on (its tool
// tip shows it whole).
constexpr ColumnSpec kColumns[] = {
    {"Finished job", 130},
    {"State", 75},
    {"Folder", 300},
    {"Reason", 300},
};
constexpr int kWidestColumn = 1200;
// Room beside a cell's text: the blanks the list leaves before and after it.
constexpr int kCellPadding = 16;

// The state icons: 0 complete (a green disc), 1 repaired (a blue disc with a
// light centre), 2 failed (a red disc with a white bar).
const RowImageList& StateIcons()
{
    static const RowImageList icons = [] {
        std::vector<QImage> images;
        const QColor colors[3] = {QColor(0, 140, 0), QColor(30, 90, 200), QColor(200, 30, 30)};
        for (int i = 0; i < 3; ++i) {
            QImage image(kRowIconSize, kRowIconSize, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QColor(40, 40, 40));
            painter.setBrush(colors[i]);
            painter.drawEllipse(QRectF(2.5, 2.5, 11, 11));
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            if (i == 1)
                painter.drawEllipse(QRectF(6, 6, 4, 4));
            else if (i == 2)
                painter.drawRect(QRectF(5, 7, 6, 2));
            painter.end();
            images.push_back(image);
        }
        return RowImageList(kRowIconSize, kRowIconSize, std::move(images));
    }();
    return icons;
}

int StateIcon(JobState state)
{
    switch (state) {
    case JobState::Complete: return 0;
    case JobState::Repaired: return 1;
    case JobState::Failed: return 2;
    }
    return 2;
}

// A text made one cell: tabs and line breaks would split or hide it.
std::string Cell(const std::string& text)
{
    std::string cell = text;
    for (char& c : cell)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return cell;
}

}  // namespace

std::string FinishedJobRowText(const JobOutcome& outcome)
{
    const std::string reason = outcome.state == JobState::Failed ? outcome.reason : std::string();
    return Cell(outcome.name) + "\t" + JobStateText(outcome.state) + "\t" + Cell(outcome.folder) + "\t" + Cell(reason);
}

CFinishedJobsView::CFinishedJobsView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CFinishedJobsView"));
    char face[201] = {};
    uint32_t twentieths = 0;
    std::string fontFace = rlv::kDefaultFontFace;
    int fontTwentieths = rlv::kDefaultFontTwentieths;
    if (GetRegString(rlv::kRegFontFace, face, sizeof face) && GetRegDword(rlv::kRegFontSize, &twentieths) &&
        twentieths > 0) {
        fontFace = face;
        fontTwentieths = static_cast<int>(twentieths);
    }
    m_rows = new CRowList;
    m_rows->setObjectName(QStringLiteral("FinishedJobRows"));
    // Reasons and folders may be longer than their columns: a row's tool tip
    // shows them whole.
    m_rows->Create(kRowToolTips, true, true, this, this, kControlId, fontFace.empty() ? nullptr : fontFace.c_str(),
                   rlv::FontPixels(fontTwentieths, CRowList::ScreenDotsPerInchY(this)));
    for (const ColumnSpec& column : kColumns)
        m_rows->AddColumn(column.title, column.width, kAlignLeft);
    m_rows->AddImageList(StateIcons(), 0);
    m_rows->FinishCreate();
    // The kept outcomes are oldest first; the list shows the newest on top.
    for (const JobOutcome& outcome : GetJobOutcomes())
        AddOutcome(outcome);
    m_rows->Refresh();
}

void CFinishedJobsView::AddOutcome(const JobOutcome& outcome)
{
    if (!m_shown.insert(outcome.id).second)
        return;
    const std::string text = FinishedJobRowText(outcome);
    m_rows->InsertItem(0, text.c_str(), outcome.id, 0, StateIcon(outcome.state), 0, true);
    const QFontMetrics metrics(m_rows->ListFont(0));
    const QStringList cells = QString::fromStdString(text).split(QLatin1Char('\t'));
    for (int column = 0; column < cells.size() && column < m_rows->GetColumnCount(); ++column) {
        // The first column's cell also holds the state icon.
        const int icon = column == kColumnName ? m_rows->IconAreaWidth() : 0;
        const int needed = std::min(metrics.horizontalAdvance(cells[column]) + kCellPadding + icon, kWidestColumn);
        if (needed > m_rows->GetColumnWidth(column))
            m_rows->SetColumn(column, nullptr, needed, -1);
    }
}

std::string CFinishedJobsView::CellText(int row, int column) const
{
    char text[kCellSize] = {};
    m_rows->Store().GetColumnText(row, column, text, sizeof text);
    return text;
}

int CFinishedJobsView::FindRow(const std::string& name) const
{
    for (int row = 0; row < RowCount(); ++row)
        if (CellText(row, kColumnName) == name)
            return row;
    return -1;
}

void CFinishedJobsView::OnRowListNotify(CRowList&, const RowListNotification&) {}

void CFinishedJobsView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_rows->SetSize(0, 0, width(), height());
}
