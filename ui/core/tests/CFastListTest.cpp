// The fast list and its filter box on 100,000 rows: clicks with and without
// Ctrl and Shift, the icon cell, double clicks, rows whose TAB parts do not
// match the columns, painting cost bound to the visible rows, and the filter
// box's countdown driven tick by tick.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <string>
#include <vector>

#include "ui/base/tests/UiTestMain.h"
#include "ui/core/CFastList.h"
#include "ui/core/CHdButton.h"
#include "ui/core/CTimeEdit.h"

namespace {

struct Heard
{
    int code;
    int row;
};

class FastList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureUiApplication();
        Make(100000, kFlCheckBoxes);
    }

    void Make(int rows, uint32_t options)
    {
        m_list = std::make_unique<CFastList>(105, options, 15);
        m_list->resize(400, 300);
        m_list->AddColumn("Newsgroup", 250, 0);
        m_list->AddColumn("# Messages", 100, 2);
        m_strings.clear();
        m_strings.reserve(static_cast<size_t>(std::min(rows, 1000)));
        for (int i = 0; i < std::min(rows, 1000); ++i)
            m_strings.push_back("group." + std::to_string(i) + "\t" + std::to_string(i * 10));
        m_texts.assign(static_cast<size_t>(rows), nullptr);
        for (int i = 0; i < rows; ++i)
            m_texts[static_cast<size_t>(i)] = m_strings[static_cast<size_t>(i % 1000)].c_str();
        m_states.assign(static_cast<size_t>(rows), 0);
        m_list->SetItemArrays(m_texts.data(), m_states.data());
        m_list->SetItemCount(rows);
        m_heard.clear();
        QObject::connect(m_list.get(), &CFastList::Notify, [this](int code, int row) {
            m_heard.push_back({code, row});
        });
        m_list->show();
        QApplication::processEvents();
    }

    // A click in the middle of the row's text (x past the icon cell) or at x.
    void Press(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int x = 100, bool twice = false)
    {
        const QPointF at(x, m_list->RowY(row) + m_list->RowHeight() / 2);
        QWidget* viewport = m_list->viewport();
        const QPointF global = viewport->mapToGlobal(at);
        QMouseEvent press(twice ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                          Qt::LeftButton, modifiers);
        QApplication::sendEvent(viewport, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, modifiers);
        QApplication::sendEvent(viewport, &release);
    }

    std::vector<int> Selected() const
    {
        std::vector<int> rows;
        for (int r = m_list->GetNextSelected(-1); r >= 0; r = m_list->GetNextSelected(r))
            rows.push_back(r);
        return rows;
    }

    std::unique_ptr<CFastList> m_list;
    std::vector<std::string> m_strings;
    std::vector<const char*> m_texts;
    std::vector<uint8_t> m_states;
    std::vector<Heard> m_heard;
};

TEST_F(FastList, ClicksWithCtrlAndShiftBuildTheSelection)
{
    struct Step
    {
        int row;
        Qt::KeyboardModifiers modifiers;
        std::vector<int> selected;
        int anchor;
    };
    // Starts after SetItemCount: no anchor.
    const std::vector<Step> steps = {
        {5, Qt::ShiftModifier, {5}, 5},               // Shift without an anchor: that row, now the anchor
        {8, Qt::ShiftModifier, {5, 6, 7, 8}, 5},      // a range from the anchor
        {3, Qt::ShiftModifier, {3, 4, 5}, 5},         // the other way, the old range cleared
        {10, Qt::ControlModifier, {3, 4, 5, 10}, 5},  // Ctrl adds
        {4, Qt::ControlModifier, {3, 4, 5, 10}, 5},   // Ctrl on a selected row keeps it
        {7, Qt::NoModifier, {7}, 7},                  // a plain click: only that row
        {2, Qt::NoModifier, {2}, 2},
    };
    for (const Step& step : steps) {
        m_heard.clear();
        Press(step.row, step.modifiers);
        EXPECT_EQ(Selected(), step.selected) << "click on " << step.row;
        EXPECT_EQ(m_list->Anchor(), step.anchor) << "click on " << step.row;
        ASSERT_EQ(m_heard.size(), 1u);
        EXPECT_EQ(m_heard[0].code, kFlSelectionChanged);
    }
    // The last rows of 100,000 are reached and selectable.
    m_list->HandleKey(Qt::Key_PageDown);
    EXPECT_EQ(m_list->TopRow(), m_list->RowsPerPage());
    for (int i = 0; i < 10000; ++i)
        m_list->HandleKey(Qt::Key_PageDown);
    EXPECT_EQ(m_list->TopRow(), 100000 - m_list->RowsPerPage());
    Press(99999);
    EXPECT_EQ(Selected(), std::vector<int>{99999});
    m_list->HandleKey(Qt::Key_Up);
    EXPECT_EQ(m_list->TopRow(), 100000 - m_list->RowsPerPage() - 1);
    // Below the last row nothing happens.
    m_list->SetItemCount(3);
    m_heard.clear();
    Press(5);
    EXPECT_TRUE(m_heard.empty());
    EXPECT_TRUE(Selected().empty());
}

