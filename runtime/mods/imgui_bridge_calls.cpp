// The ImGui bridge's entry points (the overlay lets the plugins draw through them), the allocator entries,
// the callback trampolines ImGui calls in place of guest functions, and the formatted-text wrappers: a
// plugin's printf-style text is formatted once from its guest arguments and handed to ImGui as "%s".
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdarg>
#include <cstring>

#include "core/dispatch.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "mods/imgui_bridge.h"
#include "mods/imgui_wrap.h"
#include "os/kernel/kernel.h"
#include "shell/log.h"

uint32_t g_alloc_fn, g_free_fn;

static const int T_CONTEXT = mtype_id("ImGuiContext");
static const int T_INPUT_TEXT = mtype_id("ImGuiInputTextCallbackData");
static const int T_SIZE = mtype_id("ImGuiSizeCallbackData");
static const int T_TEXT_BUFFER = mtype_id("ImGuiTextBuffer");

static inline uint32_t gword(uint32_t address) {
  uint32_t v;
  memcpy(&v, g_guest_base + address, 4);
  return v;
}
static inline void gset(uint32_t address, uint32_t v) { memcpy(g_guest_base + address, &v, 4); }
static inline const char *gtext(uint32_t address) { return address ? (const char *)g_guest_base + address : nullptr; }
static inline uint32_t to_guest(const void *host) {
  return ig_in_window(host) ? (uint32_t)((const uint8_t *)host - g_guest_base) : 0;
}
// A word of the call's arguments: r0-r3, then the guest stack.
static inline uint32_t arg(const guest_cpu *c, int n) { return n < 4 ? c->r[n] : gword(c->r[GUEST_SP] + 4 * (n - 4)); }
static inline float arg_f(const guest_cpu *c, int n) {
  uint32_t w = arg(c, n);
  float f;
  memcpy(&f, &w, 4);
  return f;
}

// ---- Allocator entries: the guest program's own malloc and free, the caller's registers unchanged ----
static void imgui_alloc(guest_cpu *ctx) { guest_call(ctx, guest_sym("malloc")); }
static void imgui_free(guest_cpu *ctx) { guest_call(ctx, guest_sym("free")); }

// ---- Entry points ----
// Both need the game thread's context: plugins run on it, and their mirrors live in guest memory. A frame
// built without one (no game thread) serves no plugin.
void forge_imgui_init(guest_cpu *ctx) {
  if (!ctx) return;
  if (!g_alloc_fn) {
    g_alloc_fn = hle_register("forge:imgui_alloc", imgui_alloc);
    g_free_fn = hle_register("forge:imgui_free", imgui_free);
  }
  ig_install_allocator();
  t_cpu = ctx;
  uint32_t context = mirror_of(ImGui::GetCurrentContext(), T_CONTEXT, true);
  t_in_callbacks++;
  forge_plugins_imgui(ctx, 0, context, g_alloc_fn, g_free_fn);
  t_in_callbacks--;
  hot_push();
}

void forge_imgui_run(guest_cpu *ctx, int which) {
  if (!ctx) return;
  t_cpu = ctx;
  hot_pull();
  t_in_callbacks++;
  forge_plugins_imgui(ctx, which, 0, 0, 0);
  t_in_callbacks--;
  hot_push();
  // Plugin texture pixels have nothing to write back: the host ImGui has no texture objects of its own.
}

// ---- Trampolines ----
// Runs the guest function fn on the bridge call's context with r0 and r1, nested in that call: the
// caller's registers are kept, the result is r0.
static uint32_t call_guest(uint32_t fn, uint32_t r0, uint32_t r1) {
  guest_cpu *c = t_cpu;
  if (!c || !fn) return 0;
  uint32_t saved[16];
  memcpy(saved, c->r, sizeof saved);
  hot_pull();
  c->r[0] = r0, c->r[1] = r1;
  guest_call(c, fn);
  hot_push();
  uint32_t result = c->r[0];
  memcpy(c->r, saved, sizeof saved);
  return result;
}

const char *tr_getter_str(void *user_data, int idx) {
  uint32_t r = call_guest(t_cb, to_guest(user_data), (uint32_t)idx);
  return r ? (const char *)g_guest_base + r : nullptr;
}

