#pragma once
// Opening an .nzb file attached to a message: its summary is shown, and the
// files the user chose are queued for download (or tagged) into the group the
// message list shows.
class NzbClass;
class QWidget;
class igclass;

// 0 when path does not name an .nzb file or it cannot be read; -1 when its
// contents are not a valid .nzb document (the caller says so); 1 when the
// summary ran, whether the files were queued or the user cancelled. With
// stored the file is read through its stored name and the stored-file cipher.
int OpenNzbFile(QWidget* parent, const char* path, bool stored);

// Parts above which a window tells the user the queueing is under way.
constexpr int kNzbQueueingWindowParts = 1000;

// The queueing step (QueueFiles of postproc/NzbOrders.h unless a test
// replaces it; null restores it).
using NzbQueueFilesFunction = int (*)(NzbClass& nzb, igclass* group, const char* nzbPath, bool tagOnly, bool fileSets,
                                      bool deleteParts);
void SetNzbQueueFilesFunction(NzbQueueFilesFunction function);
