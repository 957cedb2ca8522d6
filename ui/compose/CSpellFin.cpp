/*
 * Shows the three totals it is given as read-only fields, with OK as the only button. The values
 * are turned into text once, in the constructor.
 */
#include "ui/compose/CSpellFin.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// A read-only line edit still lets the number be selected and copied. It has no parent here; the
// form layout hands it to the group box.
QLineEdit* Figure(int value, const char* id)
{
    auto* edit = new QLineEdit(QString::number(value));
    edit->setReadOnly(true);
    edit->setObjectName(QString::fromLatin1(id));
    return edit;
}

}  // namespace

// The fields are built in the initializer list, before any layout exists, and become children of
// the dialog's widget tree when the rows are added.
CSpellFin::CSpellFin(int wordsChecked, int wordsChanged, int errors, QWidget* parent)
    : QDialog(parent), m_checked(Figure(wordsChecked, "1017")), m_changed(Figure(wordsChanged, "1024")),
      m_errors(Figure(errors, "1030"))
{
    setWindowTitle(QStringLiteral("Spell check completed"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("The spelling check has been completed")));
    auto* group = new QGroupBox(QStringLiteral("Spell check statistics"));
    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("Words checked:"), m_checked);
    form->addRow(QStringLiteral("Words changed:"), m_changed);
    form->addRow(QStringLiteral("Errors detected:"), m_errors);
    layout->addWidget(group);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}
