#pragma once
// "Delete old messages": the age in days and the two choices of the list's
// "Expire old messages" command. The three values are the caller's: the
// dialog shows them, and after OK the caller calls StoreChoices, which writes
// what the user chose back into them; after Cancel they stay as they were.
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QSpinBox;

class CDelOld : public QDialog
{
    Q_OBJECT
public:
    CDelOld(int* days, bool* withFiles, bool* unread, QWidget* parent = nullptr);

    QSpinBox* DaysBox() const { return m_days; }
    QCheckBox* WithFilesBox() const { return m_withFiles; }
    QCheckBox* UnreadBox() const { return m_unread; }

    void StoreChoices();

private:
    int* m_daysValue;
    bool* m_withFilesValue;
    bool* m_unreadValue;
    QSpinBox* m_days;
    QCheckBox* m_withFiles;
    QCheckBox* m_unread;
};
