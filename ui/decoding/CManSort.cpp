/*
 * Sorts messages into joining order and lets the user rearrange or drop them. The constructor
 * fetches each raw subject once, sorts by it and copies the result back to m_entries, from which
 * the list rows are filled. From then on entry i and list row i must describe the same message, so
 * Swap and OnRemove change both together. FollowSelection sets the side buttons from the current
 * row after each change. Only accept() stores the delete choice, in the dialog and in
 * g_deleteOriginals, from which the next dialog starts.
 */
#include "ui/decoding/CManSort.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "core/FileNames.h"
#include "core/SubjectMatch.h"
#include "core/TextUtil.h"
#include "storage/Md.h"
#include "ui/base/MessageBox.h"
#include "ui/decoding/DialogRows.h"

namespace {

// The delete choice of the last OK in this run.
bool g_deleteOriginals = false;

// Trailing digits of a name as a number (the last 18 digits, so it cannot
// overflow); 0 when it does not end in a digit.
uint64_t TrailingNumber(const char* name, bool* endsInDigit)
{
    // "clip.012" gives 12 with endsInDigit true and "clip.rar" gives 0 with it false; the flag
    // tells the latter from "clip.000", which also gives 0.
    size_t end = std::strlen(name);
    size_t start = end;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        --start;
    *endsInDigit = start < end;
    if (end - start > 18)
        start = end - 18;
    uint64_t value = 0;
    for (size_t i = start; i < end; ++i)
        value = value * 10 + static_cast<uint64_t>(name[i] - '0');
    return value;
}

QString SubjectOf(const Md* md)
{
    if (!Md::IsValid(md))
        return {};
    char subject[kMdSubjectSize];
    md->GetSubject(subject, true);
    return DisplayString(subject);
}

std::string RawSubject(const Md* md)
{
    // An invalid descriptor gets an empty subject, so its entry still takes part in the sort and
    // keeps its row.
    if (!Md::IsValid(md))
        return {};
    char subject[kMdSubjectSize];
    md->GetSubject(subject, false);
    return subject;
}

}  // namespace

int CompareManSortSubjects(const char* a, const char* b)
{
    char nameA[kFileNameSize], nameB[kFileNameSize];
    int partA = 0, totalA = 0, partB = 0, totalB = 0;
    // A subject without a file name is compared as an empty name: number 0 and no trailing digit.
    if (!SubjectFileName(a, nameA, &partA, &totalA))
        nameA[0] = '\0';
    if (!SubjectFileName(b, nameB, &partB, &totalB))
        nameB[0] = '\0';
    // The part number outranks the file name: part 1 of b.rar goes before part 2 of a.rar.
    if (partA != partB)
        return partA < partB ? -1 : 1;
    bool digitA = false, digitB = false;
    const uint64_t numberA = TrailingNumber(nameA, &digitA);
    const uint64_t numberB = TrailingNumber(nameB, &digitB);
    // Comparing as numbers puts "x.9" before "x.10"; a text comparison would reverse them.
    if (numberA != numberB)
        return numberA < numberB ? -1 : 1;
    if (digitA != digitB)
        return digitA ? 1 : -1;
    if (const int byName = CompareNoCase(nameA, nameB); byName != 0)
        return byName;
    return CompareNoCase(a, b);
}

