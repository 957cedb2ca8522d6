// The report list: its divider limit, its highlight modes and the grabs of them.
#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QStandardItemModel>

#include <filesystem>

#include "ui/base/tests/UiTestMain.h"
#include "ui/core/CReptList.h"

namespace {

// Checks a shown list of four rows and three columns from the outside, by sending mouse events to
// its header and by reading pixels of a grab of its viewport. SetUp gives the list a fixed
// palette, a width of 600 and column widths of 200, 100 and 150, and the x positions probed in the
// tests are worked out from those numbers. A selected spot is recognised by comparing its pixel
// with this exact colour, so palette and probes have to change together.
const QColor kHighlight(0, 0, 200);

class ReptList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureUiApplication();
        m_model.setColumnCount(3);
        m_model.setHorizontalHeaderLabels({"File", "Size", "Group"});
        // Row 2 gets an empty third text, which the last test looks for, and the sizes run from
        // 1000 to 4000.
        for (int row = 0; row < 4; ++row) {
            QList<QStandardItem*> items{new QStandardItem(QString("file%1.rar").arg(row)),
                                        new QStandardItem(QString::number(1000 * (row + 1))),
                                        new QStandardItem(row == 2 ? QString() : QStringLiteral("alt.binaries.test"))};
            items[1]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_model.appendRow(items);
        }
        QPalette palette = m_list.palette();
        // Both groups get the same colours, so the pixel checks do not depend on whether the
        // window is active when it is grabbed.
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Highlight, kHighlight);
            palette.setColor(group, QPalette::HighlightedText, Qt::white);
            palette.setColor(group, QPalette::Base, Qt::white);
            palette.setColor(group, QPalette::Text, Qt::black);
        }
        m_list.setPalette(palette);
        m_list.setModel(&m_model);
        m_list.resize(600, 200);
        // The columns cover x 0 to 199, 200 to 299 and 300 to 449, which leaves 450 to 599 as
        // empty space right of the items.
        m_list.header()->resizeSection(0, 200);
        m_list.header()->resizeSection(1, 100);
        m_list.header()->resizeSection(2, 150);
        m_list.show();
        ASSERT_TRUE(RunEventsUntil([&] { return m_list.isVisible(); }));
    }

    // Drags the right divider of section by dx pixels with the mouse.
    void DragDivider(int section, int dx)
    {
        QHeaderView* header = m_list.header();
        QWidget* target = header->viewport();
        // The last pixel of the section lies within the header's grip for its right divider: x is
        // 199 for section 0 at a width of 200.
        const QPoint from(header->sectionViewportPosition(section) + header->sectionSize(section) - 1,
                          header->height() / 2);
        const QPoint to = from + QPoint(dx, 0);
        QMouseEvent press(QEvent::MouseButtonPress, from, target->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        // The integer division may round the steps between, but the last one lands exactly on the
        // target: a dx of -50 gives -12, -25, -37 and -50.
        for (int step = 1; step <= 4; ++step) {
            const QPoint at = from + QPoint(dx * step / 4, 0);
            // A move has no button that caused it, while the left one is still reported as held;
            // without that the header would not go on resizing.
            QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(target, &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, to, target->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release);
    }

    // Whether the pixel at x in the middle of row is the highlight colour.
    static bool Highlighted(const QImage& image, const QRect& row, int x)
    {
        return QColor(image.pixel(x, row.center().y())) == kHighlight;
    }

    QStandardItemModel m_model;
    CReptList m_list;
};

TEST_F(ReptList, DividerDraggedBelowTheMinimumStops)
{
    DragDivider(0, -50);
    EXPECT_EQ(m_list.header()->sectionSize(0), 150);
    // The column is 150 wide by now, so this drag asks for -40 and only the limit can stop it.
    DragDivider(0, -190);
    EXPECT_EQ(m_list.header()->sectionSize(0), CReptList::kMinColumnWidth);
    // A width set below the minimum in code stops there too.
    m_list.header()->resizeSection(1, 10);
    EXPECT_EQ(m_list.header()->sectionSize(1), CReptList::kMinColumnWidth);
    m_list.header()->resizeSection(1, 40);
    EXPECT_EQ(m_list.header()->sectionSize(1), 40);
}

TEST_F(ReptList, HighlightModeIsTakenUpToTwo)
{
    EXPECT_EQ(m_list.HighlightMode(), 1);
    // The setter returns the mode in force before the call. A value outside 0 to 2 changes
    // nothing, so 3 and -1 both return 0 and leave 0 set.
    EXPECT_EQ(m_list.SetHighlightMode(0), 1);
    EXPECT_EQ(m_list.SetHighlightMode(3), 0);
    EXPECT_EQ(m_list.HighlightMode(), 0);
    EXPECT_EQ(m_list.SetHighlightMode(-1), 0);
    EXPECT_EQ(m_list.SetHighlightMode(2), 0);
    EXPECT_EQ(m_list.HighlightMode(), 2);
}

TEST_F(ReptList, ModesHighlightLabelRowOrWholeWidth)
{
    struct Case
    {
        int mode;
        bool labelEnd;      // just right of the label's text in the first column
        bool lastColumn;    // inside the last column
        bool rightOfItems;  // right of the last column
    };
    const Case cases[] = {{0, false, false, false}, {1, true, true, false}, {2, true, true, true}};
    m_list.selectionModel()->select(m_model.index(1, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/artefacts");
    std::filesystem::create_directories(folder.toStdString());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        m_list.SetHighlightMode(c.mode);
        const QImage image = m_list.viewport()->grab().toImage();
        const QRect selected = m_list.visualRect(m_model.index(1, 0));
        const QRect other = m_list.visualRect(m_model.index(0, 0));
        // The label's start is highlighted in every mode; unselected rows never are.
        EXPECT_TRUE(Highlighted(image, selected, 2));
        EXPECT_FALSE(Highlighted(image, other, 2));
        // Column 0 ends at 199, so 190 lies past the short label; 440 lies in the last column,
        // which ends at 449; 590 lies beyond it but still inside the list.
        EXPECT_EQ(Highlighted(image, selected, 190), c.labelEnd);
        EXPECT_EQ(Highlighted(image, selected, 200 + 100 + 140), c.lastColumn);
        EXPECT_EQ(Highlighted(image, selected, 590), c.rightOfItems);
        EXPECT_TRUE(image.save(folder + QString("/report-list-mode%1.png").arg(c.mode)));
    }
}

TEST_F(ReptList, RightAlignedColumnKeepsItsTextAtTheRightMargin)
{
    m_list.SetHighlightMode(1);
    // A highlighted background would count as dark below: qGray of (0, 0, 200) is 31, under the
    // limit of 128.
    m_list.clearSelection();
    const QImage image = m_list.viewport()->grab().toImage();
    const QRect row = m_list.visualRect(m_model.index(3, 1));
    // Stays -1 when no dark pixel is found, which the assertion after the loop turns into a
    // failure before the positions are compared.
    int rightmostDark = -1;
    int leftmostDark = 10000;
    for (int x = row.left(); x <= row.right(); ++x)
        for (int y = row.top(); y <= row.bottom(); ++y)
            if (qGray(image.pixel(x, y)) < 128) {
                rightmostDark = std::max(rightmostDark, x);
                leftmostDark = std::min(leftmostDark, x);
            }
    ASSERT_GE(rightmostDark, 0);
    // The last dark pixel may lie from 3 pixels left of the margin's edge to 1 right of it, which
    // leaves room for the blank side and smoothing of the last digit.
    EXPECT_GT(rightmostDark, row.right() - m_list.Margin() - 4);
    EXPECT_LE(rightmostDark, row.right() - m_list.Margin() + 1);
    EXPECT_GT(leftmostDark, row.left() + row.width() / 2);
    // An empty text draws nothing in its column.
    const QRect empty = m_list.visualRect(m_model.index(2, 2));
    bool drawn = false;
    for (int x = empty.left(); x <= empty.right(); ++x)
        drawn = drawn || qGray(image.pixel(x, empty.center().y())) < 128;
    EXPECT_FALSE(drawn);
}

}  // namespace
