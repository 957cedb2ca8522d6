#pragma once
// Making a new interest group with a wizard: the commands "New" of the
// interest-group list and "Create new Interest Group" of the navigation tree
// call it after refusing while the newsgroup list is being fetched.
class QWidget;
class igclass;

// Makes a new group and runs the tutorial (CIgIntro) when no interest group
// exists yet, else the short wizard (IGWiz); with leaveOutProtected a
// protected group counts only while protected names are shown. Returns the
// new group, listed and on disk, or null when the wizard was cancelled or
// ended without a name (nothing written), or when its folder could not be
// made ("Unable to create folder %s", nothing written).
igclass* CreateInterestGroup(QWidget* parent, bool leaveOutProtected);

// The same with the wizard chosen by the caller.
igclass* RunCreationWizard(QWidget* parent, bool tutorial);
