// The executors of aarch64-branch.cc without trace tests, for runs with no
// trace category on (see aarch64-glue.h).
#define AARCH64_UNTRACED 1
#include "aarch64/aarch64-branch.cc"
