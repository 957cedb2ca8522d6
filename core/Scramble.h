#pragma once
// The text scrambler of stored texts (search histories, server logons, project
// group names). Letters and digits are shifted within their class by an amount
// taken from the text key and the text's length, then passed through a fixed
// substitution table; every other byte is kept. Works in place, keeps the
// length and never produces a NUL.
//
// The substitution table, the shift modulus and the default text key are a
// stored format: texts written with one choice cannot be read with another.
#include <cstddef>

// The text key: 57 letters and digits. It is a setting of the installation;
// the configuration keeps it and installs it at start-up.
inline constexpr int kTextKeyLength = 57;
extern const char kDefaultTextKey[kTextKeyLength + 1];

// Installs a new text key. Refused (false, the old key stays) unless the key
// is exactly 57 ASCII letters and digits.
bool SetTextKey(const char* key);
// Copies the key in force and a terminator into key.
void GetTextKey(char key[kTextKeyLength + 1]);

// A null text is left alone.
void ScrambleText(char* text);
void UnscrambleText(char* text);

// The per-character step shared by the text scrambler and the stored-name
// scrambler: a letter or digit moves shift places forward within its class and
// is then substituted; the inverse substitutes back and moves backward. Any
// other byte comes back unchanged. The shift is taken modulo kNameShiftModulus
// by the callers.
inline constexpr unsigned kNameShiftModulus = 19;
char ScrambleNameChar(char c, unsigned shift);
char UnscrambleNameChar(char c, unsigned shift);
