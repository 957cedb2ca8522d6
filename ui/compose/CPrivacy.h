#pragma once
// "Privacy": the settings page that switches remailers on and chooses, adds,
// edits and removes them. The list and the configuration's current remailer
// change at once; the switch is written when the page is left (Store).
#include <QWidget>

#include "compose/Remailer.h"

class QCheckBox;
class QComboBox;
class QPushButton;

class CPrivacy : public QWidget
{
    Q_OBJECT
public:
    explicit CPrivacy(QWidget* parent = nullptr);

    // The page is left: the switch goes into the configuration.
    void Store();

    QCheckBox* EnableBox() const { return m_enable; }
    QComboBox* List() const { return m_list; }
    QPushButton* AddButton() const { return m_add; }
    QPushButton* EditButton() const { return m_edit; }
    QPushButton* RemoveButton() const { return m_remove; }

private:
    void Refill();
    void OnChosen(int index);
    void OnAdd();
    void OnEdit();
    void OnRemove();

    RemailerChooser m_chooser;
    QCheckBox* m_enable;
    QComboBox* m_list;
    QPushButton* m_add;
    QPushButton* m_edit;
    QPushButton* m_remove;
};
