// Both reach outside what mid may use.
#include "side/Side.h"
#include "mid/top/Claimed.h"
