/*
 * Edits which news servers a group scans: the radio buttons set allServers, and the list rows set
 * serverMask, one bit per server id. A row carries its server's id as item data and its check
 * image as state. A click comes in through OnRowListNotify, and ToggleRow changes the mask and
 * then the image. Both settings go into the group at once, so OnKillActive stores nothing and only
 * checks the choice.
 */
#include "ui/interest/CIgpServers.h"

#include <QButtonGroup>
#include <QPainter>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "interest/IgPropRules.h"
#include "msglist/RowStore.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/msglist/RowIcons.h"

namespace {

constexpr int kListId = 201;

// The check images: 0 an empty box, 1 a ticked box, 16 pixels square on a
// transparent ground.
const RowImageList& CheckImages()
{
    // Drawn on the first call and shared by every later one.
    static const RowImageList images = [] {
        std::vector<QImage> list;
        for (int ticked = 0; ticked < 2; ++ticked) {
            QImage image(kRowIconSize, kRowIconSize, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QColor(64, 64, 64));
            painter.setBrush(Qt::white);
            // The half-pixel offsets centre the one-pixel outline on whole pixels: the left edge
            // at 2.5 covers 2 to 3, so antialiasing does not blur it.
            painter.drawRect(QRectF(2.5, 2.5, 11, 11));
            if (ticked != 0) {
                QPen tick(QColor(0, 0, 0));
                tick.setWidthF(2.0);
                painter.setPen(tick);
                const QPointF points[] = {{4.5, 8.0}, {7.0, 10.5}, {11.5, 5.0}};
                painter.drawPolyline(points, 3);
            }
            painter.end();
            list.push_back(image);
        }
        return RowImageList(kRowIconSize, kRowIconSize, std::move(list));
    }();
    return images;
}

}  // namespace

CIgpServers::CIgpServers(QWidget* parent) : GroupSheetPage(QStringLiteral("Servers"), 197, parent)
{
    auto* layout = new QVBoxLayout(this);
    m_choice = new QButtonGroup(this);
    const std::pair<int, const char*> radios[] = {{2211, "Scan all enabled news servers"},
                                                  {2212, "Scan only the news servers selected below"}};
    // The button ids are the values of allServers itself, so OnChoice can store the id it
    // receives. The "all" button comes first and has id 1.
    const int values[] = {1, 0};
    for (int i = 0; i < 2; ++i) {
        auto* radio = new QRadioButton(QString::fromUtf8(radios[i].second), this);
        radio->setObjectName(QString::number(radios[i].first));
        m_choice->addButton(radio, values[i]);
        layout->addWidget(radio);
    }
    m_servers = new CRowList;
    m_servers->setObjectName(QStringLiteral("201"));
    m_servers->Create(0, true, false, this, this, kListId);
    m_servers->AddColumn("News Servers", 200, kAlignLeft);
    m_servers->AddImageList(CheckImages(), 0);
    m_servers->FinishCreate();
    layout->addWidget(m_servers, 1);

    const igclass* group = Group();
    // The server list is walked only while the guard is 0; otherwise the page shows no rows.
    if (g_SibGuard.load() == 0) {
        for (const sib* server = GetSibList(); server != nullptr; server = server->next) {
            // The mask has 32 bits, and a shift by 32 or more is undefined, so a server with an id
            // outside 0 to 31 is listed but stays unticked. Id 3 is ticked when the mask contains
            // 8.
            const bool on =
                group != nullptr && server->id >= 0 && server->id < 32 && (group->serverMask & (1u << server->id)) != 0;
            m_servers->InsertItem(-1, SibDisplayName(server), static_cast<uintptr_t>(server->id), 0, on ? 1 : 0);
        }
    }
    m_servers->Refresh();
    if (group != nullptr) {
        m_choice->button(group->allServers != 0 ? 1 : 0)->setChecked(true);
        m_servers->EnableList(group->allServers == 0);
    }
    // idClicked reports clicks by the user, not setChecked, so showing the group's choice above
    // could not mark it changed.
    connect(m_choice, &QButtonGroup::idClicked, this, &CIgpServers::OnChoice);
}

QRadioButton* CIgpServers::AllRadio() const { return qobject_cast<QRadioButton*>(m_choice->button(1)); }

QRadioButton* CIgpServers::SelectedRadio() const { return qobject_cast<QRadioButton*>(m_choice->button(0)); }

int CIgpServers::RowServer(int row) const
{
    if (row < 0 || row >= m_servers->GetItemCount())
        return -1;
    return static_cast<int>(m_servers->GetItemData(row));
}

void CIgpServers::resizeEvent(QResizeEvent* event)
{
    GroupSheetPage::resizeEvent(event);
    // One column, as wide as the list less a scroll bar and 4 pixels.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // A list 300 pixels wide with a 16-pixel scroll bar gets a column of 280; the floor of 10
    // keeps the width positive in a very narrow list.
    m_servers->SetColumn(0, nullptr, std::max(10, m_servers->width() - bar - 4), -1);
}

// The mask is left alone, so the ticks made earlier count again when the user returns to selected
// servers.
void CIgpServers::OnChoice(int allServers)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    group->allServers = allServers;
    MarkChanged(group);
    m_servers->EnableList(allServers == 0);
}

void CIgpServers::ToggleRow(int row)
{
    igclass* group = Group();
    const int id = RowServer(row);
    if (group == nullptr || id < 0 || id >= 32 || group->allServers != 0)
        return;
    // With servers 0 and 2 chosen the mask is 5; toggling id 2 makes it 1, and toggling it again
    // restores 5.
    group->serverMask ^= 1u << id;
    MarkChanged(group);
    // The image is taken from the new mask, not flipped, so the row shows what the group holds.
    m_servers->SetItemState(row, 0, (group->serverMask & (1u << id)) != 0 ? 1 : 0);
}

void CIgpServers::OnRowListNotify(CRowList&, const RowListNotification& notification)
{
    if (notification.code == kRowNoteSelect || notification.code == kRowNoteSelectOther)
        ToggleRow(static_cast<int>(notification.row & kRowNoteRowMask));
}

bool CIgpServers::OnKillActive()
{
    const igclass* group = Group();
    if (group == nullptr || ServerChoiceValid(*group))
        return true;
    ShowBox(this,
            "Since you selected the option to scan only specific servers, you must select at least one server to "
            "scan.",
            "No servers selected for scanning", MessageBoxIcon::Error, MessageBoxButtons::Ok);
    return false;
}
