// The tests of this executable load and save "Vantle.cfg" with its server
// records, as the program does once its start-up has registered them.
#include "transfer/sib.h"

namespace {
const bool g_registered = [] {
    RegisterServerRecordsSection();
    return true;
}();
}  // namespace
