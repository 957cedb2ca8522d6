#pragma once
// The page layout of a printed message: plain text in lines of a fixed number
// of characters, a fixed number of lines a page, each page under a heading
// "<subject> -- Page <n>". Lines and columns count characters, not bytes.
#include <string>
#include <string_view>
#include <vector>

// One printed page: its lines (UTF-8, TABs already widened to blanks).
struct PrintedPage
{
    std::vector<std::string> lines;
};

// The stored bytes of a message as UTF-8 for printing: each line as UTF-8
// when it is valid UTF-8, else as Windows-1252.
std::string DecodePrintText(std::string_view bytes);

// utf8 rewrapped to columns characters by the message rewrap rule
// (WordWrapText with quotes kept): line ends stay, long lines break at blanks
// and a quote prefix is repeated on continued lines.
std::string WrapPrintText(std::string_view utf8, int columns);

// utf8 cut into pages of at most linesPerPage lines of at most lineLength
// characters (both at least 1):
// - a TAB widens to the next multiple of 4 columns (at least one blank);
// - a line feed ends a line, a form feed ends the line and its page, other
//   control characters are dropped;
// - a full line ends there and the next character starts the next line; a
//   line end right after a full line adds no empty line;
// - blank lines, line ends and form feeds at the end of the text print
//   nothing, so there is no empty page at the end; an empty text gives one
//   page without lines.
std::vector<PrintedPage> LayOutPages(std::string_view utf8, int lineLength, int linesPerPage);

// "%s -- Page %d".
std::string PageHeading(std::string_view title, int page);
