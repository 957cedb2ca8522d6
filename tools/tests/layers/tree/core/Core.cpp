#include "base/Base.h"
#include <mid/Mid.h>
#  include "top/Top.h"
#include "../top/Top.h"
