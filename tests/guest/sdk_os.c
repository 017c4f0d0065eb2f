/* The game's nn::os light events and mutexes as the plugin API continues into them, exported by the
   title's sdk under their mangled names: small stand-ins whose results show which registers arrived. */
int os_init_mutex(unsigned *mutex, int recursive, int level) __asm__("nnosInitializeMutex");
int os_init_mutex(unsigned *mutex, int recursive, int level) {
  mutex[0] = 0;
  mutex[1] = (unsigned)recursive;
  return level * 100 + recursive * 10 + 1;
}
int os_lock(unsigned *mutex) __asm__("_ZN2nn2os9LockMutexEPNS0_9MutexTypeE");
unsigned sdk_os_locks; /* every lock, for the plugin case's save-data unmount */
int os_lock(unsigned *mutex) {
  sdk_os_locks++;
  return (int)++mutex[0];
}
int os_unlock(unsigned *mutex) __asm__("_ZN2nn2os11UnlockMutexEPNS0_9MutexTypeE");
int os_unlock(unsigned *mutex) { return (int)--mutex[0] + 100; }
void os_init_event(unsigned *event, int signaled, int mode) __asm__(
    "_ZN2nn2os20InitializeLightEventEPNS0_14LightEventTypeEbNS0_14EventClearModeE");
void os_init_event(unsigned *event, int signaled, int mode) {
  event[0] = (unsigned)signaled;
  event[1] = (unsigned)mode;
}
void os_signal(unsigned *event) __asm__("_ZN2nn2os16SignalLightEventEPNS0_14LightEventTypeE");
void os_signal(unsigned *event) { event[0] = 1; }
int os_try_wait(unsigned *event) __asm__("_ZN2nn2os17TryWaitLightEventEPNS0_14LightEventTypeE");
int os_try_wait(unsigned *event) {
  int was = (int)event[0];
  if (event[1]) event[0] = 0; /* cleared automatically */
  return was;
}
/* the 64-bit time span arrives in r2:r3 */
unsigned os_timed_wait(unsigned *event, unsigned pad, unsigned lo, unsigned hi) __asm__(
    "_ZN2nn2os19TimedWaitLightEventEPNS0_14LightEventTypeENS_8TimeSpanE");
unsigned os_timed_wait(unsigned *event, unsigned pad, unsigned lo, unsigned hi) {
  (void)pad;
  return (lo ^ hi) + event[0];
}
