// The kernel synchronisation tests (waits, guest mutexes, condition variables, address arbitration and
// their stress runs) built with ThreadSanitizer: a data race in the kernel's side of them fails the run.
#include "os/kernel/test_kernel_sync.cpp"