CManSort::CManSort(std::vector<ManSortEntry> entries, QWidget* parent) : QDialog(parent), m_entries(std::move(entries))
{
    setWindowTitle(QStringLiteral("Arrange parts in order to be combined"));
    std::vector<std::pair<std::string, ManSortEntry>> keyed;
    keyed.reserve(m_entries.size());
    for (const ManSortEntry& entry : m_entries)
        keyed.emplace_back(RawSubject(entry.md), entry);
    // Subjects that compare equal keep the order the caller passed them in, because the sort is
    // stable.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
        return CompareManSortSubjects(x.first.c_str(), y.first.c_str()) < 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        m_entries[i] = keyed[i].second;

    auto* layout = new QVBoxLayout(this);
    auto* middle = new QHBoxLayout;
    m_list = new QListWidget(this);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    int widest = 0;
    const QFontMetrics metrics(m_list->font());
    for (const ManSortEntry& entry : m_entries) {
        const QString text = SubjectOf(entry.md);
        widest = std::max(widest, metrics.horizontalAdvance(text));
        m_list->addItem(text);
    }
    // The widest subject plus 40 pixels, but at most 640: 300 gives 340, 700 gives 640 and the
    // list scrolls sideways.
    m_list->setMinimumWidth(std::min(widest + 40, 640));
    middle->addWidget(m_list, 1);
    auto* side = new QVBoxLayout;
    m_up = new QPushButton(QStringLiteral("Move up"), this);
    m_down = new QPushButton(QStringLiteral("Move down"), this);
    m_remove = new QPushButton(QStringLiteral("Remove part"), this);
    for (QPushButton* button : {m_up, m_down, m_remove}) {
        // Push buttons in a QDialog are auto-default, so without this Enter could move or remove a
        // part instead of pressing OK.
        button->setAutoDefault(false);
        side->addWidget(button);
    }
    side->addStretch();
    middle->addLayout(side);
    layout->addLayout(middle);
    m_deleteBox = new QCheckBox(QStringLiteral("Delete original messages after combining"), this);
    m_deleteBox->setChecked(g_deleteOriginals);
    layout->addWidget(m_deleteBox);
    m_ok = new QPushButton(QStringLiteral("Combine Parts"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    AddButtonRow(layout, {m_ok, cancel}, m_ok);

    connect(m_up, &QPushButton::clicked, this, &CManSort::OnMoveUp);
    connect(m_down, &QPushButton::clicked, this, &CManSort::OnMoveDown);
    connect(m_remove, &QPushButton::clicked, this, &CManSort::OnRemove);
    connect(m_ok, &QPushButton::clicked, this, &CManSort::accept);
    // Ends with 2, which the caller can tell from the 1 of accept(); the delete choice is not
    // stored.
    connect(cancel, &QPushButton::clicked, this, [this]() { done(2); });
    connect(m_list, &QListWidget::currentRowChanged, this, &CManSort::FollowSelection);
    if (!m_entries.empty())
        m_list->setCurrentRow(0);
    // An empty list sends no row change, so this call is what disables the three side buttons
    // then.
    FollowSelection();
}

void CManSort::FollowSelection()
{
    const int row = m_list->currentRow();
    const int count = Count();
    const bool selected = row >= 0 && row < count;
    m_up->setEnabled(selected && row > 0);
    m_down->setEnabled(selected && row < count - 1);
    m_remove->setEnabled(selected);
}

// Exchanges two rows, both of which must exist. b is where the moved entry ends up, and the
// selection follows it there, so repeated clicks keep moving the same part.
void CManSort::Swap(int a, int b)
{
    std::swap(m_entries[static_cast<size_t>(a)], m_entries[static_cast<size_t>(b)]);
    QListWidgetItem* itemA = m_list->item(a);
    QListWidgetItem* itemB = m_list->item(b);
    const QString textA = itemA->text();
    itemA->setText(itemB->text());
    itemB->setText(textA);
    m_list->setCurrentRow(b);
    FollowSelection();
}

void CManSort::OnMoveUp()
{
    const int row = m_list->currentRow();
    if (row > 0 && row < Count())
        Swap(row, row - 1);
}

void CManSort::OnMoveDown()
{
    const int row = m_list->currentRow();
    if (row >= 0 && row < Count() - 1)
        Swap(row, row + 1);
}

void CManSort::OnRemove()
{
    const int row = m_list->currentRow();
    if (row < 0 || row >= Count())
        return;
    // The entry goes before the row because takeItem can change the current row and so run
    // FollowSelection, which needs the new Count().
    m_entries.erase(m_entries.begin() + row);
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete m_list->takeItem(row);
    // Selects the part that moved up into the gap, or the new last one: removing row 2 of 3
    // selects row 1.
    if (Count() == 0)
        m_list->setCurrentRow(-1);
    else
        m_list->setCurrentRow(std::min(row, Count() - 1));
    FollowSelection();
}

void CManSort::accept()
{
    m_deleteOriginals = m_deleteBox->isChecked();
    g_deleteOriginals = m_deleteOriginals;
    done(1);
}
