#pragma once
// Where the next scan of a group's newsgroups starts.
class igclass;

// Restarts the mark store of every newsgroup of group, on every configured
// server, from date (UTC; a date below 0 or in the future means now), so that
// the next scan goes back to it. False when a store could not be written
// (logged).
bool SetGroupScanStart(const igclass& group, double date);
