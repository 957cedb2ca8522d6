#pragma once
// A list window for very long lists (every newsgroup a server carries): it
// paints only the visible rows, straight from arrays its owner keeps (one
// text pointer and one state byte per row), and copies no text. A row text
// holds its column texts separated by TABs. One optional icon or check mark
// per row, a row of header buttons, and a multiple selection kept as one bit
// per row.
//
// The owner hears of clicks through Notify(code, row):
//   0x2000  the selection changed by a click (row 0)
//   0x2001  a row was double-clicked; it is now the only selected row
//   0x2002  a click in the icon cell set the row's state byte
//   0x2004  a click in the icon cell cleared the row's state byte
// The signal is emitted after the list's own work is done; an owner that
// changes the list in answer connects it queued.
#include <QAbstractScrollArea>
#include <QPixmap>
#include <cstdint>
#include <vector>

#include "core/Bitvec.h"

class CHdButton;

constexpr int kFlSelectionChanged = 0x2000;
constexpr int kFlDoubleClick = 0x2001;
constexpr int kFlStateSet = 0x2002;
constexpr int kFlStateCleared = 0x2004;

// Option bit: the state byte is a check state shown with the list's own check
// images and toggled by a click in the icon cell.
constexpr uint32_t kFlCheckBoxes = 1;

class CFastList : public QAbstractScrollArea
{
    Q_OBJECT
public:
    // fontHeight: the pixel height of the list's sans-serif font.
    CFastList(int id, uint32_t options, int fontHeight, QWidget* parent = nullptr);
    ~CFastList() override;

    // alignment 0 left, 2 right, 6 centred. At most 10 columns. The first
    // column with a non-empty title makes the header row.
    void AddColumn(const QString& title, int width, int alignment);
    void SetColumnWidth(int column, int width);
    // The owner's arrays; they must hold at least as many entries as the row
    // count. states may be null. A null text draws an empty row.
    void SetItemArrays(const char* const* texts, const uint8_t* states);
    // Icons, one per state value (image number = state - 1 without the check
    // option, = state with it); the icon cell becomes the first image's width + 2.
    void SetImageList(std::vector<QPixmap> images);
    // The row count: the selection is resized and cleared, no anchor, top row
    // 0. Does not repaint.
    void SetItemCount(int n);
    int GetItemCount() const { return m_count; }
    // The owner's text of row (tab-separated columns), or null.
    const char* RowText(int row) const
    {
        return m_texts != nullptr && row >= 0 && row < m_count ? m_texts[row] : nullptr;
    }
    // The next selected row after `after` (-1 starts at the beginning), or -1.
    int GetNextSelected(int after) const;
    int SelectedCount() const { return m_selection.CountSet(0, -1); }
    // Makes row the only selected row and the anchor.
    void SelectRow(int row);
    void ClearSelection();
    void Invalidate();
    void InvalidateRow(int row);
    // Page Up, Page Down, Up and Down (the filter box forwards them).
    void HandleKey(int key);
    // A wheel turn of angleDelta eighths of a degree.
    void WheelBy(int angleDelta);

    int Id() const { return m_id; }
    int TopRow() const { return m_top; }
    int RowsPerPage() const { return m_rowsPerPage; }
    int RowHeight() const { return m_rowHeight; }
    int Anchor() const { return m_anchor; }
    int ColumnCount() const { return static_cast<int>(m_columns.size()); }
    CHdButton* HeaderButton(int column) const;
    // Where row sits in the viewport (the rows area); y of its top edge.
    int RowY(int row) const { return (row - m_top) * m_rowHeight; }
    // The x where column's text would begin for left alignment (the icon
    // cell excluded), in viewport coordinates.
    int ColumnX(int column) const;
    int IconCellWidth() const { return m_iconCell; }

    // Rows whose texts paint has read since the last reset, and the parts it
    // drew (tests).
    int64_t RowsPainted() const { return m_rowsPainted; }
    int64_t PartsPainted() const { return m_partsPainted; }
    void ResetPaintCounters() { m_rowsPainted = m_partsPainted = 0; }
    // The texts the last paint drew, "row:column:text" (tests; kept only when enabled).
    void KeepPaintedTexts(bool on) { m_keepTexts = on; }
    const std::vector<QString>& PaintedTexts() const { return m_paintedTexts; }

    // The check images (0 clear, 1 set) and the subscribed marker (image 0),
    // 12 pixels wide, drawn in code.
    static std::vector<QPixmap> CheckImages();
    static std::vector<QPixmap> MarkerImages();

signals:
    void Notify(int code, int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Column
    {
        CHdButton* button = nullptr;
        int width = 0;
        int x = 0;
        int alignment = 0;
        QString title;
    };
    void Layout();
    void UpdateScrollRange();
    void ScrollTo(int top);
    int RowAt(int y) const;
    void RepaintRows();

    int m_id;
    uint32_t m_options;
    int m_fontHeight;
    int m_rowHeight = 17;
    int m_count = 0;
    const char* const* m_texts = nullptr;
    const uint8_t* m_states = nullptr;
    std::vector<QPixmap> m_images;
    int m_iconCell = 0;
    int m_iconHeight = 0;
    int m_top = 0;
    int m_rowsPerPage = 0;
    int m_headerHeight = 0;
    std::vector<Column> m_columns;
    Bitvec m_selection;
    int m_anchor = -1;
    bool m_settingScroll = false;
    int64_t m_rowsPainted = 0;
    int64_t m_partsPainted = 0;
    bool m_keepTexts = false;
    std::vector<QString> m_paintedTexts;
};
