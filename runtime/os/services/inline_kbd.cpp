// The inline keyboard (nn::swkbd::InlineKeyboard): a state machine driven by the game's per-frame Calc,
// answering through the game's callbacks. The keyboard is never drawn; on the third Calc after Appear the
// host's text prompt asks for the name while the guest thread waits. Only the game's thread touches it.
#include <cstdlib>
#include <cstring>

#include "core/dispatch.h"
#include "core/hle.h"
#include "nvn/vulkan/renderer.h"
#include "os/kernel/kernel.h"
#include "os/services/swkbd.h"
#include "shell/log.h"
#include "shell/textinput.h"

namespace {

// Keeps one keyboard's state in process-wide variables, so every keyboard object in the game
// shares it. Initialize, the callback setters and the user-word call only record flags and guest
// addresses; calc_step later makes the guest calls. Appear marks the keyboard shown and chooses
// between an answer taken from the environment and the host prompt. Both end in answer, which
// calls the enter or cancel callback and returns to the ready state. These state values are also
// what Calc returns to the game, so they cannot be renumbered freely.
enum { IK_STARTING = 0, IK_READY = 1, IK_SHOWN = 3 };

int ik_state;
bool init_pending;
uint32_t cb_init_done, cb_cancel, cb_enter, cb_released;
bool words_pending;
// 0 means the host prompt is used; Appear sets 1 for an automatic answer, and calc_step counts up
// from there.
int ik_auto;
int ik_ticks;
char ik_initial[TEXT_BUF];
struct {
  char text[TEXT_BUF];
} ik_calc_state;
struct {
  uint32_t arg;
} cb_block;

// The lowest 4 KiB is refused before the range check, so null and small offsets from null count as
// bad pointers.
bool guest_ok(uint32_t address, uint64_t length) { return address >= 0x1000 && kernel_range_ok(address, length); }

void call_back(guest_cpu *c, uint32_t callback, uint32_t r0) {
  // A callback the game never registered is 0 and is skipped; the state change around it still
  // happens.
  if (!callback) return;
  c->r[0] = r0;
  guest_call(c, callback);
}

void log_name(const char *format, const char *name) {
  char shown[TEXT_BUF * 4];
  log_escape(shown, sizeof shown, name, strlen(name));
  log_printf(format, shown);
}

// The answer to a shown keyboard: the enter callback with the text, or the cancel callback.
void answer(guest_cpu *c, const char *text) {
  if (text) call_back(c, cb_enter, cb_arg(text, text_chars(text)));
  else call_back(c, cb_cancel, 0);
  ik_state = IK_READY;
}

int calc_step(guest_cpu *c) {
  // Without a registered callback the flag stays set and the state stays at starting, so a
  // callback registered late is still called on a following Calc. Clearing the flag before the
  // call keeps a Calc made inside the callback from firing it again.
  if (init_pending && cb_init_done) {
    init_pending = false;
    call_back(c, cb_init_done, 0);
  }
  if (!init_pending && ik_state == IK_STARTING) ik_state = IK_READY;
  if (words_pending && cb_released) {
    words_pending = false;
    call_back(c, cb_released, 0);
  }
  if (ik_state != IK_SHOWN) return ik_state;
  if (ik_auto) {
    // Appear leaves 1 here: the first Calc makes it 2 and reports the keyboard as shown, the
    // second makes it 3, resets it and answers.
    if (++ik_auto == 2) return IK_SHOWN;  // the game draws its screen once
    ik_auto = 0;
    // The count is of characters, as on the asked road: a name with non-ASCII letters has fewer
    // characters than bytes.
    const char *name = swkbd_env_name();
    // The cancel variable wins over a configured name.
    answer(c, getenv("VORN_INLINE_CANCEL") ? nullptr : name ? name : "Hunter");
    return ik_state;
  }
  if (++ik_ticks <= 2) return IK_SHOWN;
  bool ok = swkbd_prompt("Hunter Name", "Type your character name:", "Hunter", ik_initial[0] ? ik_initial : "Hunter", 16,
                         ik_calc_state.text, sizeof ik_calc_state.text);
  textinput_end();
  // Confirming an empty text counts as a cancel, so the enter callback never gets an empty name
  // from the prompt.
  if (ok && ik_calc_state.text[0]) {
    log_name("[swkbd] entered \"%s\"\n", ik_calc_state.text);
    answer(c, ik_calc_state.text);
  } else {
    log_printf("[swkbd] text entry cancelled\n");
    answer(c, nullptr);
  }
  return ik_state;
}

}  // namespace

