#pragma once
// The pages the creation wizards share with the interest group's property
// sheet, made by dialog id: 130 "General options", 166 "Newsgroups to scan"
// (in tutorial mode for the tutorial), 420 "Servers", 135 "Message Filters",
// 153 "Attached files". Null for a page this build does not have: the wizard
// then goes without it.
class GroupSheetPage;
class QWidget;

GroupSheetPage* MakeSharedWizardPage(int dialogId, bool tutorial, QWidget* parent);

// Tests: a maker that stands in for MakeSharedWizardPage (null: the real one).
using SharedWizardPageMaker = GroupSheetPage* (*)(int dialogId, bool tutorial, QWidget* parent);
void SetSharedWizardPageMaker(SharedWizardPageMaker maker);
