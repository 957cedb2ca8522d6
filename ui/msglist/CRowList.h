#pragma once
// The program's own row list control: rows of TAB-separated column texts under
// a header, up to three icon cells in front of the first column, threads with
// expand and collapse, multiple selection, per-row colour schemes and font
// styles, and per-thread totals. The rows live in the list's RowStore (no Qt,
// any thread); this widget paints only the rows on screen, handles keys,
// clicks and the wheel, and carries out on its own thread the window work
// that other threads asked the store for.
//
// How an owner (the message list view, a queue window, a dialog) uses it:
//     class Owner : public RowListOwner { void OnRowListNotify(CRowList&, const RowListNotification&) override; };
//     auto* list = new CRowList;
//     list->Create(0, true, true, parentWidget, &owner, 1000);  // options, bars, parent, owner, id
//     list->AddColumn("Subject", 300, kAlignLeft);
//     list->AddImageList(RowIconStrip(kFirstIconStrip), kImageListClickable);
//     list->InsertItem(-1, "text\tof\tcolumns", data);
// Lists whose owner keeps the texts pass kRowOwnerTexts at Create and install
// a RowTextSource (SetTextSource) that answers each column from the item data.
// Notifications reach RowListOwner::OnRowListNotify on the window thread, from
// an event posted to the list: never from inside one of the list's operations.
#include <QAbstractItemView>
#include <QEvent>
#include <QFont>
#include <QPoint>
#include <cstdint>
#include <memory>
#include <vector>

#include "msglist/RowStore.h"
#include "ui/msglist/RowIcons.h"

class QHeaderView;
class QKeyEvent;
class RowListModel;
class CRowList;

// Image list flags (AddImageList).
constexpr int kImageListClickable = 1;  // clicks on its cells notify kRowNoteIconClick
constexpr int kImageListGlyphs = 2;     // the tree glyphs (image list 0)

// Column alignment and display format.
constexpr int kAlignLeft = 0;
constexpr int kAlignRight = 2;
constexpr int kAlignCentre = 6;
constexpr int kFormatText = 0;
constexpr int kFormatInteger = 1;  // thousands separators
constexpr int kFormatSize = 2;     // "1.50 MB", "12 KB"

constexpr int kRowListSchemes = 8;
constexpr int kRowListSchemeColors = 14;
constexpr int kRowListDefaultFontPixels = 13;
constexpr int kRowListMinColumnWidth = 15;  // a column dragged narrower springs back to this

// One notification (codes kRowNoteSelect .. kRowNoteSelectAll of RowStore.h).
struct RowListNotification
{
    int code = 0;
    int controlId = 0;
    int64_t row = 0;                  // the row; the column for kRowNoteHeaderClick; 0 when none
    int imageList = -1;               // kRowNoteIconClick: the image list clicked (1 or 2)
    bool expanded = false;            // kRowNoteExpand: the thread is expanded now
    int key = 0;                      // kRowNoteKey: the Qt key
    Qt::KeyboardModifiers modifiers;  // kRowNoteKey
};

// The event that carries a notification; the list posts it to itself and
// hands it to its owner when it is delivered.
QEvent::Type RowListNotifyEventType();
class RowListNotifyEvent : public QEvent
{
public:
    explicit RowListNotifyEvent(const RowListNotification& notification)
        : QEvent(RowListNotifyEventType()), m_notification(notification)
    {}
    const RowListNotification& Notification() const { return m_notification; }

private:
    RowListNotification m_notification;
};

// One key press: the key going down, then the character when the press gives
// one (letters with Ctrl give 1-26: Ctrl+A 1, Ctrl+F 6, Ctrl+N 14).
struct RowListKeyInput
{
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    int character = 0;  // 0: none
};
RowListKeyInput TranslateKeyPress(const QKeyEvent& event);

// Implemented by whoever owns a list; every call comes on the window thread.
// The key members get the list's keyboard input first: their defaults hand it
// straight back to the list (CRowList::OnKeyDown, OnKeyUp, OnChar). An owner
// that defers input keeps what it got and replays it later through the same
// CRowList calls, key-down before its character.
class RowListOwner
{
public:
    virtual ~RowListOwner() = default;
    virtual void OnRowListNotify(CRowList& list, const RowListNotification& notification) = 0;
    virtual void OnRowListKeyDown(CRowList& list, int key, Qt::KeyboardModifiers modifiers);
    virtual void OnRowListKeyUp(CRowList& list, int key, Qt::KeyboardModifiers modifiers);
    virtual void OnRowListChar(CRowList& list, int character, Qt::KeyboardModifiers modifiers);
};

// The interface colours the schemes start from: 0x00BBGGRR by colour id (1-7,
// 20-26). The application shell installs its colour table at start-up; with
// none installed the schemes take the application's palette.
using RowListColorSource = uint32_t (*)(int id);
void SetRowListColorSource(RowListColorSource source);

