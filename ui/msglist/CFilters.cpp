/*
 * Runs a drop-down of filters whose items match m_items index by index. Selecting stores the
 * filter's name in m_currentName, and later steps look the filter up again by that name, so a
 * replaced object isn't kept as the current one. Only Apply announces a choice, after a user's
 * pick or after the list dialog.
 */
#include "ui/msglist/CFilters.h"

#include <QComboBox>
#include <QPushButton>

#include "core/TextUtil.h"
#include "ui/base/MessageBox.h"
#include "ui/msglist/CFilterList.h"

namespace {
// Places inside the bar, from its left edge.
constexpr int kBoxRight = 290;
constexpr int kButtonLeft = 295;
constexpr int kButtonRight = 355;
constexpr int kTop = 2;
constexpr int kDroppedExtent = 450;
}  // namespace

CFilters::CFilters(QWidget* owner, int id, const QRect& rect) : QWidget(owner), m_owner(owner), m_id(id)
{
    qRegisterMetaType<DisplayFilterPtr>();
    setObjectName(QStringLiteral("filters"));
    setGeometry(rect);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    m_box = new QComboBox(this);
    m_box->setObjectName(QStringLiteral("6001"));
    m_box->setGeometry(0, kTop, kBoxRight, rect.height() - kTop);
    // A font 16 pixels high gives 450 / 18 = 25 visible items; qMax rules out a division by zero.
    m_box->setMaxVisibleItems(kDroppedExtent / qMax(1, m_box->fontMetrics().height() + 2));
    m_button = new QPushButton(QStringLiteral("Filters"), this);
    m_button->setObjectName(QStringLiteral("6002"));
    m_button->setGeometry(kButtonLeft, kTop, kButtonRight - kButtonLeft, rect.height() - kTop - 1);
    connect(m_box, &QComboBox::activated, this, &CFilters::OnCloseUp);
    connect(m_button, &QPushButton::clicked, this, &CFilters::OnFiltersButton);
    Fill();
    show();
}

CFilters::~CFilters() = default;

void CFilters::Fill()
{
    const QSignalBlocker quiet(m_box);
    m_box->clear();
    m_items.clear();
    int position = 0;
    for (const DisplayFilterPtr& filter : GetDisplayFilters()) {
        filter->barPosition = position++;
        m_items.push_back(filter);
        m_box->addItem(DisplayString(filter->name));
    }
    Select(FindDisplayFilter(m_currentName));
}

void CFilters::Select(const DisplayFilterPtr& filter)
{
    // filter must not be null. It is found by pointer rather than by name, so m_items has to be up
    // to date with the list.
    const QSignalBlocker quiet(m_box);
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i] == filter) {
            m_box->setCurrentIndex(static_cast<int>(i));
            break;
        }
    CopyString(m_currentName, filter->name, kFilterNameSize);
}

DisplayFilterPtr CFilters::SelectByName(const char* name)
{
    DisplayFilterPtr filter = FindDisplayFilter(name);
    Select(filter);
    return filter;
}

DisplayFilterPtr CFilters::SelectByType(int type)
{
    DisplayFilterPtr filter = FindDisplayFilterByType(type);
    Select(filter);
    return filter;
}

void CFilters::Apply(const DisplayFilterPtr& chosen)
{
    DisplayFilterPtr filter = FindDisplayFilter(chosen ? chosen->name : nullptr);
    Select(filter);
    // Posted: the owner acts on it from its own event loop.
    QMetaObject::invokeMethod(
        this, [this, filter]() { emit FilterChosen(filter); }, Qt::QueuedConnection);
}

void CFilters::OnCloseUp(int index)
{
    if (index < 0 || index >= static_cast<int>(m_items.size()))
        return;
    Apply(m_items[static_cast<size_t>(index)]);
    if (m_owner != nullptr)
        m_owner->setFocus();
}

void CFilters::OnFiltersButton()
{
    // Holding this pointer across the dialog keeps the old object alive, so a replacement can't
    // turn up at the same address and pass for it in the comparison below.
    const DisplayFilterPtr remembered = FindDisplayFilter(m_currentName);
    int result = 0;
    {
        // The inner block destroys the dialog, and with that saves changed filters, before the bar
        // acts on the result.
        CFilterList dialog(this);
        result = RunModalDialog(&dialog, 0);
    }
    if (result == 0)
        return;
    if (result == 2)
        Fill();
    const DisplayFilterPtr current = FindDisplayFilter(m_currentName);
    // Editing some other filter leaves current the same object with changed at 0, and nothing is
    // posted.
    if (current != remembered || current->changed != 0)
        Apply(current);
}
