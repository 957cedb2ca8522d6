#pragma once
// The group list files: "ig.tio" lists every group other than the subscribed
// newsgroups, "pig.tio" the subscribed newsgroups (kind 8). Each names a
// group's project number and its own folder; the settings are in each
// group's "Project.tio". A lost or damaged list is rebuilt from the numbered
// folders under "<data>/Projects". Every line these operations log goes to
// the start-up log.
#include "interest/igclass.h"

// Writes "ig.tio" (subscribed false) or "pig.tio" (true) from the groups now
// listed, through a temporary file. Nothing before ReadGroupLists has
// finished once, or while writing is off after a failed start. False when
// the file could not be written (the old one stays; the event log says why).
bool WriteGroupList(bool subscribed);
// Start-up, window thread, before the workers that walk the groups: reads
// both lists, creates and loads every listed group, recovers lost groups when
// a list is missing or damaged, rewrites the lists when anything was mended,
// then rebuilds the scanned-newsgroup set.
void ReadGroupLists(ScannedNewsgroupSet& scanned = ScannedNewsgroups);
// Rebuilds the lists from the folders and reconciles the servers'
// subscriptions with the subscribed-newsgroup groups. 1 when anything was
// reconstructed, removed or corrected, else 0.
int RecoverGroups();
// The subscribed-newsgroup group of (server, newsgroup), created with its
// folder and listed in "pig.tio" when missing; null when it cannot be made.
igclass* GetSubscribedGroup(int serverId, int newsgroup);
// True once ReadGroupLists has finished.
bool GroupListsRead();
// Tests: forget that the lists were read.
void ResetGroupListsRead();