TEST_F(FastList, IconCellTogglesTheStateAndKeepsTheSelection)
{
    Press(4);
    Press(6, Qt::ControlModifier);
    m_states[5] = 1;
    m_heard.clear();
    Press(5, Qt::NoModifier, 8);  // inside the icon cell
    EXPECT_EQ(m_states[5], 0);
    ASSERT_EQ(m_heard.size(), 1u);
    EXPECT_EQ(m_heard[0].code, kFlStateCleared);
    EXPECT_EQ(m_heard[0].row, 5);
    EXPECT_EQ(Selected(), (std::vector<int>{4, 6}));
    m_heard.clear();
    Press(5, Qt::NoModifier, 8);
    EXPECT_EQ(m_states[5], 1);
    ASSERT_EQ(m_heard.size(), 1u);
    EXPECT_EQ(m_heard[0].code, kFlStateSet);
    EXPECT_EQ(Selected(), (std::vector<int>{4, 6}));
}

TEST_F(FastList, DoubleClickSelectsTheRowAloneAndTellsTheOwner)
{
    Press(1);
    Press(9, Qt::ShiftModifier);
    m_heard.clear();
    Press(12, Qt::NoModifier, 100, true);
    EXPECT_EQ(Selected(), std::vector<int>{12});
    EXPECT_EQ(m_list->Anchor(), 12);
    ASSERT_FALSE(m_heard.empty());
    EXPECT_EQ(m_heard.back().code, kFlDoubleClick);
    EXPECT_EQ(m_heard.back().row, 12);
}

TEST_F(FastList, RowPartsFollowTheColumns)
{
    // fewer parts, exact, more parts than the two columns, an empty row
    static const char* const texts[] = {"only.name", "name\t1,234", "a\tb\tc\td", nullptr, "\t"};
    static uint8_t states[5] = {};
    m_list->SetItemArrays(texts, states);
    m_list->SetItemCount(5);
    m_list->KeepPaintedTexts(true);
    m_list->ResetPaintCounters();
    m_list->viewport()->grab();
    const std::vector<QString> expected = {"0:0:only.name", "1:0:name", "1:1:1,234", "2:0:a", "2:1:b", "4:0:", "4:1:"};
    EXPECT_EQ(m_list->PaintedTexts(), expected);
    EXPECT_EQ(m_list->RowsPainted(), 5);
}

TEST_F(FastList, PaintingReadsOnlyTheVisibleRows)
{
    std::vector<int64_t> rowsRead;
    for (int rows : {1000, 1000000}) {
        Make(rows, 0);
        m_list->HandleKey(Qt::Key_PageDown);
        m_list->ResetPaintCounters();
        m_list->viewport()->grab();
        rowsRead.push_back(m_list->RowsPainted());
    }
    EXPECT_EQ(rowsRead[0], rowsRead[1]);
    EXPECT_GT(rowsRead[0], 0);
    EXPECT_LE(rowsRead[0], m_list->RowsPerPage() + 1);
}

TEST_F(FastList, HeaderRowAndButtons)
{
    ASSERT_EQ(m_list->ColumnCount(), 2);
    CHdButton* first = m_list->HeaderButton(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->CommandId(), 101);
    EXPECT_EQ(m_list->HeaderButton(1)->CommandId(), 102);
    EXPECT_EQ(m_list->HeaderButton(1)->Alignment(), 2);
    first->click();
    EXPECT_FALSE(first->isDown());
    // The header takes one row height + 5 above the rows.
    EXPECT_EQ(m_list->viewport()->geometry().top() - m_list->contentsRect().top(), m_list->RowHeight() + 5);
    // A list whose first title is empty has no header row.
    CFastList bare(106, 0, 15);
    bare.AddColumn("", 100, 0);
    EXPECT_EQ(bare.HeaderButton(0), nullptr);
}

TEST(TimeEdit, TicksAfterThePauseOnlyOnce)
{
    EnsureUiApplication();
    CFastList list(105, 0, 15);
    list.resize(300, 200);
    std::vector<const char*> texts(1000, "name\t1");
    list.AddColumn("Newsgroup", 200, 0);
    list.SetItemArrays(texts.data(), nullptr);
    list.SetItemCount(1000);
    CTimeEdit edit;
    edit.SetDelay(12);
    edit.SetKeyTarget(&list);
    edit.SetWheelTarget(&list);
    auto type = [&edit](const QString& character) {
        QKeyEvent press(QEvent::KeyPress, character[0].toUpper().unicode(), Qt::NoModifier, character);
        QApplication::sendEvent(&edit, &press);
    };
    // Three characters 50 ms (5 ticks) apart, then ticks until well past the pause.
    std::vector<int> trueAt;  // tick numbers (10 ms each) counted from the third character
    type("a");
    for (int t = 0; t < 5; ++t)
        EXPECT_FALSE(edit.Tick());
    type("b");
    for (int t = 0; t < 5; ++t)
        EXPECT_FALSE(edit.Tick());
    type("c");
    for (int t = 1; t <= 40; ++t)
        if (edit.Tick())
            trueAt.push_back(t);
    EXPECT_EQ(trueAt, std::vector<int>{12});
    EXPECT_EQ(edit.text(), "abc");

    // Scrolling keys and the wheel go to the list, not the edit.
    QKeyEvent pageDown(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QApplication::sendEvent(&edit, &pageDown);
    EXPECT_EQ(list.TopRow(), list.RowsPerPage());
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(&edit, &down);
    EXPECT_EQ(list.TopRow(), list.RowsPerPage() + 1);
    EXPECT_EQ(edit.Countdown(), 0);  // navigation is no typing
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&edit, &wheel);
    EXPECT_EQ(list.TopRow(), list.RowsPerPage() + 1 + QApplication::wheelScrollLines());
    // The wheel never moves above the first row.
    for (int i = 0; i < 100; ++i)
        list.WheelBy(120);
    EXPECT_EQ(list.TopRow(), 0);
}

}  // namespace