// The host ImGui asks item texts as bool (*)(void *, int, const char **): false for a guest null, which it
// shows as "*Unknown item*".
bool tr_getter_str_186(void *user_data, int idx, const char **out) {
  const char *t = tr_getter_str(user_data, idx);
  if (!t) return false;
  *out = t;
  return true;
}

float tr_getter_float(void *data, int idx) {
  uint32_t r = call_guest(t_cb, to_guest(data), (uint32_t)idx);
  float f;
  memcpy(&f, &r, 4);
  return f;
}

// The data record's guest copy is made (or refreshed) for the call; what the guest changed reaches ImGui's
// record afterwards and the copy goes back to the pool.
static uint32_t with_record(void *data, int type, uint32_t fn) {
  uint32_t copy = mirror_of(data, (uint32_t)type, true);
  uint32_t r = call_guest(fn, copy, 0);
  if (mirror *m = mirror_find_guest(copy)) {
    push(m);
    mirror_drop(m);
  }
  return r;
}

int tr_input_text(ImGuiInputTextCallbackData *data) { return (int)with_record(data, T_INPUT_TEXT, t_cb); }

// ImGui calls the size callback during the next Begin, after the wrapper that set the constraints has
// restored t_cb: the guest callback and the plugin's user data travel in a host record that ImGui holds as
// the callback's user data. The records are reused in turn; 256 outlast any frame's constraints.
static ig_size_cb size_cbs[256];
static uint32_t next_size_cb;
ig_size_cb *ig_size_cb_new(uint32_t fn, uint32_t user) {
  ig_size_cb *r = &size_cbs[next_size_cb++ % 256];
  r->fn = fn, r->user = user;
  return r;
}

void tr_size(ImGuiSizeCallbackData *d) {
  auto *rec = (ig_size_cb *)d->UserData;
  if (!t_cpu || !rec) return;
  // the guest copy shows the plugin's own user data
  d->UserData = rec->user ? g_guest_base + rec->user : nullptr;
  with_record(d, T_SIZE, rec->fn);
  d->UserData = rec;
}

void tr_context_hook(void *context, void *hook) {
  if (!t_cpu) return;
  auto *h = (ImGuiContextHook *)hook;
  uint32_t copy = (uint32_t)(uintptr_t)h->UserData;
  gset(copy, h->HookId);
  uint32_t fn = gword(copy + 12);
  uint32_t ctx = mirror_of(context, T_CONTEXT, true);
  call_guest(fn, ctx, copy);
}

// ---- Formatted text ----
// The text from the format at argument word n, its arguments from word n + 1 on (variadic) or from the
// guest argument area whose address is word n + 1 (va_list).
static const char *fmt_var(const guest_cpu *c, int n) {
  const char *f = gtext(arg(c, n));
  int first = n + 1;
  uint32_t stack = c->r[GUEST_SP] + (first > 4 ? 4 * (first - 4) : 0);
  return forge_format(t_fmt, sizeof t_fmt, f ? f : "", c->r, first < 4 ? first : 4, stack);
}
static const char *fmt_va(const guest_cpu *c, int n) {
  const char *f = gtext(arg(c, n));
  return forge_format(t_fmt, sizeof t_fmt, f ? f : "", c->r, 4, arg(c, n + 1));
}

static int host_flags(const char *map, uint32_t flags) { return (int)ig_flags_to_host(ig_enum_find(map), flags); }
static const void *host_ptr(uint32_t a) { return a ? g_guest_base + a : nullptr; }

// The steps every wrapper shares around its host call: the thread's context, then the hot mirrors pushed
// before and pulled after.
// (refused, with one line per function, while no plugin callback of ImGui runs on this thread)
#define ENTER(c, name)                            \
  static ig_fn F_fmt = {name, 0, 0, 0, 0};        \
  if (!ig_open(c, &F_fmt)) return
static inline void leave() { hot_pull(); }