class CRowList : public QAbstractItemView
{
    Q_OBJECT
public:
    explicit CRowList(QWidget* parent = nullptr);
    ~CRowList() override;
    CRowList(const CRowList&) = delete;
    CRowList& operator=(const CRowList&) = delete;

    // ---- Creation and set-up (window thread) ----------------------------------
    // Makes the calling thread the window thread, the widget a visible child
    // of parent (may be null in tests), creates the fonts (SetFont), image
    // list 0 (the tree glyphs) and the colour schemes. options: kRow... of
    // RowStore.h. False when the list was created already.
    bool Create(uint32_t options, bool verticalBar, bool horizontalBar, QWidget* parent, RowListOwner* owner, int id,
                const char* face = nullptr, int size = 0);
    void FinishCreate();
    // Appends image list 1 or 2; false when three are there already.
    bool AddImageList(const RowImageList& images, int flags);
    // Collapsed roots whose hidden replies carry kRowFlagSubIcon draw
    // substitute in place of image in image list slot + 1.
    void AddIconMap(int slot, int image, int substitute);
    // Appends a column (width at least 10).
    void AddColumn(const char* title, int width, int alignment);
    // width below 1 keeps the width, alignment -1 the alignment, null title the title.
    void SetColumn(int column, const char* title, int width, int alignment);
    void SetColumnTotal(int column, int slot);
    void SetColumnFormat(int column, int format);
    void SetTreeMode(bool on);
    void EnableTotals(bool on);
    void SetOptions(uint32_t value, uint32_t mask);
    uint32_t GetOptions() const;
    void SetRowSpacing(int pixels);
    // scheme 0-7; kind 1-7 or 20-26 (the colour id); colour 0x00BBGGRR.
    void SetColor(int scheme, int kind, uint32_t color);
    // Colour 0-13 of a scheme.
    QColor SchemeColor(int scheme, int index) const;
    // Face (null or empty: the system sans-serif) and character height in
    // pixels (0: 13). Normal, bold and light fonts; relays the rows out.
    void SetFont(const char* face, int size);
    // Pixels of a height in twentieths of a point at the given dots per inch,
    // rounded (195 at 96 dpi gives 13).
    static int FontPixels(int twentieths, int dotsPerInch);
    // The vertical logical dots per inch of the screen showing widget (96 with no screen).
    static int ScreenDotsPerInchY(const QWidget* widget);
    void SetSize(int x, int y, int width, int height);
    void EnableList(bool on);
    bool IsListEnabled() const { return m_enabled; }
    // The owner's texts of kRowOwnerTexts lists (null: none); must outlive the rows.
    void SetTextSource(const RowTextSource* source);

    // The rows. Any thread may call the store directly; window work is queued
    // to this widget's thread.
    RowStore& Store() { return *m_store; }
    const RowStore& Store() const { return *m_store; }
    RowListModel* Model() const { return m_model; }
    QHeaderView* Header() const { return m_header; }
    int ControlId() const { return m_id; }

