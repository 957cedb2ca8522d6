/*
 * Shows which sections keep a RAR set from being decompressed. RarMissText walks the entries and
 * turns the absent ones into volume names, and the dialog puts that text into a read-only box.
 */
#include "ui/decoding/CRarMiss.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/FileNames.h"
#include "core/NumberFormat.h"
#include "storage/Md.h"
#include "ui/base/MessageBox.h"
#include "ui/decoding/DialogRows.h"

namespace {

// The list box holds 800 characters: a name is added while the text is shorter than this.
constexpr size_t kRarMissRoom = 792;
// Record flag of a message of which only the header is stored.
constexpr uint32_t kHeaderOnly = 0x2;

}  // namespace

std::string RarMissText(bool partNaming, int mode, const char* intro, const Md* const* entries, int highest)
{
    std::string text = intro ? intro : "";
    bool first = true;
    // The entry at highest is included: with partNaming and highest 4, entries 1 to 4 are checked.
    for (int i = partNaming ? 1 : 0; i <= highest; ++i) {
        const Md* entry = entries[i];
        // Outside mode 0 a null entry is not listed, and the null test has to come first because
        // the flags are read through the pointer.
        const bool missing = mode == 0 ? entry == nullptr : entry != nullptr && (entry->flags & kHeaderOnly) != 0;
        if (!missing)
            continue;
        if (text.size() >= kRarMissRoom)
            break;
        char name[32];
        RarVolumeExtension(i, partNaming, name, sizeof name);
        // The flag follows names, not text, so an intro is not followed by a separator.
        if (!first)
            text += ",  ";
        text += name;
        first = false;
    }
    return text;
}

CRarMiss::CRarMiss(bool partNaming, int mode, const char* intro, const Md* const* entries, int highest, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Unable to decompress RAR file set"));
    auto* layout = new QVBoxLayout(this);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setPlainText(DisplayString(RarMissText(partNaming, mode, intro, entries, highest).c_str()));
    layout->addWidget(m_text);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    AddButtonRow(layout, {close}, close);
    connect(close, &QPushButton::clicked, this, [this]() { done(1); });
    resize(460, 240);
}
