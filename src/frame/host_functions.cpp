#include "frame/host_functions.h"

namespace renderjobs {

constinit HostFunctionTable gHostFunctions{};

}  // namespace renderjobs
