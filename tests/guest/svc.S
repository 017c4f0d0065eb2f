@ Supervisor-call wrappers of the test title and a helper that keeps all four result registers of the
@ 64-bit division routine.
  .text
  .arm
  .macro svc_wrapper name, number
  .global \name
  .type \name, %function
\name:
  svc #\number
  bx lr
  .size \name, . - \name
  .endm

  svc_wrapper svc_exit_process, 0x07
  svc_wrapper svc_output_debug_string, 0x27

@ void call_ldivmod(long long a, long long b, long long out[2]): out = {quotient, remainder}
  .global call_ldivmod
  .type call_ldivmod, %function
call_ldivmod:
  push {r4, lr}
  ldr r4, [sp, #8]
  bl __aeabi_ldivmod
  stm r4, {r0, r1, r2, r3}
  pop {r4, pc}
  .size call_ldivmod, . - call_ldivmod
