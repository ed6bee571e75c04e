// How a failure travels inside the library until an entry point turns it into a result.
#pragma once

#include <string>

namespace wtc {

// A failed operation: code is one of the WT_E_* results of wtclient.h; cause, for a connection that
// could not be made, one of its WT_CAUSE_* (0 until the connection's set-up knows it).
struct WtError {
    int code;
    std::string what;
    int cause = 0;
};

}  // namespace wtc
