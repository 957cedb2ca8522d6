/*
 * Builds the world the newsgroup picker tests run in and drives the widgets by sending them
 * synthetic Qt events. SetUp lays the steps on top of the base fixture in a fixed order: sort
 * option, table file, load, categories, servers, box script; TearDown drops the script first and
 * the base fixture last. The helpers hold no state of their own: some read a picker's rows back as
 * text or an index, others send clicks, keys and ticks to the controls. Events go through
 * sendEvent, so their handlers have run by the time a helper returns.
 */
#pragma once
// The newsgroup pickers' window tests: a newsgroup table of their own with
// two servers, an "ng.cat", scripted boxes, and helpers that type into the
// filter box, tick the picker's timer and click rows.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "interest/igclass.h"
#include "ui/base/MessageBox.h"
#include "ui/core/CFastList.h"
#include "ui/core/CTimeEdit.h"
#include "ui/interest/NgPicker.h"
#include "ui/transfer/tests/NgWindowFixture.h"

class NgPickerFixture : public NgWindowFixture
{
protected:
    void SetUp() override
    {
        NgWindowFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Saved before the overwrite because cfg is shared with other tests; TearDown puts it
        // back.
        m_sortOrder = cfg.newsgroupListOption;
        cfg.newsgroupListOption = 1;
        // index, name, servers, new on, flags, count
        WriteFile(Data("ng.dat"), TableBytes({
                                      {1, "alt.binaries.pictures", 1, 0, 0, 500},
                                      {2, "Alt.Comp.Binaries", 3, 0, 0, 500},
                                      {3, "comp.binaries.ibm", 2, 0, 0, 70},
                                      {4, "comp.lang.c", 1, 0, 0, 300},
                                      {5, "comp.lang.python", 1, 0, 0, 7000},
                                      {6, "<b>rec.bold</b>", 1, 0, 0, 9},
                                  }));
        // A failed load leaves SetUp here, with both server pointers still null and no box script;
        // TearDown copes with that state.
        ASSERT_TRUE(OpenAndLoad());
        // Categories nest by braces: comp.lang.python sits two levels down, under Languages in
        // Computers. Three of the six newsgroups, such as comp.binaries.ibm, are in no category.
        WriteText(Program("ng.cat"), "Computers {\n comp.lang.c\n Languages {\n comp.lang.python\n }\n"
                                     " Binaries {\n alt.binaries.pictures\n }\n}\n");
        m_a = AddServer(0);
        m_b = AddServer(1);
        m_script = std::make_unique<ScopedBoxScript>();
    }

    void TearDown() override
    {
        m_script.reset();
        igDeleteAll();
        cfg.newsgroupListOption = m_sortOrder;
        cfg.saveNeeded = 0;
        NgWindowFixture::TearDown();
    }

    // An interest group listed with the newsgroups given, scanning the servers of mask.
    static igclass* MakeGroup(std::initializer_list<int> newsgroups, uint32_t servers = 1)
    {
        auto made = std::make_unique<igclass>();
        made->kind = kIgInterest;
        made->allServers = 0;
        made->serverMask = servers;
        // Sized before the first Set; the table's indexes run from 1 to 6.
        made->newsgroupSet.Resize(8);
        for (int i : newsgroups)
            made->newsgroupSet.Set(i);
        return igInsert(std::move(made));
    }

    static std::vector<std::string> Names(const NgPicker& picker)
    {
        std::vector<std::string> names;
        const NgSelection& rows = picker.Rows();
        // Follows the picker's row order and marks a row with a nonzero state, as in "comp.lang.c
        // *".
        for (int r = 0; r < rows.Count(); ++r)
            names.push_back(std::string(rows.Entry(r)->name) + (rows.States()[r] != 0 ? " *" : ""));
        return names;
    }

    static int RowOf(const NgPicker& picker, const char* name)
    {
        // The comparison is case-sensitive, so "alt.comp.binaries" gives -1 although
        // "Alt.Comp.Binaries" is listed.
        for (int r = 0; r < picker.Rows().Count(); ++r)
            if (std::string(picker.Rows().Entry(r)->name) == name)
                return r;
        return -1;
    }

    static void Click(CFastList* list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool twice = false)
    {
        const QPointF at(100, list->RowY(row) + list->RowHeight() / 2);
        QWidget* viewport = list->viewport();
        // A double click is sent as the one event, without the ordinary press and release that
        // come first from a real mouse.
        QMouseEvent press(twice ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at, viewport->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, modifiers);
        QApplication::sendEvent(viewport, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            modifiers);
        QApplication::sendEvent(viewport, &release);
    }

    static void Type(CTimeEdit* edit, const QString& text)
    {
        for (QChar c : text) {
            // Qt's key codes for letters are those of the capitals, so "c" goes out as Key_C while
            // the event's text stays "c".
            QKeyEvent key(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &key);
        }
    }

    // Empties the filter box as a user would (select all, Backspace).
    static void Erase(CTimeEdit* edit)
    {
        edit->selectAll();
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(edit, &key);
    }

    // Ticks until the filter box's pause ends (at most its delay and a few more).
    static bool TickUntilRefill(NgPicker& picker)
    {
        // The bound makes a filter that never refills return false instead of hanging the test.
        for (int i = 0; i < 20; ++i)
            if (picker.OnTick())
                return true;
        return false;
    }

    static QTreeWidgetItem* TreeItem(QTreeWidget* tree, const char* name)
    {
        const QList<QTreeWidgetItem*> items = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
        // A name found twice gives null just like a missing one, so a test never works on an
        // ambiguous item.
        return items.size() == 1 ? items[0] : nullptr;
    }

    sib* m_a = nullptr;
    sib* m_b = nullptr;
    int m_sortOrder = 1;
    std::unique_ptr<ScopedBoxScript> m_script;
};
