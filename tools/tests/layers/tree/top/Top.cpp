// Two layers down through mid; a neighbour; a generated header; one layer down.
#include "core/Core.h"
#include "Local.h"
#include "gen/Version.h"
#include "mid/Mid.h"
