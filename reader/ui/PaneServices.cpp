/*
 * Answers the message pane's requests for outside services. Choosing a font runs Qt's own,
 * non-native dialog; opening, saving, finding and printing only show a not-built notice, and the
 * calls that return bool report false, the same answer as a cancelled dialog.
 */
#include "reader/ui/PaneServices.h"

#include <QFontDialog>

#include "shell/NotBuilt.h"

void PaneOpenUrl(const char*, QWidget*) { ShowNotBuiltYet("OpenUrl"); }

void PaneOpenAttachment(const char*, int32_t, QWidget*, bool) { ShowNotBuiltYet("OpenAttachmentFile"); }

QFont PaneChooseFont(const QFont& current, QWidget* parent, bool* ok)
{
    return QFontDialog::getFont(ok, current, parent, QString(), QFontDialog::DontUseNativeDialog);
}

bool PaneChooseSaveTarget(igclass*, const std::string&, QWidget*, std::string*)
{
    ShowNotBuiltYet("CVtSaveAs");
    return false;
}

bool PaneRunFindDialog(QWidget*, bool*)
{
    ShowNotBuiltYet("CFind");
    return false;
}

bool PaneFindOptions(PaneFindRequest*) { return false; }

void PanePrintText(const char*, const char*, QWidget*) { ShowNotBuiltYet("PrintText"); }
