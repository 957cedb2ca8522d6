#pragma once
// "Unable to decompress RAR file set": lists the sections a set to
// decompress lacks. Run it with RunModalDialog(&dialog, 1); one button, "Close".
#include <QDialog>
#include <string>

class QPlainTextEdit;
struct Md;

// intro followed by the missing sections' names (RarVolumeExtension of the
// index; with partNaming from index 1, else from 0), ",  " between them: mode
// 0 the null entries, other modes the entries whose message has only its
// header (record flag 2). A name is added only while the text is shorter than
// 792 characters. entries has highest + 1 elements.
std::string RarMissText(bool partNaming, int mode, const char* intro, const Md* const* entries, int highest);

class CRarMiss : public QDialog
{
    Q_OBJECT
public:
    CRarMiss(bool partNaming, int mode, const char* intro, const Md* const* entries, int highest,
             QWidget* parent = nullptr);

    QPlainTextEdit* ListBox() const { return m_text; }

private:
    QPlainTextEdit* m_text = nullptr;  // 1017
};
