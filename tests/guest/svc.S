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

  .macro function name
  .global \name
  .type \name, %function
\name:
  .endm

  svc_wrapper svc_exit_process, 0x07
  svc_wrapper svc_start_thread, 0x09
  svc_wrapper svc_exit_thread, 0x0A
  svc_wrapper svc_sleep_thread, 0x0B
  svc_wrapper svc_signal_event, 0x11
  svc_wrapper svc_close_handle, 0x16
  svc_wrapper svc_reset_signal, 0x17
  svc_wrapper svc_cancel_synchronization, 0x19
  svc_wrapper svc_arbitrate_lock, 0x1A
  svc_wrapper svc_arbitrate_unlock, 0x1B
  svc_wrapper svc_signal_process_wide_key, 0x1D
  svc_wrapper svc_break, 0x26
  svc_wrapper svc_output_debug_string, 0x27
  svc_wrapper svc_signal_to_address, 0x35

@ unsigned svc_set_heap_size(unsigned size, unsigned *address)
function svc_set_heap_size
  push {r1}
  mov r1, r0
  svc #0x01
  pop {r3}
  str r1, [r3]
  bx lr

@ unsigned svc_query_memory(void *record, unsigned address)
function svc_query_memory
  mov r2, r1
  svc #0x06
  bx lr

@ unsigned svc_create_thread(unsigned *handle, void (*entry)(unsigned), unsigned arg, unsigned stack_top,
@                            int priority, int core)
function svc_create_thread
  push {r0, r4}
  ldr r0, [sp, #8]
  ldr r4, [sp, #12]
  svc #0x08
  ldr r2, [sp]
  str r1, [r2]
  pop {r2, r4}
  bx lr

@ unsigned svc_wait_synchronization(const unsigned *handles, int count, long long timeout, int *index)
function svc_wait_synchronization
  mov ip, r0
  mov r0, r2
  mov r2, r1
  mov r1, ip
  svc #0x18
  ldr r2, [sp]
  str r1, [r2]
  bx lr

@ unsigned svc_wait_process_wide_key(unsigned *mutex, unsigned *key, unsigned tag, long long timeout)
@ unsigned svc_wait_for_address(unsigned *address, unsigned type, int value, long long timeout)
function svc_wait_process_wide_key
  push {r4}
  ldr r3, [sp, #4]
  ldr r4, [sp, #8]
  svc #0x1C
  pop {r4}
  bx lr
function svc_wait_for_address
  push {r4}
  ldr r3, [sp, #4]
  ldr r4, [sp, #8]
  svc #0x34
  pop {r4}
  bx lr

@ unsigned svc_get_thread_id(unsigned long long *id, unsigned handle)
function svc_get_thread_id
  push {r0}
  svc #0x25
  pop {r3}
  str r1, [r3]
  str r2, [r3, #4]
  bx lr

@ unsigned svc_get_info(unsigned long long *value, unsigned id, unsigned handle, unsigned long long sub)
function svc_get_info
  push {r0}
  ldr r0, [sp, #4]
  ldr r3, [sp, #8]
  svc #0x29
  pop {r3}
  str r1, [r3]
  str r2, [r3, #4]
  bx lr

@ unsigned svc_create_event(unsigned *writable, unsigned *readable)
function svc_create_event
  push {r0, r1}
  svc #0x45
  ldr r3, [sp]
  str r1, [r3]
  ldr r3, [sp, #4]
  str r2, [r3]
  add sp, sp, #8
  bx lr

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
