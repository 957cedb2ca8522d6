#pragma once
// The filter bar above the message list: a drop-down list of every display
// filter and the "Filters" button that opens the filter list dialog.
//
// How the message list uses it:
//  - creates it once as its child: new CFilters(view, kFilterBarId,
//    QRect(0, 0, view->width(), kFilterBarHeight)), and moves it with
//    setGeometry when the view is resized (the controls keep their places);
//  - connects FilterChosen: the bar posts its choice (the command of id 4003
//    with code 6100 and the filter), so the slot runs from the event loop
//    after the choice, never inside the bar's own handling;
//  - selects each group's filter with SelectByType (a built-in, the group's
//    remembered type) or SelectByName (type 0); these do not post, the
//    caller applies the returned filter itself;
//  - after the list dialog changed what the bar shows, the bar re-applies its
//    current filter through FilterChosen (also when "Defaults" replaced it
//    or the dialog deleted it: then "All messages").
// The bar holds every filter of its list by reference, so a filter the
// dialog removed stays valid for whoever still holds it.
#include <QRect>
#include <QWidget>
#include <vector>

#include "msglist/DisplayFilter.h"

class QComboBox;
class QPushButton;

constexpr int kFilterBarId = 4003;       // the bar's command id in the message list
constexpr int kFilterChosenCode = 6100;  // the command code of a chosen filter
constexpr int kFilterBarHeight = 27;

class CFilters : public QWidget
{
    Q_OBJECT
public:
    // Creates the bar as the visible child "filters" of owner at rect and fills it.
    CFilters(QWidget* owner, int id, const QRect& rect);
    ~CFilters() override;

    // Refills the drop-down with every filter in list order and reselects the
    // filter FindDisplayFilter gives for the current name.
    void Fill();
    // Look the filter up, select it and make its name the current name; no post.
    DisplayFilterPtr SelectByName(const char* name);
    DisplayFilterPtr SelectByType(int type);
    // Looks filter up again by its name, selects it and posts FilterChosen.
    void Apply(const DisplayFilterPtr& filter);

    int GetId() const { return m_id; }
    const char* GetCurrentName() const { return m_currentName; }
    QComboBox* FilterBox() const { return m_box; }
    QPushButton* FiltersButton() const { return m_button; }

signals:
    // The command (GetId(), kFilterChosenCode) with the filter, posted.
    void FilterChosen(DisplayFilterPtr filter);

private:
    void Select(const DisplayFilterPtr& filter);
    void OnCloseUp(int index);
    void OnFiltersButton();

    QWidget* m_owner;
    int m_id;
    QComboBox* m_box;
    QPushButton* m_button;
    char m_currentName[kFilterNameSize] = {};
    std::vector<DisplayFilterPtr> m_items;  // the filter of each drop-down item
};

Q_DECLARE_METATYPE(DisplayFilterPtr)
