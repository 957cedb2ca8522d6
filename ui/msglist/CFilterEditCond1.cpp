/*
 * Edits six three-way conditions on message state and two file-set display options. The page is
 * driven by an index from 0 to 5 that selects the title and object names in kConditions, the
 * button group in m_groups and the filter member through Field. Loading and storing are therefore
 * plain loops over that index, and a new condition has to be added at the same position in all of
 * them.
 */
#include "ui/msglist/CFilterEditCond1.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// One row of the page. The ids become the object names of the buttons and are not the values
// stored in the filter.
struct Condition
{
    const char* title;
    const char* ids[3];  // yes, no, either
};
// Some of these names, such as 1660 to 1662, are also used on the Attachments page, so a lookup by
// object name has to start from the right page.
constexpr Condition kConditions[6] = {
    {"The message has been read", {"1660", "1661", "1662"}},
    {"The message is new (marked with yellow envelop)", {"1663", "1664", "1665"}},
    {"The body of the message (i.e., text portion) has been downloaded", {"1654", "1655", "1656"}},
    {"Messages that have been tagged or queued for download", {"1866", "1867", "1868"}},
    {"File attachments have been launched (viewed or played)", {"1869", "1870", "1871"}},
    {"Messages posted by us or replies to us", {"2000", "2001", "1938"}},
};

}  // namespace

CFilterEditCond1::CFilterEditCond1(DisplayFilter& filter, QWidget* parent) : CFilterEditPage(filter, parent)
{
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < 6; ++i) {
        auto* box = new QGroupBox(QString::fromUtf8(kConditions[i].title), this);
        auto* row = new QHBoxLayout(box);
        m_groups[i] = new QButtonGroup(this);
        const char* texts[3] = {"Yes", "No", "Either"};
        // These values run parallel to texts and to the ids of the row: position 0 is yes, 1 is no
        // and 2 is either.
        const int values[3] = {kFilterYes, kFilterNo, kFilterEither};
        for (int k = 0; k < 3; ++k) {
            auto* button = new QRadioButton(QString::fromUtf8(texts[k]), box);
            button->setObjectName(QString::fromLatin1(kConditions[i].ids[k]));
            m_groups[i]->addButton(button, values[k]);
            row->addWidget(button);
        }
        row->addStretch();
        layout->addWidget(box);
    }
    m_lonePar = new QCheckBox(QStringLiteral("Show independent PAR files not associated with other files"), this);
    m_lonePar->setObjectName(QStringLiteral("2579"));
    m_singleRar = new QCheckBox(QStringLiteral("Show RAR file sets that have only a single section"), this);
    m_singleRar->setObjectName(QStringLiteral("2580"));
    layout->addWidget(m_lonePar);
    layout->addWidget(m_singleRar);
    layout->addStretch();
}

// Maps a row to the filter member it edits, in the order of kConditions; swapping two entries
// would store an answer under the wrong condition. The pointer leads into the filter itself, so
// writing through it changes the filter. The index is not checked and must be 0 to 5.
int32_t* CFilterEditCond1::Field(int index) const
{
    int32_t* fields[6] = {&m_filter.read,           &m_filter.isNew,    &m_filter.bodyDownloaded,
                          &m_filter.taggedOrQueued, &m_filter.launched, &m_filter.postedOrReplies};
    return fields[index];
}

void CFilterEditCond1::OnSetActive()
{
    for (int i = 0; i < 6; ++i) {
        const int32_t value = *Field(i);
        // Id 0 is the Either button, so a stored value that is neither yes nor no still finds a
        // button to check.
        QAbstractButton* button = m_groups[i]->button(value == kFilterYes || value == kFilterNo ? value : 0);
        button->setChecked(true);
    }
    m_lonePar->setChecked(m_filter.showLonePar != 0);
    m_singleRar->setChecked(m_filter.showSingleRar != 0);
}

// Stores all eight settings and lets the page go. Yes for the posted condition also switches
// threading on, while No and Either leave the threading flag as it was. The General page shows the
// change when it is next filled, since it reads the same flag.
bool CFilterEditCond1::OnKillActive()
{
    for (int i = 0; i < 6; ++i) {
        // checkedId is -1 for a group without a checked button, which the test below turns into
        // Either.
        const int id = m_groups[i]->checkedId();
        *Field(i) = id == kFilterYes || id == kFilterNo ? id : kFilterEither;
    }
    // Threads are what the posted condition keeps or drops.
    if (m_filter.postedOrReplies == kFilterYes)
        m_filter.threaded = 1;
    m_filter.showLonePar = m_lonePar->isChecked() ? 1 : 0;
    m_filter.showSingleRar = m_singleRar->isChecked() ? 1 : 0;
    return true;
}
