#pragma once
// "Using PAR files to validate and repair files...": the modeless status
// window shown while the message list runs a PAR2 repair. The caller creates
// and shows it on the window thread and deletes it after the repair.
#include <QDialog>

class QLabel;

class CPARstatus : public QDialog
{
    Q_OBJECT
public:
    explicit CPARstatus(QWidget* parent = nullptr);

    QLabel* Text() const { return m_text; }

private:
    QLabel* m_text = nullptr;
};
