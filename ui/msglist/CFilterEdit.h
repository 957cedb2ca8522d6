#pragma once
// "Custom Filter Entry": the sheet that edits one display filter, with the
// pages General, Conditions, Attachments and Limits. It works on the filter
// itself: each page fills its controls from the filter when it is shown and
// writes them back when it is left (another page chosen, or OK); a page that
// refuses to be left keeps the sheet on it. So a Cancel keeps what pages
// left earlier had written.
#include <QDialog>
#include <QWidget>
#include <vector>

#include "msglist/DisplayFilter.h"

class QPushButton;
class QTabWidget;

// One page of the sheet.
class CFilterEditPage : public QWidget
{
    Q_OBJECT
public:
    CFilterEditPage(DisplayFilter& filter, QWidget* parent) : QWidget(parent), m_filter(filter) {}
    // Fills the controls from the filter.
    virtual void OnSetActive() = 0;
    // Writes the controls into the filter; false keeps the sheet on the page.
    virtual bool OnKillActive() = 0;

protected:
    DisplayFilter& m_filter;
};

class CFilterEditGeneral;
class CFilterEditCond1;
class CFilterEditAttachments;
class CFilterEditLimits;

class CFilterEdit : public QDialog
{
    Q_OBJECT
public:
    CFilterEdit(DisplayFilterPtr filter, QWidget* parent = nullptr);
    ~CFilterEdit() override;

    // The filter being edited (held while the sheet is open).
    const DisplayFilterPtr& GetFilter() const { return m_filter; }

    QTabWidget* Pages() const { return m_tabs; }
    // Shows page index (leaving the current page first); false when it refused.
    bool ShowPage(int index);
    CFilterEditGeneral* General() const { return m_general; }
    CFilterEditCond1* Conditions() const { return m_conditions; }
    CFilterEditAttachments* Attachments() const { return m_attachments; }
    CFilterEditLimits* Limits() const { return m_limits; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

    void accept() override;

private:
    void OnTabChanged(int index);

    DisplayFilterPtr m_filter;
    QTabWidget* m_tabs;
    CFilterEditGeneral* m_general;
    CFilterEditCond1* m_conditions;
    CFilterEditAttachments* m_attachments;
    CFilterEditLimits* m_limits;
    std::vector<CFilterEditPage*> m_pages;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    int m_current = 0;
};
