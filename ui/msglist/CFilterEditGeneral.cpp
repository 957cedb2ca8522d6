/*
 * Edits a filter's name, sort order, threading and subject expression. OnSetActive loads the
 * controls, and OnKillActive checks and stores them, refusing to leave the page on a name already
 * in use or an expression that does not parse. The tick box for the expression is the exception:
 * its click handler writes subjectMatch straight away, and OnKillActive does not store it. The
 * parsed form of the expression is kept in the filter beside its text and is rebuilt whenever the
 * page is left with an expression in it.
 */
#include "ui/msglist/CFilterEditGeneral.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstring>

#include "core/SearchExpr.h"
#include "core/TextUtil.h"
#include "ui/base/MessageBox.h"

namespace {

// The key travels with the text as the item's data, so the stored value does not depend on the
// position in the list.
struct SortEntry
{
    const char* text;
    int32_t key;
};
constexpr SortEntry kSortEntries[] = {
    {"Order received", kFilterSortReceived},
    {"Subject", kFilterSortSubject},
    {"Date", kFilterSortDate},
    {"Sender", kFilterSortSender},
    {"Size of message", kFilterSortSize},
    {"Number of attachments", kFilterSortAttachments},
    {"Don't change sort order", kFilterSortKeep},
};
// Position of the "Don't change sort order" row in kSortEntries, counted from 0. It has to follow
// if rows are added or moved, because UpdateSortControls compares it with the current index.
constexpr int kKeepEntry = 6;
constexpr int kNameBoxLength = 50;

const char* const kNameConflict = "The name you have chosen for this filter confilicts with the name of an existing "
                                  "filter.  Please chose a different name.";

// Removes trailing spaces but no tabs or other white space; text made up of spaces alone becomes
// empty.
std::string TrimRight(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

}  // namespace

CFilterEditGeneral::CFilterEditGeneral(DisplayFilter& filter, QWidget* parent) : CFilterEditPage(filter, parent)
{
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("1017"));
    m_name->setMaxLength(kNameBoxLength);
    m_sort = new QComboBox(this);
    m_sort->setObjectName(QStringLiteral("1629"));
    for (const SortEntry& entry : kSortEntries)
        m_sort->addItem(QString::fromUtf8(entry.text), entry.key);
    m_orderLabel = new QLabel(QStringLiteral("Sort order:"), this);
    m_ascending = new QRadioButton(QStringLiteral("Ascending"), this);
    m_ascending->setObjectName(QStringLiteral("1630"));
    m_descending = new QRadioButton(QStringLiteral("Descending"), this);
    m_descending->setObjectName(QStringLiteral("1631"));
    m_thread = new QCheckBox(QStringLiteral("Thread messages"), this);
    m_thread->setObjectName(QStringLiteral("1635"));
    m_match = new QCheckBox(QStringLiteral("Require subjects to match this expression"), this);
    m_match->setObjectName(QStringLiteral("1087"));
    m_expression = new QLineEdit(this);
    m_expression->setObjectName(QStringLiteral("1030"));
    m_help1 = new QLabel(QStringLiteral("Words, \"quoted phrases\" and ( ) with AND, OR, NOT, NEAR and BEFORE."), this);
    m_help2 = new QLabel(QStringLiteral("Example: holiday AND (pictures OR photos)"), this);

    auto* direction = new QButtonGroup(this);
    direction->addButton(m_ascending);
    direction->addButton(m_descending);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Filter name:"), m_name);
    form->addRow(QStringLiteral("Sort by:"), m_sort);
    auto* order = new QHBoxLayout;
    order->addWidget(m_orderLabel);
    order->addWidget(m_ascending);
    order->addWidget(m_descending);
    order->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(order);
    layout->addWidget(m_thread);
    layout->addWidget(m_match);
    layout->addWidget(m_expression);
    layout->addWidget(m_help1);
    layout->addWidget(m_help2);
    layout->addStretch();

    // Connected after the items were added, so filling the list does not call the slot.
    connect(m_sort, &QComboBox::currentIndexChanged, this, &CFilterEditGeneral::UpdateSortControls);
    // Since clicked is not sent for setChecked, loading the page does not write subjectMatch back.
    connect(m_match, &QCheckBox::clicked, this, [this](bool on) {
        m_filter.subjectMatch = on ? 1 : 0;
        UpdateExpressionControls();
    });
}

