#pragma once
// The program's report list: a list of rows in columns that draws each row
// itself, so that a selected row is highlighted as the highlight mode says:
//   0  only the first column's label (its text width and a margin),
//   1  from the label's left edge to the end of the last column,
//   2  from the label's left edge to the right edge of the list.
// Column dividers cannot be dragged narrower than kMinColumnWidth pixels.
// A window-thread control: no locking.
#include <QList>
#include <QPixmap>
#include <QTreeView>

class CReptList : public QTreeView
{
    Q_OBJECT
public:
    static constexpr int kMinColumnWidth = 32;
    // The kind of image list that SetStateImageList remembers.
    static constexpr int kStateImageList = 2;
    // The model role of an item's state image: an int, 1 for the first image
    // of the state image list, 0 for none.
    static constexpr int kStateImageRole = Qt::UserRole + 0x2A0;

    explicit CReptList(QWidget* parent = nullptr);

    // Remembers list (may be null) when kind is kStateImageList; other kinds are
    // ignored. The list must outlive the control or be replaced.
    void SetStateImageList(const QList<QPixmap>* list, int kind);
    const QList<QPixmap>* StateImageList() const { return m_stateImages; }

    // Modes 0 to 2 are taken and the control is redrawn; returns the previous mode.
    int SetHighlightMode(int mode);
    int HighlightMode() const { return m_mode; }

    // The margin around texts: two blank widths of the font.
    int Margin() const;
    // The highlight rectangle of a row in viewport coordinates.
    QRect HighlightRect(const QModelIndex& index) const;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class CReptListDelegate;
    // The first column's label: its cell less the state and small images.
    QRect LabelRect(const QModelIndex& index) const;
    int StateImageWidth(const QModelIndex& index) const;
    void RedrawFocusedAndSelected();

    int m_mode = 1;
    const QList<QPixmap>* m_stateImages = nullptr;
};