    // ---- Rows (any thread; the store's operations) --------------------------
    int InsertItem(int position, const char* text, uintptr_t data, uint8_t flags = 0, int state0 = 0, int state1 = 0,
                   bool repaint = false, int level = 0, uint32_t initBits = 0, bool keepFocus = false)
    {
        return m_store->InsertItem(position, text, data, flags, state0, state1, repaint, level, initBits, keepFocus);
    }
    bool DeleteItem(int row, bool repaint = false) { return m_store->DeleteItem(row, repaint); }
    bool DeleteItemAndChildren(int row, bool repaint = false) { return m_store->DeleteItemAndChildren(row, repaint); }
    void MarkForDelete(int row) { m_store->MarkForDelete(row); }
    int DeleteMarked() { return m_store->DeleteMarked(); }
    void DeleteAllItems(bool repaint = false) { m_store->DeleteAllItems(repaint); }
    void SetListSize(int capacity, int growStep = 0) { m_store->SetListSize(capacity, growStep); }
    void SetItemCount(int count) { m_store->SetItemCount(count); }
    int SetItemText(int row, const char* text, bool repaint = false)
    {
        return m_store->SetItemText(row, text, repaint);
    }
    size_t GetItemText(int row, char* out, size_t size) const { return m_store->GetItemText(row, out, size); }
    bool SetItemData(int row, uintptr_t data) { return m_store->SetItemData(row, data); }
    uintptr_t GetItemData(int row) const { return m_store->GetItemData(row); }
    int FindItemData(uintptr_t data, int start = -1) const { return m_store->FindItemData(data, start); }
    bool SetItemState(int row, int slot, int value, bool repaint = true)
    {
        return m_store->SetItemState(row, slot, value, repaint);
    }
    int GetItemState(int row, int slot) const { return m_store->GetItemState(row, slot); }
    bool SetItemStateMask(int row, int slot, int value, int x, int width, int y, int height)
    {
        return m_store->SetItemStateMask(row, slot, value, x, width, y, height);
    }
    int NextItemState(int start, int slot, int value) const { return m_store->NextItemState(start, slot, value); }
    bool SetItemFlags(int row, uint8_t flags, bool repaint = false)
    {
        return m_store->SetItemFlags(row, flags, repaint);
    }
    bool SetItemFlagsOn(int row, uint8_t bits, bool repaint = false)
    {
        return m_store->SetItemFlagsOn(row, bits, repaint);
    }
    bool SetItemFlagsOff(int row, uint8_t bits, bool repaint = false)
    {
        return m_store->SetItemFlagsOff(row, bits, repaint);
    }
    int GetItemFlags(int row) const { return m_store->GetItemFlags(row); }
    bool SetItemColor(int row, int scheme, bool repaint = false) { return m_store->SetItemColor(row, scheme, repaint); }
    int GetItemTextColor(int row) const { return m_store->GetItemTextColor(row); }
    bool SetItemIndent(int row, int column, int blanks) { return m_store->SetItemIndent(row, column, blanks); }
    int GetItemLevel(int row) const { return m_store->GetItemLevel(row); }
    int GetItemShowState(int row) const { return m_store->GetItemShowState(row); }
    int GetItemExpandState(int row) const { return m_store->GetItemExpandState(row); }
    int GetItemDisplayFlags(int row) const { return m_store->GetItemDisplayFlags(row); }
    int CountShow() const { return m_store->CountShow(); }
    int GetItemCount() const { return m_store->GetItemCount(); }
    int GetSelectedCount() const { return m_store->GetSelectedCount(); }
    int GetCurrentItem() const { return m_store->GetCurrentItem(); }
    int GetTopRow() const { return m_store->GetTopRow(); }
    int GetAnchorRow() const { return m_store->GetAnchorRow(); }
    int FindAlphabeticalInsertion(const char* text, bool caseSensitive, bool ascending, int column) const
    {
        return m_store->FindAlphabeticalInsertion(text, caseSensitive, ascending, column);
    }
    void SetRowMark(int slot, int row) { m_store->SetRowMark(slot, row); }
    int GetRowMark(int slot) const { return m_store->GetRowMark(slot); }
    int GetColumnWidth(int column) const;
    int GetColumnCount() const { return static_cast<int>(m_columns.size()); }

    // ---- Selection and tree ---------------------------------------------------
    bool SelectItem(int row, bool on, bool repaint = false) { return m_store->SelectItem(row, on, repaint); }
    int SelectOneItem(int row, int margin = -1, bool expand = false)
    {
        return m_store->SelectOneItem(row, margin, expand);
    }
    int SelectOnlyOne(int margin = -1, bool expand = false) { return m_store->SelectOnlyOne(margin, expand); }
    int ClickItem(int row, int margin) { return m_store->ClickItem(row, margin); }
    int ClickItemAs(int row, int margin, bool plain) { return m_store->ClickItemAs(row, margin, plain); }
    void SelectAll(bool on) { m_store->SelectAll(on); }
    void UnselectAll() { m_store->UnselectAll(); }
    void SelectSubitems(int row) { m_store->SelectSubitems(row); }
    int SelectHiddenReplies() { return m_store->SelectHiddenReplies(); }
    bool IsThreadSelected(int row) const { return m_store->IsThreadSelected(row); }
    int NextSelectedItem(int row, bool forward = true, bool wholeThreads = false) const
    {
        return m_store->NextSelectedItem(row, forward, wholeThreads);
    }
    int NextSelection(int row) const { return m_store->NextSelection(row); }
    void Expand(int row) { m_store->Expand(row); }
    void Collapse(int row) { m_store->Collapse(row); }
    void ToggleExpand(int row) { m_store->ToggleExpand(row); }
    void ExpandAll() { m_store->ExpandAll(); }
    void CollapseAll() { m_store->CollapseAll(); }

    // ---- Repainting and scrolling (any thread; queued when not on the window thread) ----
    void Refresh() { m_store->Refresh(); }
    // Lays the rows out again (fonts, images, size), then refreshes when asked.
    void RecalcLayout(bool refresh);
    void RecalcAll() { RecalcLayout(true); }
    void InvalidateList() { m_store->InvalidateList(); }
    void InvalidateRow(int row) { m_store->InvalidateRow(row); }
    void InvalidateFrom(int row) { m_store->InvalidateFrom(row); }
    void InvalidateCell(int row, int column);
    void InvalidateSelected();
    void UpdateScrollInfo() { m_store->UpdateScrollInfo(); }
    void EnsureVisible(int row, int margin) { m_store->EnsureVisible(row, margin); }
    void ScrollToShownIndex(int index) { m_store->ScrollToShownIndex(index); }
    void EnsureColumnVisible(int column);
    void ShowFocus();
    void HideFocus();

