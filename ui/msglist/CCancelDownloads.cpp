/*
 * Builds the small cancelling notice and keeps it alive between Show and Close, reusing the dialog
 * if Show is called again.
 */
#include "ui/msglist/CCancelDownloads.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

CCancelDownloads::CCancelDownloads(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Vantle cancel"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("Cancelling downloads..."), this);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
}

CancelDownloadsNotice::~CancelDownloadsNotice() = default;

void CancelDownloadsNotice::Show()
{
    if (m_dialog == nullptr)
        m_dialog = std::make_unique<CCancelDownloads>(m_parent);
    m_dialog->show();
    // Lets the notice paint before the caller goes on; clicks and keys stay queued, so none is
    // handled in the middle of the cancelling.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void CancelDownloadsNotice::Close() { m_dialog.reset(); }

void CancelDownloadsNotice::Pump() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }
