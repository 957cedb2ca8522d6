#pragma once
// The protection password's questions, the switch of a group's stored-file
// encryption and whether the mail boxes may be opened, as the group property
// pages, the navigation tree and the frame's commands ask them. Until the
// protection settings are built these give the neutral answers: the password
// counts as given, no group's files are converted and both boxes open.
class igclass;

// 1 when the protection password was given in this run, else asks for it and
// answers whether it was given.
int PasswordAvailable();

// Switches the stored-file encryption of group to on; files are converted only
// when the state changes.
void SetGroupEncryption(igclass* group, bool on);

// Whether the received-mail box (the outbox) may be opened: false only while
// protection is on, privileged mode is not entered and the box is protected.
bool CanOpenInbox();
bool CanOpenOutbox();