// The _h helpers: the ImGui va_list function with its leading arguments, "%s" and the one text.
static void igTextV_h(const char *fmt, ...) { va_list ap; va_start(ap, fmt); ImGui::TextV(fmt, ap); va_end(ap); }
static void igTextDisabledV_h(const char *fmt, ...) { va_list ap; va_start(ap, fmt); ImGui::TextDisabledV(fmt, ap); va_end(ap); }
static void igTextWrappedV_h(const char *fmt, ...) { va_list ap; va_start(ap, fmt); ImGui::TextWrappedV(fmt, ap); va_end(ap); }
static void igBulletTextV_h(const char *fmt, ...) { va_list ap; va_start(ap, fmt); ImGui::BulletTextV(fmt, ap); va_end(ap); }
static void igSetTooltipV_h(const char *fmt, ...) { va_list ap; va_start(ap, fmt); ImGui::SetTooltipV(fmt, ap); va_end(ap); }
static void igLogTextV_h(const char *fmt, ...) { va_list ap; va_start(ap, fmt); ImGui::LogTextV(fmt, ap); va_end(ap); }
static void igTextColoredV_h(const ImVec4 &col, const char *fmt, ...) { va_list ap; va_start(ap, fmt); ImGui::TextColoredV(col, fmt, ap); va_end(ap); }
static void igLabelTextV_h(const char *label, const char *fmt, ...) { va_list ap; va_start(ap, fmt); ImGui::LabelTextV(label, fmt, ap); va_end(ap); }
static bool igTreeNodeV_Str_h(const char *id, const char *fmt, ...) { va_list ap; va_start(ap, fmt); bool r = ImGui::TreeNodeV(id, fmt, ap); va_end(ap); return r; }
static bool igTreeNodeV_Ptr_h(const void *id, const char *fmt, ...) { va_list ap; va_start(ap, fmt); bool r = ImGui::TreeNodeV(id, fmt, ap); va_end(ap); return r; }
static bool igTreeNodeExV_Str_h(const char *id, int flags, const char *fmt, ...) { va_list ap; va_start(ap, fmt); bool r = ImGui::TreeNodeExV(id, flags, fmt, ap); va_end(ap); return r; }
static bool igTreeNodeExV_Ptr_h(const void *id, int flags, const char *fmt, ...) { va_list ap; va_start(ap, fmt); bool r = ImGui::TreeNodeExV(id, flags, fmt, ap); va_end(ap); return r; }
static int igImFormatStringV_h(char *buf, size_t size, const char *fmt, ...) { va_list ap; va_start(ap, fmt); int r = ImFormatStringV(buf, size, fmt, ap); va_end(ap); return r; }
static void ImGuiTextBuffer_appendfv_h(ImGuiTextBuffer *b, const char *fmt, ...) { va_list ap; va_start(ap, fmt); b->appendfv(fmt, ap); va_end(ap); }

