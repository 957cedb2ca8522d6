/*
 * Fills an empty dialog with a notice about one service and wires its buttons. The widgets belong
 * to the dialog, so the returned button must not be used after the dialog is gone.
 */
#include "ui/transfer/CServTunnelNotice.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "core/Opener.h"
#include "core/Registry.h"

QPushButton* BuildTunnelNotice(QDialog* dialog, const char* service, const char* setting)
{
    dialog->setWindowTitle(QString::fromLatin1(service));
    auto* layout = new QVBoxLayout(dialog);
    // One arg call replaces both %1 marks with the service name.
    auto* note = new QLabel(QStringLiteral("Only a few news servers offer connections through %1.\n\n"
                                           "Before you can use it you must open an account with %1.")
                                .arg(QString::fromLatin1(service)),
                            dialog);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    layout->addWidget(note);
    // Zeroed first, so that the test for an empty address below holds even if the read stores
    // nothing.
    char address[400] = {};
    ReadRegString(RegRoot::CurrentUser, setting, address, sizeof address);
    auto* webPage = new QPushButton(QStringLiteral("Visit the %1 web site").arg(QString::fromLatin1(service)), dialog);
    webPage->setObjectName(QStringLiteral("webPage"));
    webPage->setEnabled(address[0] != '\0');
    // The click comes after this function has returned and its buffer is gone, so the handler
    // keeps its own copy of the address.
    const std::string url = address;
    QObject::connect(webPage, &QPushButton::clicked, dialog, [dialog, url] { OpenUrl(url.c_str(), dialog); });
    layout->addWidget(webPage);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return webPage;
}
