#pragma once
// Attached-file markers ("<< Attached file: name  (n bytes) >>") name a file
// in text any poster can write. A marker therefore only resolves to a file
// the decoder saved for the message: an entry of the record's saved-file list
// whose name equals the marker's name byte for byte. Its stored path is used;
// a marker that names anything else resolves to nothing.
#include <cstddef>
#include <string>
#include <vector>

// The file name of the marker span text[begin..end] (inclusive): from after
// "<< Attached file: " up to the blank before the last '(' found searching
// back from 9 characters before the span end, trailing blanks removed. Empty
// when the span has no such '('.
std::string MarkerFileName(const char* text, size_t begin, size_t end);

// The saved file (a full path of the list) whose name part equals name;
// empty when none does or name is empty.
std::string ResolveMarkerPath(const std::string& name, const std::vector<std::string>& savedFiles);

// The full paths of a saved-file field ("|a|b|" or "a,b").
std::vector<std::string> SplitSavedFiles(const char* field);
