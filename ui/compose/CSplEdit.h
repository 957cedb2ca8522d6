#pragma once
// "Personal spelling dictionary": the words of "userdic.tlx", added, removed
// and replaced. Every change is saved at once and reaches the marked bodies.
#include <QDialog>

class QLineEdit;
class QListWidget;
class QPushButton;

class CSplEdit : public QDialog
{
    Q_OBJECT
public:
    explicit CSplEdit(QWidget* parent = nullptr);

    QLineEdit* WordToAdd() const { return m_word; }
    QListWidget* Words() const { return m_list; }
    QPushButton* AddButton() const { return m_add; }
    QPushButton* RemoveButton() const { return m_remove; }
    QPushButton* ReplaceButton() const { return m_replace; }
    QPushButton* CloseButton() const { return m_close; }

private:
    void OnTextChanged(const QString& text);
    void OnAdd();
    void OnRemove();
    void OnReplace();
    void UpdateListButtons();

    QLineEdit* m_word;
    QListWidget* m_list;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_replace;
    QPushButton* m_close;
};
