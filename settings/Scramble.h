#pragma once
// The keyless-to-the-user text scrambler of stored texts: letters and digits
// are shifted and substituted within their class, every other byte is kept.
// Works in place, keeps the length and never produces a NUL.

void ScrambleText(char* text);
void UnscrambleText(char* text);
