/*
 * Shows one tip from a text file at start and remembers which comes next. ReadTip collects one tip
 * per call from the current file position, tips being separated by blank lines. FindTip calls it
 * from the top of the file until the wanted index is reached, and ShowTipOfTheDay shows the result
 * in a Ctip dialog and saves the advanced index.
 */
#include "ui/shell/Tip.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cstring>

#include "core/cfgclass.h"
#include "shell/App.h"
#include "ui/base/MessageBox.h"

// The buffer must hold kTipBufferSize bytes. False means the file ended before any text was found.
bool ReadTip(FILE* file, char* buffer)
{
    buffer[0] = '\0';
    size_t used = 0;
    const size_t limit = kTipBufferSize - 1;  // 511 characters
    char line[kTipBufferSize + 1];
    while (std::fgets(line, sizeof line, file)) {
        // A line ends at its first character below a blank (the line end among them).
        size_t length = 0;
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
        // negative and end the line early.
        while (line[length] && static_cast<unsigned char>(line[length]) >= ' ')
            ++length;
        line[length] = '\0';
        bool blank = true;
        for (size_t i = 0; i < length; ++i)
            if (line[i] != ' ') {
                blank = false;
                break;
            }
        if (blank) {
            // A blank line ends a tip only once text was collected; leading blank lines are
            // skipped.
            if (used > 0)
                return true;
            continue;
        }
        size_t room = limit - used;
        // With 500 characters used and a line of 40, only 11 are taken. Once the buffer is full,
        // lines are still read but dropped, so the next call starts at the next tip.
        size_t take = length < room ? length : room;
        std::memcpy(buffer + used, line, take);
        used += take;
        buffer[used] = '\0';
        if (limit - used >= 5) {
            // The line is not blank here, so length is at least 1 and the index is valid. A full
            // stop earns two blanks before the next line.
            const char* separator = line[length - 1] == '.' ? "  " : " ";
            size_t n = std::strlen(separator);
            std::memcpy(buffer + used, separator, n);
            used += n;
            buffer[used] = '\0';
        }
    }
    return used > 0;
}

// False means a negative index or a file that did not open, and *indexOut is then left alone.
// Running past the last tip still succeeds, with the fallback text.
bool FindTip(const char* path, int index, char* buffer, int* indexOut)
{
    FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    if (index < 0) {
        std::fclose(file);
        return false;
    }
    bool found = false;
    // Tips have no stored offsets, so index 2 takes three reads, each overwriting the buffer.
    for (int i = 0; i <= index; ++i) {
        found = ReadTip(file, buffer);
        if (!found)
            break;
    }
    std::fclose(file);
    if (!found) {
        std::strncpy(buffer, kTipFallback, kTipBufferSize - 1);
        // strncpy adds no terminator when the source fills the space.
        buffer[kTipBufferSize - 1] = '\0';
        // The caller adds one after showing it: the first tip comes next.
        index = -1;
    }
    *indexOut = index;
    return true;
}

QString TipsFilePath() { return QString::fromStdString(ResourceFilePath("TIPS.TXT")); }

Ctip::Ctip(const char* text, bool showAtStart, QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Vantle Tip");
    auto* layout = new QVBoxLayout(this);
    m_text = new QPlainTextEdit(QString::fromUtf8(text), this);
    m_text->setReadOnly(true);
    layout->addWidget(m_text);
    m_check = new QCheckBox("Show tips when starting Vantle", this);
    m_check->setChecked(showAtStart);
    layout->addWidget(m_check);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    // Clearing the box turns the setting off at once.
    connect(m_check, &QCheckBox::toggled, this, [](bool on) {
        // Only clearing is written here; a box ticked again is picked up by ShowTipOfTheDay after
        // the dialog closes.
        if (!on) {
            cfg.showTipAtStart = 0;
            cfg.MarkChanged();
        }
    });
    resize(420, 220);
}

bool Ctip::ShowAtStart() const { return m_check->isChecked(); }

void ShowTipOfTheDay(QWidget* parent)
{
    if (cfg.showTipAtStart == 0)
        return;
    char tip[kTipBufferSize];
    int index = cfg.nextTip;
    const QByteArray path = TipsFilePath().toLocal8Bit();
    if (!FindTip(path.constData(), index, tip, &index))
        return;
    Ctip dialog(tip, cfg.showTipAtStart != 0, parent);
    RunModalDialog(&dialog, QDialog::Accepted);
    // The dialog's result is not looked at, so the tip advances however it was closed. After the
    // fallback, index is -1 and this stores 0.
    cfg.nextTip = index + 1;
    cfg.showTipAtStart = dialog.ShowAtStart() ? 1 : 0;
    cfg.MarkChanged();
    cfg.SaveConfig();
}
