#include "core/Core.h"
