#pragma once
// The header dialog of a message being written ("New message"): subject,
// recipients, newsgroups, attachments, identity, signature, server, account
// and extra header lines, edited in the composer's header.
#include <QDialog>

#include "compose/ComposeHeader.h"

class CMsgHead : public QDialog
{
    Q_OBJECT

public:
    // composerWindow: the composer's window (disabled while the dialog is
    // open), or null when it does not exist yet.
    CMsgHead(ComposeHeader& header, QWidget* composerWindow, QWidget* parent = nullptr);

private:
    ComposeHeader& m_header;
    QWidget* m_composerWindow;
};
