#pragma once
// Where the RAR sample archives live: kept uuencoded with the tests, in
// decoding/tests/fixtures/rar (its README names their origin and licence).
#include <string>

namespace rarfixtures {

inline std::string Folder() { return std::string(VANTLE_SOURCE_DIR) + "/decoding/tests/fixtures/rar"; }

}  // namespace rarfixtures