void CFilterEditGeneral::OnSetActive()
{
    m_name->setText(DisplayString(m_filter.name));
    // Only filters of type kFilterUser can be renamed; for the others the box shows the name but
    // takes no typing.
    m_name->setReadOnly(m_filter.type != kFilterUser);
    // A sort key that is not in the table leaves entry at 0, which shows "Order received".
    int entry = 0;
    for (int i = 0; i < static_cast<int>(std::size(kSortEntries)); ++i)
        if (kSortEntries[i].key == m_filter.sortKey)
            entry = i;
    m_sort->setCurrentIndex(entry);
    m_ascending->setChecked(m_filter.ascending != 0);
    m_descending->setChecked(m_filter.ascending == 0);
    m_thread->setChecked(m_filter.threaded != 0);
    m_match->setChecked(m_filter.subjectMatch != 0);
    m_expression->setText(DisplayString(m_filter.subjectExpression.c_str()));
    // With matching off, the parsed expression is dropped while its text stays in the box.
    if (m_filter.subjectMatch == 0)
        m_filter.compiled.reset();
    // Called directly because the combo box sends no signal when its index stays the same, for
    // example when entry is 0 and the first row is already current.
    UpdateSortControls();
    UpdateExpressionControls();
}

// Direction and threading are disabled together when the present order is to be kept. Their
// checked states stay and are still stored.
void CFilterEditGeneral::UpdateSortControls()
{
    const bool ordered = m_sort->currentIndex() != kKeepEntry;
    for (QWidget* w : std::initializer_list<QWidget*>{m_orderLabel, m_ascending, m_descending, m_thread})
        w->setEnabled(ordered);
}

void CFilterEditGeneral::UpdateExpressionControls()
{
    const bool on = m_match->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_expression, m_help1, m_help2})
        w->setEnabled(on);
}

// The name is checked before anything is written, so a name conflict leaves these settings as they
// were. The expression is parsed last, so when it is refused the name, sort settings and
// expression text are already in the filter.
bool CFilterEditGeneral::OnKillActive()
{
    const std::string name = TrimRight(m_name->text().left(kNameBoxLength).toStdString());
    // An empty name skips the search for duplicates, and so does one that differs from the present
    // name only in case: "Pictures" can become "PICTURES".
    if (!name.empty() && CompareNoCase(name.c_str(), m_filter.name) != 0) {
        // The filter being edited is left out by its address, so it cannot conflict with itself.
        for (const DisplayFilterPtr& other : GetDisplayFilters())
            if (other.get() != &m_filter && CompareNoCase(other->name, name.c_str()) == 0) {
                ShowBox(this, kNameConflict, "Name conflict", MessageBoxIcon::Error, MessageBoxButtons::Ok);
                m_name->setFocus();
                return false;
            }
    }
    // The 50-character limit counts characters of the box, while the copy is bounded by the size
    // passed here; accented letters can take more than one byte each.
    CopyString(m_filter.name, name.c_str(), kFilterNameSize);
    m_filter.sortKey = m_sort->currentData().toInt();
    m_filter.ascending = m_ascending->isChecked() ? 1 : 0;
    m_filter.threaded = m_thread->isChecked() ? 1 : 0;
    m_filter.subjectExpression = TrimRight(m_expression->text().toStdString());
    // Dropped before parsing so that the old parsed form can't remain beside the new text. After
    // an error or with an empty expression, compiled stays null.
    m_filter.compiled.reset();
    // The tick box plays no part in this test: any text that is left after trimming gets parsed.
    if (!m_filter.subjectExpression.empty()) {
        auto expression = std::make_unique<SearchExpr>();
        const int result = expression->Parse(m_filter.subjectExpression.c_str());
        if (result != kSearchExprOk) {
            char text[200];
            GetSearchExprError(result, text, sizeof text);
            ShowBox(this, text, "Error in subject search expression", MessageBoxIcon::Error, MessageBoxButtons::Ok);
            m_expression->setFocus();
            return false;
        }
        // Ownership passes to the filter only after a successful parse; on an error the local
        // object is freed on return.
        m_filter.compiled = std::move(expression);
    }
    return true;
}
