// Creation, set-up, the store's window side and the notifications of the row list.
#include "ui/msglist/CRowList.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "core/WindowServices.h"
#include "ui/msglist/RowListModel.h"

namespace {

// Null means the palette colours are used. It is atomic because it can be set while a list is
// reading it. Colours already copied into a list's schemes don't follow a change; they are read
// again when InitColors runs.
std::atomic<RowListColorSource> g_colorSource{nullptr};

// Red goes into the low byte, the layout of 0x00BBGGRR: red 255, green 128, blue 0 gives
// 0x000080FF. Alpha is dropped. SchemeColor undoes this packing.
uint32_t ToBgr(const QColor& color)
{
    return static_cast<uint32_t>(color.red()) | static_cast<uint32_t>(color.green()) << 8 |
           static_cast<uint32_t>(color.blue()) << 16;
}

// The application palette standing in for the interface colour table.
uint32_t PaletteColor(int id)
{
    const QPalette palette = QApplication::palette();
    switch (id) {
    case 1: return ToBgr(palette.color(QPalette::Disabled, QPalette::Highlight));
    case 2: return ToBgr(palette.color(QPalette::Active, QPalette::Highlight));
    case 3: return ToBgr(palette.color(QPalette::Active, QPalette::Highlight).lighter(130));
    case 4: return ToBgr(palette.color(QPalette::Active, QPalette::Base));
    case 5: return ToBgr(palette.color(QPalette::Inactive, QPalette::Highlight).lighter(140));
    case 6: return ToBgr(palette.color(QPalette::Inactive, QPalette::Highlight).lighter(170));
    case 7: return ToBgr(palette.color(QPalette::Active, QPalette::AlternateBase));
    case 20: return ToBgr(palette.color(QPalette::Disabled, QPalette::Text));
    case 21:
    case 23: return ToBgr(palette.color(QPalette::Active, QPalette::HighlightedText));
    case 22:
    case 24:
    case 26: return ToBgr(palette.color(QPalette::Active, QPalette::Text));
    case 25: return ToBgr(palette.color(QPalette::Disabled, QPalette::Text));
    default: return 0;
    }
}

uint32_t UiColor(int id)
{
    // Loaded once into a local, so the null test and the call see the same pointer even when
    // another thread replaces it in between.
    const RowListColorSource source = g_colorSource.load();
    return source != nullptr ? source(id) : PaletteColor(id);
}

}  // namespace

void SetRowListColorSource(RowListColorSource source) { g_colorSource.store(source); }

