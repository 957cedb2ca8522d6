/*
 * Builds the list of missing items and shows it in a dialog that ends with the user's choice.
 * CbnMissText gathers the names first and then joins them up to a fixed length; the constructor
 * puts the result in a read-only box. The entries are read only during construction, so they need
 * not outlive it.
 */
#include "ui/decoding/CCbnMiss.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <vector>

#include "core/FileNames.h"
#include "core/SubjectMatch.h"
#include "storage/Md.h"
#include "ui/base/MessageBox.h"
#include "ui/decoding/DialogRows.h"

namespace {

// The list box holds 600 characters: an item is added while the text stays
// shorter than kListRoom with it, so that the "..." that ends a cut list
// always fits.
constexpr size_t kListRoom = 592;
constexpr uint32_t kHeaderOnly = 0x2;
constexpr const char* kSeparator = ",  ";

// Gives an empty string when no file name is found in the subject; such an item still takes its
// place between two separators.
std::string FileNameOf(const Md* md)
{
    char subject[kMdSubjectSize];
    md->GetSubject(subject, false);
    char name[kFileNameSize];
    int part = 0, total = 0;
    if (!SubjectFileName(subject, name, &part, &total))
        name[0] = '\0';
    return name;
}

}  // namespace

std::string CbnMissText(int mode, const char* intro, const Md* const* entries, int highest)
{
    std::string text = intro ? intro : "";
    std::vector<std::string> items;
    if (mode == 0) {
        // Pieces are numbered from 1, so entries[0] is not looked at in this mode.
        for (int i = 1; i <= highest; ++i) {
            if (entries[i] != nullptr)
                continue;
            char name[16];
            std::snprintf(name, sizeof name, ".%03d", i);
            items.emplace_back(name);
        }
    } else {
        // Null entries at the front are skipped. When all are null, first ends at highest + 1 and
        // the second loop does not run.
        int first = 0;
        while (first <= highest && entries[first] == nullptr)
            ++first;
        for (int i = first; i <= highest; ++i)
            if (Md::IsValid(entries[i]) && (entries[i]->flags & kHeaderOnly) != 0)
                items.push_back(FileNameOf(entries[i]));
    }
    // When items are left out the list ends with "...", so that a cut list
    // never reads as the whole one.
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string separator = i == 0 ? std::string() : std::string(kSeparator);
        // With 585 characters so far, the separator's 3 and the 4 of ".007" make 592, so the item
        // is left out and the text ends at 591 with "...".
        if (text.size() + separator.size() + items[i].size() >= kListRoom) {
            text += separator + "...";
            break;
        }
        text += separator + items[i];
    }
    return text;
}

CCbnMiss::CCbnMiss(int mode, const char* intro, const Md* const* entries, int highest, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Problem combining file parts"));
    auto* layout = new QVBoxLayout(this);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setPlainText(DisplayString(CbnMissText(mode, intro, entries, highest).c_str()));
    layout->addWidget(m_text);
    m_combine = new QPushButton(QStringLiteral("Combine the available parts"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel the combine"), this);
    AddButtonRow(layout, {m_combine, m_cancel}, m_combine);
    connect(m_combine, &QPushButton::clicked, this, [this]() { done(1); });
    connect(m_cancel, &QPushButton::clicked, this, [this]() { done(2); });
    resize(460, 240);
}
