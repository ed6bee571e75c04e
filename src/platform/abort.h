#pragma once
// A silent abort: the operation stops here after the operator has already been told why (a warning
// box, say). Whatever catches exceptions for the operator shows nothing for it.

namespace pa {

struct EAbort {};

} // namespace pa
