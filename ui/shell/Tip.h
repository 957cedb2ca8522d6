#pragma once
// The tip of the day: paragraphs of "TIPS.TXT" in the resources folder, one a
// start, shown by the "Vantle Tip" dialog while "Show tips when starting
// Vantle" (tag 118) is on; tag 117 is the index of the next tip.
#include <cstdio>

#include <QDialog>

class QCheckBox;
class QPlainTextEdit;

inline constexpr int kTipBufferSize = 512;
inline constexpr const char* kTipFallback = "Vantle is the product of over 4000 man hours of programming!";

// Reads the next paragraph of file into buffer (kTipBufferSize): lines end at
// their first character below a blank; blank lines end a tip once text was
// collected; each line is followed by two blanks after a full stop, else one,
// while at least 5 characters are still free; 511 characters at most. False
// when the file ends before any text.
bool ReadTip(FILE* file, char* buffer);

// The tip with the stored index, or the built-in text when the file ends
// first; *indexOut is the index shown (-1 for the built-in text, so that the
// next start shows the first tip again). False when the file cannot be opened or the index is negative.
bool FindTip(const char* path, int index, char* buffer, int* indexOut);

class Ctip : public QDialog
{
    Q_OBJECT

public:
    Ctip(const char* text, bool showAtStart, QWidget* parent = nullptr);
    bool ShowAtStart() const;

private:
    QPlainTextEdit* m_text;
    QCheckBox* m_check;
};

// The handler of internal command 0x2024.
void ShowTipOfTheDay(QWidget* parent);
// The path of "TIPS.TXT".
QString TipsFilePath();