static void ig_igText(guest_cpu *c) { ENTER(c, "igText"); ImGui::Text("%s", fmt_var(c, 0)); leave(); }
static void ig_igTextV(guest_cpu *c) { ENTER(c, "igTextV"); igTextV_h("%s", fmt_va(c, 0)); leave(); }
static void ig_igTextDisabled(guest_cpu *c) { ENTER(c, "igTextDisabled"); ImGui::TextDisabled("%s", fmt_var(c, 0)); leave(); }
static void ig_igTextDisabledV(guest_cpu *c) { ENTER(c, "igTextDisabledV"); igTextDisabledV_h("%s", fmt_va(c, 0)); leave(); }
static void ig_igTextWrapped(guest_cpu *c) { ENTER(c, "igTextWrapped"); ImGui::TextWrapped("%s", fmt_var(c, 0)); leave(); }
static void ig_igTextWrappedV(guest_cpu *c) { ENTER(c, "igTextWrappedV"); igTextWrappedV_h("%s", fmt_va(c, 0)); leave(); }
static void ig_igBulletText(guest_cpu *c) { ENTER(c, "igBulletText"); ImGui::BulletText("%s", fmt_var(c, 0)); leave(); }
static void ig_igBulletTextV(guest_cpu *c) { ENTER(c, "igBulletTextV"); igBulletTextV_h("%s", fmt_va(c, 0)); leave(); }
static void ig_igSetTooltip(guest_cpu *c) { ENTER(c, "igSetTooltip"); ImGui::SetTooltip("%s", fmt_var(c, 0)); leave(); }
static void ig_igSetTooltipV(guest_cpu *c) { ENTER(c, "igSetTooltipV"); igSetTooltipV_h("%s", fmt_va(c, 0)); leave(); }
static void ig_igLogText(guest_cpu *c) { ENTER(c, "igLogText"); ImGui::LogText("%s", fmt_var(c, 0)); leave(); }
static void ig_igLogTextV(guest_cpu *c) { ENTER(c, "igLogTextV"); igLogTextV_h("%s", fmt_va(c, 0)); leave(); }
// The colour by value in r0-r3 (four float words), the format at sp.
static ImVec4 colour(const guest_cpu *c) { return ImVec4(arg_f(c, 0), arg_f(c, 1), arg_f(c, 2), arg_f(c, 3)); }
static void ig_igTextColored(guest_cpu *c) { ENTER(c, "igTextColored"); ImGui::TextColored(colour(c), "%s", fmt_var(c, 4)); leave(); }
static void ig_igTextColoredV(guest_cpu *c) { ENTER(c, "igTextColoredV"); igTextColoredV_h(colour(c), "%s", fmt_va(c, 4)); leave(); }
static void ig_igLabelText(guest_cpu *c) { ENTER(c, "igLabelText"); ImGui::LabelText(ig_text(c->r[0]), "%s", fmt_var(c, 1)); leave(); }
static void ig_igLabelTextV(guest_cpu *c) { ENTER(c, "igLabelTextV"); igLabelTextV_h(ig_text(c->r[0]), "%s", fmt_va(c, 1)); leave(); }
static void set_bool(guest_cpu *c, bool b) { c->r[0] = b, c->r[1] = 0; }
static void ig_igTreeNode_StrStr(guest_cpu *c) { ENTER(c, "igTreeNode_StrStr"); set_bool(c, ImGui::TreeNode(ig_text(c->r[0]), "%s", fmt_var(c, 1))); leave(); }
static void ig_igTreeNodeV_Str(guest_cpu *c) { ENTER(c, "igTreeNodeV_Str"); set_bool(c, igTreeNodeV_Str_h(ig_text(c->r[0]), "%s", fmt_va(c, 1))); leave(); }
static void ig_igTreeNode_Ptr(guest_cpu *c) { ENTER(c, "igTreeNode_Ptr"); set_bool(c, ImGui::TreeNode(host_ptr(c->r[0]), "%s", fmt_var(c, 1))); leave(); }
static void ig_igTreeNodeV_Ptr(guest_cpu *c) { ENTER(c, "igTreeNodeV_Ptr"); set_bool(c, igTreeNodeV_Ptr_h(host_ptr(c->r[0]), "%s", fmt_va(c, 1))); leave(); }
// The four TreeNodeEx forms: an id text or pointer, the flags, then the format.
static void tree_node_ex(guest_cpu *c, bool ptr, bool va) {
  int flags = host_flags("ImGuiTreeNodeFlags_", c->r[1]);
  const char *t = va ? fmt_va(c, 2) : fmt_var(c, 2);
  bool open = ptr ? (va ? igTreeNodeExV_Ptr_h(host_ptr(c->r[0]), flags, "%s", t) : ImGui::TreeNodeEx(host_ptr(c->r[0]), flags, "%s", t))
                  : (va ? igTreeNodeExV_Str_h(ig_text(c->r[0]), flags, "%s", t) : ImGui::TreeNodeEx(ig_text(c->r[0]), flags, "%s", t));
  set_bool(c, open);
  leave();
}
static void ig_igTreeNodeEx_StrStr(guest_cpu *c) { ENTER(c, "igTreeNodeEx_StrStr"); tree_node_ex(c, false, false); }
static void ig_igTreeNodeExV_Str(guest_cpu *c) { ENTER(c, "igTreeNodeExV_Str"); tree_node_ex(c, false, true); }
static void ig_igTreeNodeEx_Ptr(guest_cpu *c) { ENTER(c, "igTreeNodeEx_Ptr"); tree_node_ex(c, true, false); }
static void ig_igTreeNodeExV_Ptr(guest_cpu *c) { ENTER(c, "igTreeNodeExV_Ptr"); tree_node_ex(c, true, true); }
// The text goes into the plugin's buffer through a host pointer into the guest window; a buffer that is
// not mapped for its whole size is not written.
static bool buffer_ok(uint32_t buf, uint32_t size) { return buf && size && kernel_mapped(buf, size); }
static void format_string_call(guest_cpu *c, bool va) {
  uint32_t buf = c->r[0], size = c->r[1];
  const char *t = va ? fmt_va(c, 2) : fmt_var(c, 2);
  char *out = (char *)g_guest_base + buf;
  c->r[0] = !buffer_ok(buf, size) ? 0 : va ? (uint32_t)igImFormatStringV_h(out, size, "%s", t) : (uint32_t)ImFormatString(out, size, "%s", t);
  c->r[1] = 0;
  leave();
}
static void ig_igImFormatString(guest_cpu *c) { ENTER(c, "igImFormatString"); format_string_call(c, false); }
static void ig_igImFormatStringV(guest_cpu *c) { ENTER(c, "igImFormatStringV"); format_string_call(c, true); }
static void text_buffer_call(guest_cpu *c, bool va, ig_fn *f) {
  if (!c->r[0]) return ig_null_self(c, f);
  if (!ig_open(c, f)) return;
  auto *b = (ImGuiTextBuffer *)m_in(c->r[0], (uint32_t)T_TEXT_BUFFER);
  const char *t = va ? fmt_va(c, 1) : fmt_var(c, 1);
  if (b) {
    if (va) ImGuiTextBuffer_appendfv_h(b, "%s", t);
    else b->appendf("%s", t);
    if (mirror *m = mirror_find_guest(c->r[0])) pull(m);
  }
  leave();
}
static ig_fn F_appendf = {"ImGuiTextBuffer_appendf", 0, 0, 0, 0}, F_appendfv = {"ImGuiTextBuffer_appendfv", 0, 0, 0, 0};
static void ig_ImGuiTextBuffer_appendf(guest_cpu *c) { text_buffer_call(c, false, &F_appendf); }
static void ig_ImGuiTextBuffer_appendfv(guest_cpu *c) { text_buffer_call(c, true, &F_appendfv); }