QEvent::Type RowListNotifyEventType()
{
    // Registered on the first call and kept. CRowList::event compares incoming types with this
    // number, so each call has to return the same one.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

RowListKeyInput TranslateKeyPress(const QKeyEvent& event)
{
    RowListKeyInput input;
    input.key = event.key();
    input.modifiers = event.modifiers();
    // With Ctrl held the event's text is not consulted: Ctrl+digit leaves the character at 0,
    // which means the press has no character part.
    if (event.modifiers() & Qt::ControlModifier) {
        // Control letters: the character is the letter's place in the alphabet.
        if (event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z)
            input.character = event.key() - Qt::Key_A + 1;
        return input;
    }
    // Keys without text, such as the arrows, leave the character at 0. Of longer text the first
    // UTF-16 unit is taken.
    const QString text = event.text();
    if (!text.isEmpty())
        input.character = text.at(0).unicode();
    return input;
}

void RowListOwner::OnRowListKeyDown(CRowList& list, int key, Qt::KeyboardModifiers modifiers)
{
    list.OnKeyDown(key, modifiers);
}

void RowListOwner::OnRowListKeyUp(CRowList& list, int key, Qt::KeyboardModifiers modifiers)
{
    list.OnKeyUp(key, modifiers);
}

void RowListOwner::OnRowListChar(CRowList& list, int character, Qt::KeyboardModifiers modifiers)
{
    list.OnChar(character, modifiers);
}

// The window side of the store: everything runs on the window thread except
// PostIrrDrain, which any thread may call.
class CRowList::StoreWindow : public RowStoreWindow
{
public:
    explicit StoreWindow(CRowList& list) : m_list(list) {}

    void InvalidateRow(int row) override
    {
        // The store answers with a screen line, not a row index; a negative line means there is
        // nothing on the page to repaint.
        const int line = m_list.m_store->GetLineOfRow(row);
        if (line >= 0)
            m_list.viewport()->update(m_list.LineRect(line));
    }
    void InvalidateFrom(int row) override
    {
        const int line = m_list.m_store->GetLineOfRow(row);
        QWidget* viewport = m_list.viewport();
        if (line <= 0)
            viewport->update();
        else
            viewport->update(QRect(0, line * m_list.m_rowHeight, viewport->width(), viewport->height()));
    }
    void InvalidateList() override { m_list.viewport()->update(); }
    void InvalidateColumns(int row, uint32_t columnMask) override
    {
        const int line = m_list.m_store->GetLineOfRow(row);
        if (line < 0)
            return;
        // Bit n of the mask stands for column n: a mask of 5 repaints columns 0 and 2.
        for (int column = 0; column < m_list.GetColumnCount(); ++column)
            if (columnMask & (1u << column))
                m_list.viewport()->update(m_list.ColumnRect(line, column));
    }
    void InvalidateStateCell(int row, int slot, int x, int width, int y, int height) override
    {
        // State slots count from 0 while image list 0 holds the tree glyphs, so slot 0 is drawn
        // from list 1. The check below also guards the vector index, as a slot may have no list
        // added yet.
        const int list = slot + 1;
        const int line = m_list.m_store->GetLineOfRow(row);
        if (line < 0 || list < m_list.FirstDrawnList() || list >= static_cast<int>(m_list.m_imageLists.size()))
            return;
        const RowImageList& images = m_list.m_imageLists[static_cast<size_t>(list)].images;
        const int left = m_list.IconLeft(list) - m_list.m_horzOffset;
        const int top = line * m_list.m_rowHeight + (m_list.m_rowHeight - images.Height()) / 2 + 1;
        // A positive width limits the repaint to the changed part of the image. Without one the
        // whole cell is repainted, two pixels wider on either side and the full row high.
        if (width > 0)
            m_list.viewport()->update(QRect(left + x, top + y, width, height));
        else
            m_list.viewport()->update(
                QRect(left - 2, line * m_list.m_rowHeight, images.Width() + 4, m_list.m_rowHeight));
    }
    void Refresh() override { m_list.WindowRefresh(); }
    void UpdateVertScroll() override { m_list.SyncVertScroll(); }
    void UpdateHorzScroll() override { m_list.SyncHorzScroll(); }
    void UpdateScrollInfo() override
    {
        m_list.SyncVertScroll();
        m_list.viewport()->update();
    }
    void ScrollRows(int delta) override { m_list.ScrollRowsBy(delta); }
    void Notify(int code, int64_t value) override
    {
        RowListNotification note;
        note.code = code;
        note.row = value;
        // Three codes pack more than a row into the value. Expand carries a flag bit that must be
        // cleared before the rest is used as a row; an icon click carries the slot above the row
        // bits, turned into an image list by adding 1; a key carries no row. Other codes pass the
        // value through unchanged.
        if (code == kRowNoteExpand) {
            note.expanded = (value & kRowNoteExpandedBit) != 0;
            note.row = value & ~kRowNoteExpandedBit;
        } else if (code == kRowNoteIconClick) {
            note.imageList = static_cast<int>(value >> kRowNoteFieldShift) + 1;
            note.row = value & kRowNoteRowMask;
        } else if (code == kRowNoteKey) {
            note.key = static_cast<int>(value & 0xFFFF);
            note.row = 0;
        }
        m_list.Notify(note);
    }
    void PostIrrDrain() override
    {
        // The list is the context object, so the drain runs on the list's thread from its event
        // loop, and Qt drops the call if the list is destroyed first.
        CRowList* list = &m_list;
        QMetaObject::invokeMethod(
            list, [list] { list->m_store->DrainRequests(); }, Qt::QueuedConnection);
    }
    // The leading :: picks the global function; without it the method would call itself.
    void PumpWaitingMessages() override { ::PumpWaitingMessages(); }

private:
    CRowList& m_list;
};

CRowList::CRowList(QWidget* parent) : QAbstractItemView(parent), m_store(std::make_unique<RowStore>())
{
    // Selection lives in the store, so Qt's own selection and editing are switched off.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_model = new RowListModel(*m_store, this);
    setModel(m_model);
    m_header = new QHeaderView(Qt::Horizontal, this);
    m_header->setModel(m_model);
    m_header->setSectionsClickable(true);
    m_header->setStretchLastSection(false);
    // Lets a drag go below kRowListMinColumnWidth while it lasts; Qt would otherwise stop it at
    // the style's own minimum.
    m_header->setMinimumSectionSize(1);
    m_header->setSectionResizeMode(QHeaderView::Interactive);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_header->hide();
    // Mouse events of a header arrive at its viewport, so the filter has to sit there and not on
    // the header.
    m_headerViewport = m_header->viewport();
    m_headerViewport->installEventFilter(this);
    // sectionResized also fires for resizeSection calls made by this class. m_settingHeader is set
    // around those, so that only other resizes, such as a user's drag, reach OnHeaderTrack.
    connect(m_header, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (!m_settingHeader)
            OnHeaderTrack(column, width);
    });
    connect(m_header, &QHeaderView::sectionClicked, this, [this](int column) { OnHeaderItemClick(column); });
    // actionTriggered comes from a user working the bar, not from setValue, so scrolling done by
    // the program doesn't count as activity.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int) { NotifyActivity(); });
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this, [this](int) { NotifyActivity(); });
    // Has to be the first entry: the glyphs are image list 0, and the lists an owner adds become 1
    // and 2.
    m_imageLists.push_back({RowIconStrip(kGlyphStrip), kImageListGlyphs});
    InitColors();
    CreateFonts(nullptr, 0);
}

