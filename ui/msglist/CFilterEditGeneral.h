/*
 * Edits one DisplayFilter through a set of Qt controls: the page gets the filter by reference in
 * its constructor, takes part in the editor through the activate and leave overrides, and hands
 * out its controls through getters.
 */
#pragma once
// The "Filter" page of the filter editor: name, sort order, direction,
// threading and the subject expression.
#include "ui/msglist/CFilterEdit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class CFilterEditGeneral : public CFilterEditPage
{
    Q_OBJECT
public:
    CFilterEditGeneral(DisplayFilter& filter, QWidget* parent);
    void OnSetActive() override;
    bool OnKillActive() override;

    QLineEdit* NameBox() const { return m_name; }
    QComboBox* SortBox() const { return m_sort; }
    QRadioButton* AscendingButton() const { return m_ascending; }
    QRadioButton* DescendingButton() const { return m_descending; }
    QCheckBox* ThreadBox() const { return m_thread; }
    QCheckBox* MatchBox() const { return m_match; }
    QLineEdit* ExpressionBox() const { return m_expression; }

private:
    void UpdateSortControls();
    void UpdateExpressionControls();

    // None of these pointers has an initialiser, so the constructor has to set them before a
    // getter is called.
    QLineEdit* m_name;
    QComboBox* m_sort;
    QLabel* m_orderLabel;
    QRadioButton* m_ascending;
    QRadioButton* m_descending;
    QCheckBox* m_thread;
    QCheckBox* m_match;
    QLineEdit* m_expression;
    QLabel* m_help1;
    QLabel* m_help2;
};
