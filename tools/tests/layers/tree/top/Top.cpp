// Two layers down through mid; a neighbour; a generated header.
#include "core/Core.h"
#include "Local.h"
#include "gen/Version.h"
