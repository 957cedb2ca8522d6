#pragma once
// The HTML index of a group: one page in the group's files folder listing the
// HTML documents stored there by the day they arrived, each with its title,
// opened in the desktop's browser.
//
// Every file name and title comes from a post: the page escapes each title
// (& < > " ' as entities), links each document by its percent-encoded
// relative name and draws the day marks with the program's own picture
// "HtmlDog.gif" from the data folder (copied there from the program folder
// when missing), so no byte from a post reaches the page's markup as markup.
//
// The page is "index.html". It is replaced only when the program wrote it (it
// starts with the page's fixed opening); a foreign "index.html" is listed like
// any other document and kept, and the page then goes to the first
// "index-N.html" that is free or the program's own. Pages the program wrote
// are never listed. Only regular files count: links are skipped.
#include <cstdint>
#include <string>

class QWidget;
class igclass;

// Sizes of a listed document's texts, terminator included.
inline constexpr int kHtmlTitleSize = 600;
// Bytes of a document ReadHtmlTitle looks at.
inline constexpr int kHtmlTitleReadBytes = 511;
// The picture before each day of the page.
inline constexpr const char* kHtmlDogPicture = "HtmlDog.gif";
// Highest N of "index-N.html" tried before the page is given up.
inline constexpr int kHtmlIndexMaxNumber = 499;

// Results of WriteHtmlIndex.
inline constexpr int kHtmlIndexWritten = 1;      // the page was written
inline constexpr int kHtmlIndexNoDocuments = 0;  // no "*.htm*" file in the files folder: tell the user
inline constexpr int kHtmlIndexFailed = -1;      // the page could not be written: tell the user, nothing changed

// The title of one document into title (kHtmlTitleSize bytes): the text of a
// "<!--Subject: ...-->" comment, else of the first of the TITLE, H1, CENTER
// and H2 elements present, else the body's text, else "(No subject)". An
// unreadable file gives an empty title.
void ReadHtmlTitle(const char* path, char* title);

// What a file's listing time is taken from.
struct HtmlFileTimes
{
    bool hasBirth = false;     // the file system knows the file's birth time
    int64_t birthSeconds = 0;  // Unix seconds
    int64_t modifiedSeconds = 0;
};
// Reads the times of path without following a link; false when it is not
// there. Tests install their own reader (null restores the file system's).
using HtmlFileTimesReader = bool (*)(const char* path, HtmlFileTimes* times);
void SetHtmlFileTimesReader(HtmlFileTimesReader reader);
// The time a document is listed by: its birth time, else its modification
// time, as a local time value.
double HtmlDocumentTime(const HtmlFileTimes& times);

// True when the file starts with the fixed opening of the page this program writes.
bool IsOwnHtmlIndex(const char* path);

// Builds the page of group into its files folder; pagePath receives its path
// when it was written. Copies "HtmlDog.gif" into the data folder when missing.
int WriteHtmlIndex(igclass* group, std::string* pagePath);

// The whole command: writes the page and opens it through the desktop opener;
// the boxes for no documents, a page that cannot be written and a browser that
// cannot be started are owned by parent. True when the page was opened.
bool BuildHtmlIndex(igclass* group, QWidget* parent);
