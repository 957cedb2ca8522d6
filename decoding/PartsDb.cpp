#include "decoding/PartsDb.h"

int PartsDb::Rebuild() { return 1; }

int PartsDb::DeleteAll() { return 1; }
