#include "ui/msglist/CRowListView.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QResizeEvent>
#include <QScreen>
#include <algorithm>
#include <atomic>

#include "core/Registry.h"
#include "interest/igclass.h"
#include "msglist/RlvBlink.h"
#include "ui/msglist/CFilters.h"
#include "ui/msglist/CRowListViewBlink.h"
#include "ui/msglist/ListReadingOwner.h"

namespace {
std::atomic<CRowListView*> g_view{nullptr};

// How long the view waits for the row animation thread at destruction.
constexpr unsigned kAnimationJoinMs = 2000;
}  // namespace

CRowListView* CRowListView::Instance() { return g_view.load(std::memory_order_acquire); }

CRowListView::CRowListView(QWidget* parent, ListClock* clock) : QWidget(parent), m_clock(clock)
{
    setObjectName(QStringLiteral("CRowListView"));
    setFocusPolicy(Qt::StrongFocus);
    g_view.store(this, std::memory_order_release);
    OnInitialUpdate();
}

CRowListView::~CRowListView()
{
    // A reading window opened from the list reads its rows and base: it goes
    // first, without calling back.
    delete findChild<ListReadingOwner*>(QString(), Qt::FindDirectChildrenOnly);
    const bool threadInCall = !StopAnimation();
    if (!m_widthsSaved)
        SaveColumnWidths();
    if (m_core != nullptr)
        m_core->Shutdown();
    if (threadInCall) {
        // The row animation thread is stuck inside a call that reaches the
        // list and its rows: both stay allocated for it.
        (void)m_core.release();
        m_rows->setParent(nullptr);
    } else {
        m_core.reset();
        // The row list watches its header's viewport; it must not look at a
        // header its own destructor is taking apart.
        if (QHeaderView* header = m_rows->Header())
            header->viewport()->removeEventFilter(m_rows);
        delete m_rows;
    }
    m_rows = nullptr;
    CRowListView* self = this;
    g_view.compare_exchange_strong(self, nullptr);
}

void CRowListView::OnInitialUpdate()
{
    m_largeFonts = QFontMetrics(QApplication::font()).height() >= 18;
    LoadListFont();

    m_filterBar = new CFilters(this, kFilterBarId, QRect(0, 0, width(), kFilterBarHeight));
    connect(m_filterBar, &CFilters::FilterChosen, this, [this](DisplayFilterPtr filter) {
        // The chosen filter stays held until the choice is applied (it may
        // wait for the shown base first); the command names the choice.
        m_chosenFilters[++m_lastFilterChoice] = std::move(filter);
        OnCommand(rlv::kIdFilterBar, rlv::kCodeFilterChosen, m_lastFilterChoice);
    });

    m_rows = new CRowList;
    m_rows->setObjectName(QStringLiteral("CRowList"));
    m_rows->Create(kRowOwnerTexts, true, true, this, this, rlv::kIdRowList,
                   m_fontFace.empty() ? nullptr : m_fontFace.c_str(), m_fontPixels);
    CreateColumns();
    m_rows->AddImageList(RowIconStrip(kFirstIconStrip), kImageListClickable);
    m_rows->AddImageList(RowIconStrip(kSecondIconStrip), 0);
    // A collapsed thread whose replies are light shows 8 for 1 and 9 for 3.
    m_rows->AddIconMap(1, 1, 8);
    m_rows->AddIconMap(1, 3, 9);
    m_rows->FinishCreate();
    m_rows->SetColumnTotal(1, 0);
    m_rows->SetColumnFormat(1, kFormatSize);
    m_rows->SetColumnTotal(2, 1);
    m_rows->SetColumnFormat(2, kFormatInteger);
    setFocusProxy(m_rows);
    m_rows->installEventFilter(this);

    m_core = std::make_unique<ListCore>(this, m_clock);
    m_core->SetRowStore(&m_rows->Store());
    m_blinkHost = std::make_unique<ViewAnimationHost>(*m_core, *m_rows);
    m_blink = std::make_unique<RlvBlink>(*m_blinkHost);
    m_core->OnInitialUpdate();
    m_blink->Start();
    PlaceControls();
}

