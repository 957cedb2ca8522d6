#pragma once
// Pieces the creation wizards' own pages share: the page's title line, an
// explanation paragraph, and typed numbers.
#include <QString>
#include <cstdint>

class QLabel;
class QLineEdit;
class QWidget;

// A bold title line (plain text).
QLabel* MakeWizardTitle(const QString& text, QWidget* parent);
// A word-wrapped paragraph of our own text (plain text).
QLabel* MakeWizardExplanation(const QString& text, QWidget* parent);
// A typed number: its leading digits, held to the 32-bit range; an empty or
// non-numeric field gives 0.
int32_t TypedWizardNumber(const QLineEdit* edit);
