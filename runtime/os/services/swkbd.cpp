// The keyboard applet (nn::swkbd::ShowKeyboard) and the library's buffer sizes: the game asks once for the
// hunter's name, and the host's text prompt answers for the applet.
#include <cstdlib>
#include <cstring>

#include "core/hle.h"
#include "os/kernel/kernel.h"
#include "os/services/swkbd.h"
#include "shell/log.h"
#include "shell/textinput.h"

swkbd_prompt_fn swkbd_prompt = plat_ios_text_input;

const char *swkbd_env_name() {
  const char *name = getenv("VORN_NAME");
  return name && *name ? name : nullptr;
}

void swkbd_show(guest_cpu *c) {
  char name[256] = "Hunter";
  if (const char *env = swkbd_env_name()) {
    text_copy(name, sizeof name, env);
  } else {
    char typed[256];
    if (swkbd_prompt("Hunter Name", "Type your character name:", "Hunter", "Hunter", 16, typed, sizeof typed) && typed[0])
      text_copy(name, sizeof name, typed);
  }
  uint32_t out = c->r[0];
  uint32_t buffer = out >= 0x1000 && kernel_range_ok(out, 8) ? kmem_read32(out) : 0;
  uint32_t size = buffer ? kmem_read32(out + 4) : 0;
  if (buffer >= 0x1000 && size && kernel_range_ok(buffer, size)) {
    memset(kmem(buffer), 0, size);
    text_copy((char *)kmem(buffer), size, name);  // cut at a character boundary, never inside one
  }
  char shown[1100];
  log_escape(shown, sizeof shown, name, strlen(name));
  log_printf("[swkbd] keyboard applet answered: \"%s\"\n", shown);
  c->r[0] = 0;
}

void swkbd_work_size(guest_cpu *c) { c->r[0] = 0xD000; }
void swkbd_string_size(guest_cpu *c) { c->r[0] = 2004; }
void swkbd_words_size(guest_cpu *c) { c->r[0] = c->r[0] * 128 + 256; }

HLE_IMPL_NAMED("_ZN2nn5swkbd12ShowKeyboardEPNS0_6StringERKNS0_15ShowKeyboardArgE", swkbd_show);
HLE_IMPL_NAMED("_ZN2nn5swkbd25GetRequiredWorkBufferSizeEb", swkbd_work_size);
HLE_IMPL_NAMED("_ZN2nn5swkbd27GetRequiredStringBufferSizeEv", swkbd_string_size);
HLE_IMPL_NAMED("_ZN2nn5swkbd12UserWordInfo25GetRequiredWorkBufferSizeEi", swkbd_words_size);
