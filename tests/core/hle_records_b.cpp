// A second object file contributing records to the link-time replacement table.
#include "core/hle.h"

static void hle_test_impl_b(guest_cpu *) {}
HLE_IMPL_NAMED("test_impl_b", hle_test_impl_b);
HLE_IMPL_NAMED(nullptr, hle_test_impl_b);  // a record without a name is skipped
