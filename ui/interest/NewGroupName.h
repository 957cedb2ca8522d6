#pragma once
// The name check of the creation wizards' first page, with its boxes.
#include <QString>

class QWidget;
class igclass;

// Stores typed as the new group's name (StoreNewGroupName) and tells whether
// the wizard may move on; an empty or taken name is refused with its box.
bool CheckNewGroupName(QWidget* parent, igclass* group, const QString& typed);