bool CRowListView::StopAnimation()
{
    if (m_blink == nullptr)
        return true;
    if (m_blink->Stop(kAnimationJoinMs)) {
        m_blink.reset();
        m_blinkHost.reset();
        return true;
    }
    // The thread did not end in time: it keeps running on its own state.
    // The host turns inert once its call in progress returns; the host and
    // the thread object stay allocated for it.
    const bool released = m_blinkHost->Abandon();
    (void)m_blinkHost.release();
    (void)m_blink.release();
    return released;
}

void CRowListView::LoadListFont()
{
    m_fontDpi = CRowList::ScreenDotsPerInchY(this);
    char face[201] = {};
    uint32_t size = 0;
    if (GetRegString(rlv::kRegFontFace, face, sizeof face) && GetRegDword(rlv::kRegFontSize, &size) && size > 0) {
        m_fontFace = face;
        m_fontTwentieths = static_cast<int>(size);
    } else {
        m_fontFace = rlv::kDefaultFontFace;
        m_fontTwentieths = rlv::kDefaultFontTwentieths;
    }
    m_fontPixels = rlv::FontPixels(m_fontTwentieths, m_fontDpi);
}

void CRowListView::CreateColumns()
{
    rlv::ColumnWidths widths;
    char text[100] = {};
    if (GetRegString(rlv::kRegColumns, text, sizeof text)) {
        widths = rlv::ParseColumnWidths(text);
    } else {
        const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
        const int workWidth = screen != nullptr ? screen->availableGeometry().width() : 1024;
        widths = rlv::DefaultColumnWidths(workWidth, m_largeFonts);
    }
    uint32_t value = 0;
    m_sizeColumnWidth =
        GetRegDword(rlv::kRegSizeWidth, &value) ? static_cast<int>(value) : rlv::DefaultSizeWidth(m_largeFonts);
    m_newsgroupColumnWidth = GetRegDword(rlv::kRegNewsgroupWidth, &value) ? static_cast<int>(value)
                                                                          : rlv::DefaultNewsgroupWidth(m_largeFonts);
    m_rows->AddColumn("Subject", widths.width[0], kAlignLeft);
    m_rows->AddColumn("Size", widths.width[1], kAlignRight);
    m_rows->AddColumn("Lines", widths.width[2], kAlignRight);
    m_rows->AddColumn("Sender", widths.width[3], kAlignLeft);
    m_rows->AddColumn("Date Posted", widths.width[4], kAlignRight);
}

int CRowListView::ColumnWidth(int column) const
{
    if (m_rows == nullptr || column < 0 || column >= m_rows->GetColumnCount())
        return 0;
    return m_rows->GetColumnWidth(column);
}

void CRowListView::ReleaseForShutdown()
{
    SaveColumnWidths();
    m_widthsSaved = true;
    if (m_core != nullptr)
        m_core->SetIG(nullptr, false, 0);
}

void CRowListView::SaveColumnWidths()
{
    if (m_rows == nullptr)
        return;
    rlv::ColumnWidths widths;
    for (int column = 0; column < rlv::kColumnCount; ++column)
        widths.width[column] = ColumnWidth(column);
    const igclass* group = m_core != nullptr ? m_core->GetCurrentGroup() : nullptr;
    if (group != nullptr && group->kind == kIgTextResults)
        m_newsgroupColumnWidth = widths.width[1];
    else
        m_sizeColumnWidth = widths.width[1];
    WriteRegString(rlv::kRegColumns, rlv::FormatColumnWidths(widths).c_str());
    WriteRegDword(rlv::kRegSizeWidth, static_cast<uint32_t>(m_sizeColumnWidth));
    WriteRegDword(rlv::kRegNewsgroupWidth, static_cast<uint32_t>(m_newsgroupColumnWidth));
}

void CRowListView::PlaceControls()
{
    if (m_filterBar != nullptr)
        m_filterBar->setGeometry(0, 0, width(), kFilterBarHeight);
    if (m_rows != nullptr)
        m_rows->SetSize(0, kFilterBarHeight, width(), std::max(0, height() - kFilterBarHeight));
}

void CRowListView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceControls();
}
