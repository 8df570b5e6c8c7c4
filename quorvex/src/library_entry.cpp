// Entry of the shared library: the engine keeps no process-wide state that needs setting up
// when it is loaded, so there is nothing to do here beyond giving the library its one object.
#include "quorvex/export.h"
