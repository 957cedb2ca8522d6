// Placeholder until the scrambler lands.
#include "settings/Scramble.h"

void ScrambleText(char*) {}
void UnscrambleText(char*) {}