CRowList::~CRowList()
{
    // Window work still asked for after this point is dropped by the store;
    // the header and the model go before the rows they read.
    m_store->AttachWindow(nullptr);
    // Removed while the viewport still exists, so that no event reaches eventFilter during the
    // teardown. The header and the model are deleted by hand because, as child objects, they would
    // otherwise outlive m_store, which goes before the base class deletes its children.
    m_headerViewport->removeEventFilter(this);
    m_headerViewport = nullptr;
    delete m_header;
    m_header = nullptr;
    setModel(nullptr);
    delete m_model;
    m_model = nullptr;
}

bool CRowList::Create(uint32_t options, bool verticalBar, bool horizontalBar, QWidget* parent, RowListOwner* owner,
                      int id, const char* face, int size)
{
    if (m_created)
        return false;
    m_created = true;
    m_owner = owner;
    m_id = id;
    m_verticalBar = verticalBar;
    m_horizontalBar = horizontalBar;
    // A mask of all ones replaces the whole option word rather than merging into it.
    m_store->SetOptions(options, ~0u);
    m_window = std::make_unique<StoreWindow>(*this);
    m_store->AttachWindow(m_window.get());
    // setParent hides a widget, which is why show() comes at the end.
    if (parent != nullptr)
        setParent(parent);
    setVerticalScrollBarPolicy(verticalBar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(horizontalBar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    CreateFonts(face, size);
    // Run a second time to pick up a colour source installed since construction. It also
    // overwrites colours given through SetColor before Create.
    InitColors();
    LayoutRows();
    show();
    return true;
}

void CRowList::FinishCreate()
{
    LayoutRows();
    LayoutHeader();
}

bool CRowList::AddImageList(const RowImageList& images, int flags)
{
    if (m_imageLists.size() >= 3)
        return false;
    m_imageLists.push_back({images, flags});
    LayoutRows();
    return true;
}

void CRowList::AddIconMap(int slot, int image, int substitute) { m_iconMap.push_back({slot, image, substitute}); }

int CRowList::MapIcon(int slot, int image) const
{
    // The first matching entry wins, so a later entry for the same slot and image has no effect.
    // After AddIconMap(0, 4, 9), slot 0 image 4 gives 9, while slot 1 image 4 stays 4.
    for (const IconMapEntry& entry : m_iconMap)
        if (entry.slot == slot && entry.image == image)
            return entry.substitute;
    return image;
}

void CRowList::AddColumn(const char* title, int width, int alignment)
{
    // A column beyond the limit is dropped without any sign to the caller.
    if (GetColumnCount() >= kRowColumns)
        return;
    Column column;
    column.width = std::max(width, 10);
    column.alignment = alignment;
    m_columns.push_back(column);
    m_settingHeader = true;
    // The model must have the column before resizeSection, since the header's sections come from
    // the model. The new section is the last, index GetColumnCount() - 1.
    m_model->AppendColumn(QString::fromUtf8(title != nullptr ? title : ""));
    m_header->resizeSection(GetColumnCount() - 1, column.width);
    m_settingHeader = false;
    if (!m_header->isVisible())
        m_header->show();
    RecomputeColumns();
    LayoutRows();
    LayoutHeader();
}

void CRowList::SetColumn(int column, const char* title, int width, int alignment)
{
    if (column < 0 || column >= GetColumnCount())
        return;
    Column& entry = m_columns[static_cast<size_t>(column)];
    if (title != nullptr)
        m_model->SetColumnTitle(column, QString::fromUtf8(title));
    // The minimum of 10 in AddColumn is not applied here: a width of 5 is taken as 5.
    if (width >= 1) {
        entry.width = width;
        m_settingHeader = true;
        m_header->resizeSection(column, width);
        m_settingHeader = false;
    }
    if (alignment != -1)
        entry.alignment = alignment;
    RecomputeColumns();
    SyncHorzScroll();
    viewport()->update();
}

void CRowList::SetColumnTotal(int column, int slot)
{
    if (column < 0 || column >= GetColumnCount())
        return;
    // The slot is kept in the column and in the store; change it through here so that both agree.
    m_columns[static_cast<size_t>(column)].totalSlot = slot;
    m_store->SetColumnTotal(column, slot);
}

void CRowList::SetColumnFormat(int column, int format)
{
    // Asks for no repaint; rows already on screen keep their look until they are next painted.
    if (column >= 0 && column < GetColumnCount())
        m_columns[static_cast<size_t>(column)].format = format;
}

int CRowList::GetColumnWidth(int column) const
{
    return column >= 0 && column < GetColumnCount() ? m_columns[static_cast<size_t>(column)].width : 0;
}

void CRowList::SetTreeMode(bool on)
{
    m_store->SetTreeMode(on);
    LayoutRows();
    m_store->InvalidateList();
}

void CRowList::EnableTotals(bool on) { m_store->EnableTotals(on); }

void CRowList::SetOptions(uint32_t value, uint32_t mask) { m_store->SetOptions(value, mask); }

uint32_t CRowList::GetOptions() const { return m_store->GetOptions(); }

void CRowList::SetRowSpacing(int pixels)
{
    m_rowSpacing = std::max(0, pixels);
    LayoutRows();
}

void CRowList::SetTextSource(const RowTextSource* source) { m_store->SetTextSource(source); }

void CRowList::InitColors()
{
    // Indexes 0-6 take colour ids 1-7 and indexes 7-13 take ids 20-26, so index 9 is id 22. All
    // schemes start out alike; SetColor makes them differ.
    for (int scheme = 0; scheme < kRowListSchemes; ++scheme)
        for (int index = 0; index < kRowListSchemeColors; ++index)
            m_colors[scheme][index] = UiColor(index < 7 ? index + 1 : index - 7 + 20);
}

void CRowList::SetColor(int scheme, int kind, uint32_t color)
{
    // The reverse of the mapping in InitColors: kind 22 gives index 9. Kinds in the gap, 8 to 19,
    // keep -1 and are ignored below.
    int index = -1;
    if (kind >= 1 && kind <= 7)
        index = kind - 1;
    else if (kind >= 20 && kind <= 26)
        index = kind - 20 + 7;
    if (scheme < 0 || scheme >= kRowListSchemes || index < 0)
        return;
    m_colors[scheme][index] = color;
    viewport()->update();
}

QColor CRowList::SchemeColor(int scheme, int index) const
{
    // Out-of-range arguments give an invalid QColor, which callers can tell by isValid().
    if (scheme < 0 || scheme >= kRowListSchemes || index < 0 || index >= kRowListSchemeColors)
        return {};
    const uint32_t bgr = m_colors[scheme][index];
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>(bgr >> 8 & 0xFF), static_cast<int>(bgr >> 16 & 0xFF));
}

void CRowList::CreateFonts(const char* face, int size)
{
    QString family;
    if (face != nullptr && *face != '\0') {
        family = QString::fromUtf8(face);
    } else {
        // No face given: the style hint alone lets Qt name the system's sans-serif family.
        QFont probe;
        probe.setStyleHint(QFont::SansSerif);
        family = probe.defaultFamily();
    }
    m_fontSize = size > 0 ? size : kRowListDefaultFontPixels;
    // The order is the style number ListFont takes: 0 normal, 1 bold, 2 light.
    const QFont::Weight weights[3] = {QFont::Normal, QFont::Bold, QFont::Light};
    for (int style = 0; style < 3; ++style) {
        QFont font(family);
        font.setStyleHint(QFont::SansSerif);
        font.setPixelSize(m_fontSize);
        font.setWeight(weights[style]);
        m_fonts[style] = font;
    }
    QAbstractItemView::setFont(m_fonts[0]);
    // Measured from the normal font alone; the bold and light fonts don't affect it.
    m_textHeight = QFontMetrics(m_fonts[0]).height();
}

void CRowList::SetFont(const char* face, int size)
{
    CreateFonts(face, size);
    LayoutRows();
    LayoutHeader();
    m_store->Refresh();
}

int CRowList::FontPixels(int twentieths, int dotsPerInch)
{
    // A multiply-divide rounded to the nearest pixel, as the stored height was made.
    const int64_t product = static_cast<int64_t>(twentieths) * dotsPerInch;
    // 1440 is 20 twentieths times 72 points to the inch, and 720 is half of it, added away from
    // zero because integer division truncates. 205 at 96 dpi: 19680 + 720 = 20400, divided by 1440
    // gives 14.
    return static_cast<int>((product + (product >= 0 ? 720 : -720)) / 1440);
}

int CRowList::ScreenDotsPerInchY(const QWidget* widget)
{
    const QScreen* screen = widget != nullptr ? widget->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return 96;
    return static_cast<int>(screen->logicalDotsPerInchY() + 0.5);
}

void CRowList::SetSize(int x, int y, int width, int height)
{
    // Held until the method returns. On a visible list setGeometry delivers the resize event at
    // once, so resizeEvent runs with this lock held too.
    RowStore::ItemLock lock(*m_store, "SetSize");
    setGeometry(x, y, width, height);
    LayoutRows();
    LayoutHeader();
}

void CRowList::EnableList(bool on)
{
    // The widget itself stays enabled as far as Qt is concerned; code that needs the state must
    // ask IsListEnabled, not isEnabled.
    m_enabled = on;
    m_header->setEnabled(on);
    m_header->repaint();
    m_store->InvalidateList();
}

void CRowList::RecalcLayout(bool refresh)
{
    // From another thread the call queues itself and returns before anything is laid out, so that
    // caller can't rely on new measurements afterwards. The queued run passes this test and does
    // the work.
    if (!IsWindowThread()) {
        QMetaObject::invokeMethod(
            this, [this, refresh] { RecalcLayout(refresh); }, Qt::QueuedConnection);
        return;
    }
    LayoutRows();
    LayoutHeader();
    if (refresh)
        m_store->Refresh();
}

// ---- Notifications ------------------------------------------------------------

void CRowList::Notify(const RowListNotification& notification)
{
    RowListNotification note = notification;
    note.controlId = m_id;
    // Done here rather than on delivery, so the idle time restarts even while the event is still
    // waiting in the queue.
    if (note.code == kRowNoteActivity)
        ResetIdleTime();
    // Qt takes ownership of the event and deletes it after delivery. postEvent may be called from
    // any thread.
    QCoreApplication::postEvent(this, new RowListNotifyEvent(note));
}

void CRowList::Notify(int code, int64_t value)
{
    // The value goes into the row as it is; packed values are taken apart in StoreWindow::Notify
    // before they get to the other overload.
    RowListNotification note;
    note.code = code;
    note.row = value;
    Notify(note);
}

void CRowList::NotifyActivity() { Notify(kRowNoteActivity, 0); }

void CRowList::DeliverNotification(const RowListNotification& notification)
{
    // The owner is looked up on delivery, not on posting. A list without one drops the
    // notification.
    if (m_owner != nullptr)
        m_owner->OnRowListNotify(*this, notification);
}

bool CRowList::event(QEvent* event)
{
    // The type number is registered for RowListNotifyEvent, which is what makes the cast valid; no
    // other event class may use it.
    if (event->type() == RowListNotifyEventType()) {
        DeliverNotification(static_cast<RowListNotifyEvent*>(event)->Notification());
        return true;
    }
    return QAbstractItemView::event(event);
}
