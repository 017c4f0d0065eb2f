/* The test title's Forge plugin: its update counts the frames and logs each frame's value through
   forge_log with a 64-bit and a double argument; on the first frame it looks the title's TestManager up
   by class name and by id. What it found goes into the title's words, which it imports. */
extern void forge_log(int level, const char *format, ...);
extern unsigned forge_singleton_getInstanceByName(const char *name);
extern unsigned forge_singleton_getInstanceById(unsigned id);
extern unsigned title_forge_class_id, title_forge_found[2], title_forge_frames;

void forge_onLoad(unsigned char *info) {
  static const char name[] = "Title Plugin";
  info[0] = 2, info[1] = 0, info[2] = 0, info[3] = 0;
  for (int i = 0; i < (int)sizeof name; i++) info[6 + i] = (unsigned char)name[i];
}

void forge_onInit(void) { forge_log(1, "%s started", "the title's plugin"); }

/* a float's value as a double, from its bits (normal numbers and zero; the plugin has no float library) */
static double widen(unsigned f) {
  unsigned e = (f >> 23) & 0xFF;
  union {
    unsigned w[2];
    double d;
  } r = {{(f & 0x7FFFFF) << 29, (f & 0x80000000u) | (e ? e + 896 : 0) << 20 | (f & 0x7FFFFF) >> 3}};
  return r.d;
}

void forge_onUpdate(float value) {
  union {
    float f;
    unsigned u;
  } v = {value};
  title_forge_frames++;
  forge_log(1, "frame %lld at %.2f (%x)", (long long)title_forge_frames, widen(v.u), v.u);
  if (title_forge_frames == 1) {
    title_forge_found[0] = forge_singleton_getInstanceByName("TestManager");
    title_forge_found[1] = forge_singleton_getInstanceById(title_forge_class_id);
  }
}
