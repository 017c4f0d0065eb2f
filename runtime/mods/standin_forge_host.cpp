// Stand-ins for the plugin host's pieces the ImGui bridge uses, until the plugin host lands: the plugins'
// ImGui callbacks (a table tests fill), the guest-varargs formatter and the leveled log line.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/dispatch.h"
#include "core/guest_cpu.h"
#include "mods/imgui_bridge.h"
#include "shell/log.h"

// stand-in until the plugin host lands
uint32_t g_standin_imgui_cb[3][8];

// stand-in until the plugin host lands
void forge_plugins_imgui(guest_cpu *ctx, int which, uint32_t a0, uint32_t a1, uint32_t a2) {
  // g_standin_imgui_cb has three rows, so a kind outside 0 to 2 is dropped before it can index
  // past them.
  if (which < 0 || which > 2) return;
  for (uint32_t fn : g_standin_imgui_cb[which]) {
    // Zero marks an empty entry; the scan goes on past it, so callbacks need not be packed.
    if (!fn) continue;
    // The arguments are loaded again for each callback, because the guest function before it may
    // have changed r0 to r3.
    ctx->r[0] = a0, ctx->r[1] = a1, ctx->r[2] = a2, ctx->r[3] = 0;
    guest_call(ctx, fn);
  }
}

// stand-in until the plugin host lands
void flog(int level, const char *format, ...) {
  static const char *const names[] = {"DEBUG", "INFO", "WARN", "ERROR"};
  // Levels below 1 print nothing. A higher level is masked to two bits at the print, so the name
  // lookup stays inside the four names.
  if (level < 1) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  log_printf("[forge] [%s] %s\n", names[level & 3], text);
}

namespace {
// Walks guest varargs in the 32-bit ARM calling order: registers up to r3 first, then the guest
// stack. next is the register to read, and 4 means the registers are used up.
struct gcursor {
  const uint32_t *regs;
  int next;
  uint32_t stack;
  uint32_t word() {
    if (next <= 3) return regs[next++];
    uint32_t v;
    memcpy(&v, g_guest_base + stack, 4);
    stack += 4;
    return v;
  }
  uint64_t dword() {
    // A 64-bit value starts at an even register. With next at 1 it skips r1 and takes r2 and r3;
    // with next at 3 it becomes 4 and the value comes from the stack.
    next = (next + 1) & ~1;
    if (next <= 3) {
      uint64_t v = regs[next] | (uint64_t)regs[next + 1] << 32;
      next += 2;
      return v;
    }
    // Once a value has gone to the stack, a skipped r3 is not used for later arguments.
    next = 4;
    // 64-bit stack values are 8-byte aligned: 0x1004 is rounded up to 0x1008.
    stack = (stack + 7) & ~7u;
    uint64_t v;
    memcpy(&v, g_guest_base + stack, 8);
    stack += 8;
    return v;
  }
};
}  // namespace

// stand-in until the plugin host lands
char *forge_format(char *out, size_t size, const char *format, const uint32_t *registers, int first, uint32_t stack) {
  if (!out || size == 0) return out;
  out[0] = 0;
  if (!format || !*format || size < 2) return out;
  gcursor cur{registers, first, stack};
  size_t n = 0;
  auto put = [&](const char *s, size_t len) {
    // Stops one short of size, which keeps room for the final zero; longer output is cut.
    for (size_t i = 0; i < len && n + 1 < size; i++) out[n++] = s[i];
  };
  for (const char *p = format; *p;) {
    if (*p != '%') {
      put(p++, 1);
      continue;
    }
    const char *start = p++;
    char spec[32] = "%";
    size_t sl = 1;
    int flags = 0;
    while (*p && strchr(" #+-0", *p)) {
      // Repeated flags beyond seven are read past but not copied, which bounds what they take of
      // spec.
      if (flags++ < 7 && sl < 24) spec[sl++] = *p;
      p++;
    }
    auto number = [&](bool star) {
      if (star) {
        // A star takes its width or precision from the next guest argument, so it must be read
        // before the value itself.
        sl += snprintf(spec + sl, sizeof spec - sl, "%d", (int32_t)cur.word());
        p++;
      } else {
        while (*p >= '0' && *p <= '9') {
          if (sl < 24) spec[sl++] = *p;
          p++;
        }
      }
    };
    number(*p == '*');
    if (*p == '.') {
      if (sl < 24) spec[sl++] = '.';
      p++;
      number(*p == '*');
    }
    // Length letters are counted, not copied: the guest's long is 32 bits, so the host's own
    // 64-bit length is put in below.
    int longs = 0;
    while (*p && strchr("hlzjtL", *p)) {
      if (*p == 'l' || *p == 'j' || *p == 'L') longs++;
      p++;
    }
    char c = *p;
    if (!c) break;
    p++;
    spec[sl] = 0;
    char piece[512];
    piece[0] = 0;
    if (c == '%') {
      put("%", 1);
      continue;
    } else if (c == 'd' || c == 'i') {
      // A 32-bit value is sign-extended here, so guest 0xFFFFFFFF prints as -1; the unsigned
      // branch zero-extends and prints 4294967295.
      int64_t v = longs >= 2 ? (int64_t)cur.dword() : (int64_t)(int32_t)cur.word();
      snprintf(spec + sl, sizeof spec - sl, "%s", PRId64);
      snprintf(piece, sizeof piece, spec, v);
    } else if (strchr("uxXo", c)) {
      uint64_t v = longs >= 2 ? cur.dword() : cur.word();
      const char *m = c == 'u' ? PRIu64 : c == 'x' ? PRIx64 : c == 'X' ? PRIX64 : PRIo64;
      snprintf(spec + sl, sizeof spec - sl, "%s", m);
      snprintf(piece, sizeof piece, spec, v);
    } else if (c == 'c') {
      piece[0] = (char)cur.word();
      piece[1] = 0;
    } else if (c == 'p') {
      snprintf(piece, sizeof piece, "0x%x", cur.word());
    } else if (c == 's') {
      uint32_t a = cur.word();
      char text[256];
      if (a) {
        size_t i = 0;
        // A guest string is copied up to 255 characters, then formatted from the host copy, since
        // the guest address is no host pointer.
        for (; i < 255 && g_guest_base[a + i]; i++) text[i] = (char)g_guest_base[a + i];
        text[i] = 0;
      } else {
        strcpy(text, "(null)");
      }
      spec[sl++] = 's', spec[sl] = 0;
      snprintf(piece, sizeof piece, spec, text);
    } else if (strchr("fFeEgGaA", c)) {
      // Varargs floats arrive as doubles, so a float conversion takes a whole aligned 64-bit
      // argument.
      uint64_t bits = cur.dword();
      double d;
      memcpy(&d, &bits, 8);
      spec[sl++] = c, spec[sl] = 0;
      snprintf(piece, sizeof piece, spec, d);
    } else {
      (void)start;
      // An unknown conversion ends the formatting, as its argument size is unknown and later
      // arguments could not be found; the text so far is returned.
      break;
    }
    put(piece, strlen(piece));
  }
  out[n] = 0;
  return out;
}