// Builds the callback argument in one 2048-byte guest block, allocated on first use and then
// reused, so each call overwrites the text of the one before. The text starts at offset 0 and the
// count is stored four times from offset 2004: "Hunter" gives 6 at 2004, 2008, 2012 and 2016.
uint32_t cb_arg(const char *text, int characters) {
  if (!cb_block.arg) cb_block.arg = hle_alloc(2048);
  uint8_t *block = kmem(cb_block.arg);
  memset(block, 0, 2048);
  text_copy((char *)block, 2000, text);
  if (strlen((char *)block) != strlen(text)) characters = text_chars((char *)block);  // cut: count what is kept
  for (uint32_t i = 0; i < 4; i++) kmem_write32(cb_block.arg + 2004 + 4 * i, (uint32_t)characters);
  return cb_block.arg;
}

// The guest block of cb_arg is deliberately absent from this list of resets: it keeps its address
// and is zeroed on each use.
void ik_reset_for_test() {
  ik_state = IK_STARTING;
  init_pending = words_pending = false;
  cb_init_done = cb_cancel = cb_enter = cb_released = 0;
  ik_auto = ik_ticks = 0;
  ik_initial[0] = 0;
}

void ik_calc(guest_cpu *c) {
  uint32_t saved[4];
  // Callbacks run on this same register set and overwrite r0, so r0 to r3 are restored before the
  // state goes into r0 as the return value.
  memcpy(saved, c->r, sizeof saved);
  int state = calc_step(c);
  memcpy(c->r, saved, sizeof saved);
  c->r[0] = (uint32_t)state;
}

void ik_appear(guest_cpu *c) {
  // Three characters for each of the 48 bytes plus a NUL. An unreadable argument leaves the dump
  // empty and the keyboard appears all the same; the bytes are used only for the log.
  char bytes[48 * 3 + 1] = "";
  if (guest_ok(c->r[1], 48))
    for (uint32_t i = 0; i < 48; i++) snprintf(bytes + 3 * i, 4, " %02x", *kmem(c->r[1] + i));
  log_printf("[swkbd] inline keyboard shown (frame %llu), AppearArg%s\n", (unsigned long long)g_present_count, bytes);
  ik_state = IK_SHOWN;
  ik_ticks = 0;
  chat_close();
  ik_auto = swkbd_env_name() || getenv("VORN_INLINE_CANCEL") ? 1 : 0;
}

void ik_disappear(guest_cpu *) {
  bool shown = ik_state == IK_SHOWN;
  if (shown) log_printf("[swkbd] inline keyboard closed by the game\n");
  textinput_end();
  // Only a shown keyboard falls back to ready; one still starting must wait for Calc.
  if (shown) ik_state = IK_READY;
}

void ik_input_text(guest_cpu *c) {
  uint16_t units[SWKBD_UTF16_MAX];
  size_t count = 0;
  // Each unit is checked before it is read, so a text that ends just before unmapped memory is
  // still taken whole. Reading stops at a zero unit, a bad address or the limit.
  for (; count < SWKBD_UTF16_MAX && guest_ok(c->r[1] + 2 * (uint32_t)count, 2); count++) {
    memcpy(&units[count], kmem(c->r[1] + 2 * (uint32_t)count), 2);
    if (!units[count]) break;
  }
  swkbd_utf16_to_utf8(units, count, ik_initial, SWKBD_UTF8_MAX);
}

