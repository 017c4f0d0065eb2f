/* The game's nn::os functions as the Forge API continues into them, under their mangled names: small
   stand-ins whose results show which registers arrived. */
int fo_lock(int mutex) __asm__("_ZN2nn2os9LockMutexEPNS0_9MutexTypeE");
int fo_lock(int mutex) { return mutex + 1; }
unsigned fo_timed(unsigned event, unsigned pad, unsigned lo, unsigned hi) __asm__(
    "_ZN2nn2os19TimedWaitLightEventEPNS0_14LightEventTypeENS_8TimeSpanE");
unsigned fo_timed(unsigned event, unsigned pad, unsigned lo, unsigned hi) { return (lo ^ hi) + event; }
int fo_init(int mutex, int recursive, int level) __asm__("nnosInitializeMutex");
int fo_init(int mutex, int recursive, int level) { return level * 100 + recursive * 10 + mutex; }
