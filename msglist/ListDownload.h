#pragma once
// What downloading from the message list asks of its window beyond
// ListWindow: the question before an incomplete multipart post is forced,
// and the file-set downloads that the file-set commands own.
class ListDownloadWindow
{
public:
    virtual ~ListDownloadWindow() = default;
    // "This is a multi-part message with %d parts. ..." (Yes and No): true
    // to force the parts present together.
    virtual bool AskForceIncomplete(int total, int present) = 0;
    // A file-set head (RAR, split or transport-stream set) whose row is not
    // expanded goes to its set download. mode 0: without dialogs; 1: with
    // them; 2: the RAR set of a message naming a RAR volume or a PAR file;
    // 3: opened by the user (the RAR set with its dialogs, a split or
    // transport-stream set after its confirmation).
    // True when the row was such a head and its set download ran.
    virtual bool DownloadFileSet(int row, int mode)
    {
        (void)row;
        (void)mode;
        return false;
    }
};

// The texts of downloading from the list.
inline constexpr const char* kForceIncompleteTitle = "Forced multi-part message reconstruction";
inline constexpr const char* kForceIncompleteText =
    "This is a multi-part message with %d parts.  However, only %d parts are available now.\nIf you wish, you can "
    "force Vantle to combine the parts that are available, omitting the missing ones.\nThis may produce an incomplete "
    "file that cannot be used, but you can try it if you wish.\n\nForce combination of existing parts?";
inline constexpr const char* kNoSpaceText = "Insufficient free disk space. See Configure/General.";
