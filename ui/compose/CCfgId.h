#pragma once
// The "Identity" page: the identities with New, Remove and Properties, and
// the default identity for messages the user sends. The settings sheet shows
// it, and it is the only page of CIdProp.
#include <QWidget>

class QComboBox;
class QPushButton;
class QTreeWidget;
struct Identity;

class CCfgId : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 196;

    explicit CCfgId(QWidget* parent = nullptr);

    QTreeWidget* List() const { return m_list; }
    QComboBox* DefaultBox() const { return m_default; }
    QPushButton* NewButton() const { return m_new; }
    QPushButton* RemoveButton() const { return m_remove; }
    QPushButton* PropertiesButton() const { return m_properties; }

    void OnNew();
    void OnRemove();
    void OnProperties();

private:
    // Lists every identity and selects the one named wanted (any case), else the first.
    void FillList(const char* wanted);
    void FillCombo();
    void OnDefaultChosen(int index);
    const Identity* SelectedIdentity() const;

    QTreeWidget* m_list = nullptr;
    QComboBox* m_default = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_properties = nullptr;
};
