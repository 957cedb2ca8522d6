#pragma once
// The protection password's questions and the switch of a group's stored-file
// encryption, as the group property pages call them. Until the protection
// settings are built these give the neutral answers: the password counts as
// given and no group's files are converted.
class igclass;

// 1 when the protection password was given in this run, else asks for it and
// answers whether it was given.
int PasswordAvailable();

// Switches the stored-file encryption of group to on; files are converted only
// when the state changes.
void SetGroupEncryption(igclass* group, bool on);
