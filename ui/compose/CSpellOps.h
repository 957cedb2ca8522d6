#pragma once
// "Vantle Spell Checker Options": the spelling settings (tags 274, 275, 277
// and 278). OK stores them and saves the configuration at once.
#include <QDialog>
#include <vector>

class QCheckBox;
class QComboBox;
class QRadioButton;

class CSpellOps : public QDialog
{
    Q_OBJECT
public:
    explicit CSpellOps(QWidget* parent = nullptr);

    // A box by its control id (1087, 2095, or one of the nine option boxes).
    QCheckBox* Box(int id) const;
    QRadioButton* Fast() const { return m_fast; }
    QRadioButton* Moderate() const { return m_moderate; }
    QRadioButton* Slow() const { return m_slow; }
    QComboBox* Language() const { return m_language; }

    void accept() override;

private:
    void OnLanguageChosen(int index);

    struct OptionBox
    {
        int id;
        uint32_t bit;
        int tag;  // 274 or 278
        QCheckBox* box;
    };
    std::vector<OptionBox> m_boxes;
    QRadioButton* m_fast;
    QRadioButton* m_moderate;
    QRadioButton* m_slow;
    QComboBox* m_language;
};
