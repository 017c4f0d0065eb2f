// The kernel's tests of handles, regions and guest threads built with ThreadSanitizer: a data race in the
// kernel's side of them fails the run.
#include "os/kernel/test_kernel.cpp"
