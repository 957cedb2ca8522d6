#pragma once
// Saving the files of the review window's messages into a folder: the copy of
// one message's listed files, and the progress shown over all rows.
#include <cstdint>
#include <memory>

class MsgBase;
class QProgressDialog;
class QWidget;
class igclass;

struct ReviewSaveResult
{
    int listed = 0;         // files the record lists
    int copied = 0;         // of them, copied
    bool allSaved = false;  // the record lists files and every one was copied
};

// Copies every file the record lists into folder (ending in '/') under its
// own name, with the collision mode the user chose. The sources are the
// group's stored paths (igclass::GetStoredFilePath), so a listed name cannot
// reach outside the group's files; a name that gives no path, or a missing
// source, counts as not copied and is passed over without a box.
ReviewSaveResult SaveReviewMessageFiles(QWidget* parent, igclass* group, MsgBase* base, int32_t record,
                                        const char* folder);

// The progress of "Sa&ve-attachments" over every row.
class ReviewSaveProgress
{
public:
    explicit ReviewSaveProgress(QWidget* parent);
    ~ReviewSaveProgress();
    void SetPercent(int percent);
    bool Cancelled() const;
    void Close();

private:
    std::unique_ptr<QProgressDialog> m_dialog;
};