namespace {

// Drawing, cursor, dictionaries and the other callbacks of the real keyboard: accepted, nothing to do.
void ik_nothing(guest_cpu *) {}
void ik_initialize(guest_cpu *c) {
  // Only sets the flag; the finished callback comes from a later Calc, not from inside this call.
  init_pending = true;
  c->r[0] = 1;
}
void ik_finalize(guest_cpu *) { textinput_end(); }
void ik_cb_init(guest_cpu *c) { cb_init_done = c->r[1]; }
void ik_cb_cancel(guest_cpu *c) { cb_cancel = c->r[1]; }
void ik_cb_enter(guest_cpu *c) { cb_enter = c->r[1]; }
void ik_cb_released(guest_cpu *c) { cb_released = c->r[1]; }
void ik_work_size(guest_cpu *c) { c->r[0] = 0x40000; }
void ik_words(guest_cpu *) {
  words_pending = true;
  log_printf("[swkbd] user word info set (released on the next Calc)\n");
}
void ik_image_req(guest_cpu *c) {
  if (guest_ok(c->r[1], 4)) kmem_write32(c->r[1], 0x10000);
  if (guest_ok(c->r[2], 4)) kmem_write32(c->r[2], 4096);
}
void ik_image(guest_cpu *c) { c->r[0] = 0; }
void ik_touch(guest_cpu *c) { c->r[0] = 0; }
void ik_window_size(guest_cpu *c) {
  if (guest_ok(c->r[1], 4)) kmem_write32(c->r[1], 0);
  if (guest_ok(c->r[2], 4)) kmem_write32(c->r[2], 0);
}

}  // namespace

// Adjacent string literals join, so "4CalcEv" registers _ZN2nn5swkbd14InlineKeyboard4CalcEv. The
// number before each name is its length in the C++ mangling and must match it.
#define IK(sym, fn) HLE_IMPL_NAMED("_ZN2nn5swkbd14InlineKeyboard" sym, fn)
IK("C1Ev", ik_nothing);  // the state is the host's, not the object's
IK("C2Ev", ik_nothing);
IK("D1Ev", ik_nothing);
IK("D2Ev", ik_nothing);
IK("25GetRequiredWorkBufferSizeEv", ik_work_size);
IK("10InitializeEPv", ik_initialize);
IK("8FinalizeEv", ik_finalize);
IK("29SetFinishedInitializeCallbackEPFvvE", ik_cb_init);
IK("24SetDecidedCancelCallbackEPFvvE", ik_cb_cancel);
IK("27SetDecidedEnterCallbackUtf8EPFvPKNS0_19DecidedEnterArgUtf8EE", ik_cb_enter);
IK("28SetChangedStringCallbackUtf8EPFvPKNS0_20ChangedStringArgUtf8EE", ik_nothing);
IK("26SetMovedCursorCallbackUtf8EPFvPKNS0_18MovedCursorArgUtf8EE", ik_nothing);
IK("27SetFinishedKeyboardCallbackEPFvvE", ik_nothing);
IK("31SetReleasedUserWordInfoCallbackEPFvvE", ik_cb_released);
IK("4CalcEv", ik_calc);
IK("6AppearERKNS0_9AppearArgE", ik_appear);
IK("9DisappearEv", ik_disappear);
IK("11SetUtf8ModeEb", ik_nothing);
IK("12SetCursorPosEi", ik_nothing);
IK("12SetInputTextERKNS0_9InputTextE", ik_input_text);
IK("14SetKeytopAlphaEf", ik_nothing);
IK("14SetKeytopScaleEf", ik_nothing);
IK("18SetKeytopTranslateEff", ik_nothing);
IK("15SetCustomizeDicEPKvjRKNS0_16CustomizeDicInfoE", ik_nothing);
IK("17UnsetCustomizeDicEv", ik_nothing);
IK("15SetUserWordInfoERKNS0_12UserWordInfoE", ik_words);
IK("17UnsetUserWordInfoEv", ik_nothing);
IK("25GetImageMemoryRequirementEPjS2_", ik_image_req);
IK("8GetImageEPvj", ik_image);
IK("26IsUsedTouchPointByKeyboardEii", ik_touch);
// Written out in full because a const method is mangled with _ZNK, which the macro's prefix lacks.
HLE_IMPL_NAMED("_ZNK2nn5swkbd14InlineKeyboard13GetWindowSizeEPiS2_", ik_window_size);