    // ---- Input (window thread; also called by windows that forward their keys and wheel) ----
    // delta: the wheel's angle, positive away from the user; only its sign counts.
    void MouseWheel(int delta);
    void OnKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void OnKeyUp(int key, Qt::KeyboardModifiers modifiers);
    void OnChar(int character, Qt::KeyboardModifiers modifiers);
    // The point (in this widget) of the last click, for a popup menu.
    QPoint GetContextPoint() const { return m_lastClick; }

    // ---- Geometry ---------------------------------------------------------------
    int RowHeight() const { return m_rowHeight; }
    int HeaderHeight() const;
    int RowsPerPage() const { return m_rowsPerPage; }
    int TextHeight() const { return m_textHeight; }
    int FontPixelSize() const { return m_fontSize; }
    // 0 normal, 1 bold, 2 light.
    const QFont& ListFont(int style) const { return m_fonts[style < 0 || style > 2 ? 0 : style]; }
    int IconAreaWidth() const;
    int HorzOffset() const { return m_horzOffset; }
    int TotalColumnWidth() const { return m_totalWidth; }
    bool HasListFocus() const { return m_hasFocus; }
    // The rectangle of a screen line in viewport coordinates.
    QRect LineRect(int line) const;

    // ---- QAbstractItemView ------------------------------------------------------
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = QAbstractItemView::EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

    bool event(QEvent* event) override;
    // Tool tips of option kRowToolTips.
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void updateGeometries() override;

private:
    class StoreWindow;
    friend class StoreWindow;
    friend class RowListModel;

    struct Column
    {
        int width = 0;
        int left = 0;
        int alignment = kAlignLeft;
        int format = kFormatText;
        int totalSlot = -1;
    };
    struct ImageListEntry
    {
        RowImageList images;
        int flags = 0;
    };
    struct IconMapEntry
    {
        int slot;
        int image;
        int substitute;
    };

    // Layout, painting and scrolling (CRowListPaint.cpp).
    void InitColors();
    void CreateFonts(const char* face, int size);
    void LayoutRows();
    void LayoutHeader();
    void RecomputeColumns();
    void SyncVertScroll();
    void SyncHorzScroll();
    void ScrollRowsBy(int delta);
    void SetHorzOffset(int pixels);
    void WindowRefresh();
    int FirstDrawnList() const;
    int IconLeft(int list) const;
    QRect ColumnRect(int line, int column) const;
    void PaintLine(QPainter& painter, int line, int row);
    int MapIcon(int slot, int image) const;
    void OnHeaderTrack(int column, int width);
    void OnHeaderItemChanged();
    void OnHeaderItemClick(int column);
    bool IsWindowThread() const { return m_store->IsWindowThread(); }

    // Notifications and input (CRowListInput.cpp).
    void Notify(const RowListNotification& notification);
    void Notify(int code, int64_t value);
    void NotifyActivity();
    void DeliverNotification(const RowListNotification& notification);
    void ClickIcon(int row, int list);
    void MoveFocusLine(int oldFocus, int newFocus);
    // The row under a viewport point (-1 outside the rows or below the last
    // row) and the icon cell hit (-1 none).
    int HitTest(const QPoint& point, int* iconList) const;
    int LastShownRow() const;

    std::unique_ptr<RowStore> m_store;
    std::unique_ptr<StoreWindow> m_window;
    RowListModel* m_model = nullptr;
    QHeaderView* m_header = nullptr;
    QObject* m_headerViewport = nullptr;  // watched for the end of a column drag
    RowListOwner* m_owner = nullptr;
    int m_id = 0;
    bool m_created = false;
    bool m_enabled = true;
    bool m_verticalBar = true;
    bool m_horizontalBar = true;
    bool m_hasFocus = false;
    bool m_shift = false;
    bool m_ctrl = false;
    bool m_syncingBars = false;
    bool m_settingHeader = false;
    int m_rowHeight = 18;
    int m_rowsPerPage = 1;
    int m_textHeight = 16;
    int m_fontSize = kRowListDefaultFontPixels;
    int m_rowSpacing = 2;
    int m_horzOffset = 0;
    int m_totalWidth = 0;
    QPoint m_lastClick;
    std::vector<Column> m_columns;
    std::vector<ImageListEntry> m_imageLists;
    std::vector<IconMapEntry> m_iconMap;
    QFont m_fonts[3];
    uint32_t m_colors[kRowListSchemes][kRowListSchemeColors] = {};
};