// igTextAligned, igSetItemTooltip and igDebugLog (and their V forms) have no host function: left to the
// plugin host's stub.
HLE_IMPL_NAMED("igText", ig_igText);
HLE_IMPL_NAMED("igTextV", ig_igTextV);
HLE_IMPL_NAMED("igTextDisabled", ig_igTextDisabled);
HLE_IMPL_NAMED("igTextDisabledV", ig_igTextDisabledV);
HLE_IMPL_NAMED("igTextWrapped", ig_igTextWrapped);
HLE_IMPL_NAMED("igTextWrappedV", ig_igTextWrappedV);
HLE_IMPL_NAMED("igBulletText", ig_igBulletText);
HLE_IMPL_NAMED("igBulletTextV", ig_igBulletTextV);
HLE_IMPL_NAMED("igSetTooltip", ig_igSetTooltip);
HLE_IMPL_NAMED("igSetTooltipV", ig_igSetTooltipV);
HLE_IMPL_NAMED("igLogText", ig_igLogText);
HLE_IMPL_NAMED("igLogTextV", ig_igLogTextV);
HLE_IMPL_NAMED("igTextColored", ig_igTextColored);
HLE_IMPL_NAMED("igTextColoredV", ig_igTextColoredV);
HLE_IMPL_NAMED("igLabelText", ig_igLabelText);
HLE_IMPL_NAMED("igLabelTextV", ig_igLabelTextV);
HLE_IMPL_NAMED("igTreeNode_StrStr", ig_igTreeNode_StrStr);
HLE_IMPL_NAMED("igTreeNodeV_Str", ig_igTreeNodeV_Str);
HLE_IMPL_NAMED("igTreeNode_Ptr", ig_igTreeNode_Ptr);
HLE_IMPL_NAMED("igTreeNodeV_Ptr", ig_igTreeNodeV_Ptr);
HLE_IMPL_NAMED("igTreeNodeEx_StrStr", ig_igTreeNodeEx_StrStr);
HLE_IMPL_NAMED("igTreeNodeExV_Str", ig_igTreeNodeExV_Str);
HLE_IMPL_NAMED("igTreeNodeEx_Ptr", ig_igTreeNodeEx_Ptr);
HLE_IMPL_NAMED("igTreeNodeExV_Ptr", ig_igTreeNodeExV_Ptr);
HLE_IMPL_NAMED("igImFormatString", ig_igImFormatString);
HLE_IMPL_NAMED("igImFormatStringV", ig_igImFormatStringV);
HLE_IMPL_NAMED("ImGuiTextBuffer_appendf", ig_ImGuiTextBuffer_appendf);
HLE_IMPL_NAMED("ImGuiTextBuffer_appendfv", ig_ImGuiTextBuffer_appendfv);
