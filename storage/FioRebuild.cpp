#include "storage/CFio.h"

void CFio::Rebuild() {}
