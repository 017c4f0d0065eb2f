// The thread dump and stack scan tests built with ThreadSanitizer: the dump reads the wait state of
// threads that change it, under the kernel lock.
#include "os/kernel/test_kernel_dump.cpp"
