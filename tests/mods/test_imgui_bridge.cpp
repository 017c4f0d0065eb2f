// The ImGui bridge on a headless host context: mirrors and their edge cases, guest text copies and text
// arrays, the trampolines, and the formatted-text wrappers against the same calls made natively.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "imgui_headless.h"

namespace {

int tid(const char *n) {
  int id = mtype_id(n);
  EXPECT_GE(id, 0) << n;
  return id;
}

// The guest offset that the bridge pairs with a host offset of a type (-1 when none).
long guest_off_of(const char *type, size_t host_off) {
  const bridge_type &t = mtypes[mtype_id(type)];
  for (uint32_t k = 0; k < t.nfields; k++) {
    const bridge_field &f = t.fields[k];
    uint32_t hl = f.kind == BF_PLAIN ? f.len : 8;
    if (host_off >= f.host_off && host_off < f.host_off + hl) return (long)(f.guest_off + (host_off - f.host_off));
  }
  return -1;
}

struct Bridge : ::testing::Test {
  headless_overlay ov;
  void SetUp() override { mirrors_reset(); }
  void TearDown() override { mirrors_reset(); }
};

std::string capture_stderr(const std::function<void()> &f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// ---- Mirrors: the edge cases as a table of small cases ----
TEST_F(Bridge, MirrorEdgeCases) {
  const int vec4 = tid("ImVec4"), vec2 = tid("ImVec2"), context = tid("ImGuiContext"), fontcfg = tid("ImFontConfig");
  ImVec4 host(1, 2, 3, 4);

  // null host
  EXPECT_EQ(mirror_of(nullptr, vec4, true), 0u);
  EXPECT_EQ(mirrors_live(), 0u);

  // one object as two types: two mirrors, two copies
  uint32_t a = mirror_of(&host, vec4, true), b = mirror_of(&host, vec2, true);
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
  EXPECT_NE(a, b);
  float got[4];
  memcpy(got, g_guest_base + a, 16);
  EXPECT_EQ(got[3], 4.0f);

  // an opaque object: the same 16-byte placeholder twice, resolving back to the host object
  int dummy;
  uint32_t p1 = mirror_of(&dummy, context, true), p2 = mirror_of(&dummy, context, true);
  EXPECT_EQ(p1, p2);
  EXPECT_EQ(m_in(p1, context), &dummy);
  for (int i = 0; i < 16; i++) EXPECT_EQ(g_guest_base[p1 + i], 0);

  // a plugin's own described object: copied whole first, then only the byte it changed
  uint32_t own = gmem(16);
  float init[4] = {5, 6, 7, 8};
  memcpy(g_guest_base + own, init, 16);
  auto *h = (ImVec4 *)m_in(own, vec4);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->x, 5.0f);
  EXPECT_EQ(h->w, 8.0f);
  h->y = 60;                       // a host-side change to another byte of the run
  g_guest_base[own + 12] ^= 0x01;  // the plugin changes one byte of w
  EXPECT_EQ(m_in(own, vec4), h);
  EXPECT_EQ(h->y, 60.0f);
  EXPECT_NE(h->w, 8.0f);

  // the same plugin memory later passed as another type: a fresh host object of that type's size
  uint32_t big = gmem(256);
  auto *v = (ImVec4 *)m_in(big, vec4);
  ASSERT_NE(v, nullptr);
  auto *cfg = (ImFontConfig *)m_in(big, fontcfg);
  ASSERT_NE(cfg, nullptr);
  EXPECT_NE((void *)cfg, (void *)v);
  mirror *m = mirror_find_guest(big);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, fontcfg);
  // ... while a bridge-owned copy asked for as another type resolves to nothing
  EXPECT_EQ(m_in(a, fontcfg), nullptr);
  EXPECT_EQ(m_in(a, vec4), &host);
}

// A plugin's own memory passed as two types in turn: each switch lets go of the old type's host copy, so
// ImGui's count of live allocations does not grow with the switches.
TEST_F(Bridge, TypeSwitchesFreeTheOldHostCopy) {
  const int vec4 = tid("ImVec4"), fontcfg = tid("ImFontConfig");
  uint32_t own = gmem(256);
  ASSERT_NE(m_in(own, vec4), nullptr);
  int live = ImGui::GetIO().MetricsActiveAllocations;
  for (int i = 0; i < 1000; i++) {
    ASSERT_NE(m_in(own, i % 2 ? vec4 : fontcfg), nullptr);
  }
  EXPECT_LE(ImGui::GetIO().MetricsActiveAllocations, live + 1);
  EXPECT_EQ(mirror_find_guest(own)->type, vec4);
}

// A block ImGui frees takes the mirrors of every object inside it along: they keep their slots and resolve to
// nothing; objects elsewhere are untouched; a plugin's own object whose host copy ImGui freed gets a new one.
TEST_F(Bridge, FreedBlockLeavesItsMirrorsStale) {
  const int vec4 = tid("ImVec4");
  auto *block = (ImVec4 *)ImGui::MemAlloc(64);
  block[0] = ImVec4(1, 2, 3, 4), block[2] = ImVec4(5, 6, 7, 8);
  ImVec4 outside(9, 10, 11, 12);
  uint32_t first = mirror_of(&block[0], vec4, true), third = mirror_of(&block[2], vec4, true),
           other = mirror_of(&outside, vec4, true);
  ASSERT_NE(first, 0u);
  ASSERT_EQ(m_in(third, vec4), &block[2]);
  uint32_t live = mirrors_live();
  ImGui::MemFree(block);
  EXPECT_EQ(m_in(first, vec4), nullptr);
  EXPECT_EQ(m_in(third, vec4), nullptr);
  EXPECT_EQ(m_in(other, vec4), &outside);
  EXPECT_EQ(mirrors_live(), live);
  // a new object wherever the heap puts it has a mirror of its own
  auto *again = (ImVec4 *)ImGui::MemAlloc(64);
  *again = ImVec4(0, 0, 0, 1);
  uint32_t fresh = mirror_of(again, vec4, true);
  EXPECT_NE(fresh, first);
  EXPECT_EQ(m_in(fresh, vec4), again);
  mirror_drop(mirror_find_guest(first));
  EXPECT_EQ(mirrors_live(), live);  // one stale mirror dropped, one new
  // the plugin's own object: its host copy freed, the next call copies the guest bytes again
  uint32_t own = gmem(16);
  float init[4] = {5, 6, 7, 8};
  memcpy(g_guest_base + own, init, 16);
  auto *h = (ImVec4 *)m_in(own, vec4);
  ASSERT_NE(h, nullptr);
  ImGui::MemFree(h);
  auto *copy = (ImVec4 *)m_in(own, vec4);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->z, 7.0f);
  mirror_drop(mirror_find_guest(fresh));
  ImGui::MemFree(again);
}

TEST_F(Bridge, OpaqueOwnObjectIsRefusedOnce) {
  uint32_t own = gmem(64);
  std::string log = capture_stderr([&] {
    EXPECT_EQ(m_in(own, tid("ImGuiContext")), nullptr);
    EXPECT_EQ(m_in(own + 16, tid("ImGuiContext")), nullptr);
    // a described type the host ImGui lacks is treated the same
    EXPECT_EQ(m_in(own + 32, tid("ImGuiKeyData")), nullptr);
  });
  EXPECT_EQ(log, "[forge] plugin passed its own ImGuiContext: not supported\n"
                 "[forge] plugin passed its own ImGuiKeyData: not supported\n");
}

TEST_F(Bridge, DataPointerOutsideTheWindowReadsZero) {
  const int tb = tid("ImGuiTextBuffer");
  ImGuiTextBuffer buf;
  buf.append("host text");
  uint32_t g = mirror_of(&buf, tb, true);
  long data = guest_off_of("ImGuiTextBuffer", offsetof(ImGuiTextBuffer, Buf) + offsetof(ImVector<char>, Data));
  ASSERT_GE(data, 0);
  EXPECT_EQ(gget32(g + data), 0u);
  char *before = buf.Buf.Data;
  push(mirror_find_guest(g));
  EXPECT_EQ(buf.Buf.Data, before);  // unchanged until the plugin stores another value
  uint32_t storage = gstr("guest");
  gput32(g + data, storage);
  push(mirror_find_guest(g));
  EXPECT_EQ((uint8_t *)buf.Buf.Data, g_guest_base + storage);
  buf.Buf.Data = before;
}

TEST_F(Bridge, TableFullYieldsZeroAndWarnsOnce) {
  const int context = tid("ImGuiContext");
  static char objects[MIR_MAX + 2];
  std::string log = capture_stderr([&] {
    for (uint32_t i = 0; i < MIR_MAX; i++) ASSERT_NE(mirror_of(&objects[i], context, false), 0u) << i;
    EXPECT_EQ(mirror_of(&objects[MIR_MAX], context, false), 0u);
    EXPECT_EQ(mirror_of(&objects[MIR_MAX + 1], context, false), 0u);
  });
  EXPECT_EQ(log, "[forge] too many ImGui objects for plugins\n");
  EXPECT_EQ(mirrors_live(), (uint32_t)MIR_MAX);
}

TEST_F(Bridge, SecondHotStyleIsHotUpToSixtyFour) {
  const int style = tid("ImGuiStyle");
  mirror_of(&ImGui::GetStyle(), style, true);
  EXPECT_EQ(mirrors_hot(), 1u);
  uint32_t own = gmem(mtypes[style].guest_size);
  ASSERT_NE(m_in(own, style), nullptr);
  EXPECT_EQ(mirrors_hot(), 2u);
  static ImGuiStyle more[70];
  for (auto &s : more) mirror_of(&s, style, true);
  EXPECT_EQ(mirrors_hot(), (uint32_t)HOT_MAX);
  // dropping a hot mirror takes it off the list
  mirror_drop(mirror_find_host(&more[0], style));
  EXPECT_EQ(mirrors_hot(), (uint32_t)HOT_MAX - 1);
}

TEST_F(Bridge, DropWithFullFreeListLeaksTheBlockButFreesTheSlot) {
  int obj;
  uint32_t g = mirror_of(&obj, tid("ImGuiContext"), false);
  for (uint32_t i = 0; i < GFREE_MAX; i++) ASSERT_TRUE(gblock_give(0x7000000 + 64 * i, 48));
  EXPECT_FALSE(gblock_give(0x7100000, 48));
  mirror_drop(mirror_find_guest(g));
  EXPECT_EQ(mirrors_free_blocks(), (uint32_t)GFREE_MAX);
  EXPECT_EQ(mirrors_live(), 0u);
  EXPECT_EQ(mirror_find_guest(g), nullptr);
}

TEST_F(Bridge, DroppedBlockIsReusedByExactSize) {
  int obj;
  uint32_t g = mirror_of(&obj, tid("ImGuiContext"), false);
  mirror_drop(mirror_find_guest(g));
  EXPECT_EQ(mirrors_free_blocks(), 1u);
  int other;
  EXPECT_EQ(mirror_of(&other, tid("ImGuiContext"), false), g);
  EXPECT_EQ(mirrors_free_blocks(), 0u);
}

// The hot IO object's text and data pointers (the overlay's files and backends) are pulled, never pushed;
// plain members are.
TEST_F(Bridge, HotIoPointersAreReadOnly) {
  ImGuiIO &io = ImGui::GetIO();
  const int iot = tid("ImGuiIO");
  io.IniFilename = "forge_imgui.ini";
  uint32_t g = mirror_of(&io, iot, true);
  long ini = guest_off_of("ImGuiIO", offsetof(ImGuiIO, IniFilename));
  long user = guest_off_of("ImGuiIO", offsetof(ImGuiIO, BackendRendererUserData));
  long delta = guest_off_of("ImGuiIO", offsetof(ImGuiIO, DeltaTime));
  ASSERT_GE(ini, 0);
  ASSERT_GE(user, 0);
  ASSERT_GE(delta, 0);
  EXPECT_STREQ((const char *)g_guest_base + gget32(g + ini), "forge_imgui.ini");
  gput32(g + ini, gstr("vornrecomp.ini"));
  gput32(g + user, gmem(64));
  gput32(g + delta, fbits(0.5f));
  hot_push();
  EXPECT_STREQ(io.IniFilename, "forge_imgui.ini");
  EXPECT_EQ(io.BackendRendererUserData, nullptr);
  EXPECT_EQ(io.DeltaTime, 0.5f);
  hot_pull();
  EXPECT_STREQ((const char *)g_guest_base + gget32(g + ini), "forge_imgui.ini");
  io.IniFilename = nullptr;
  io.DeltaTime = 1.0f / 60;
}

// A member only the plugins' version has keeps the plugin's bytes across pull and push; a colour moves by
// enumerator name (1.92.8's Colors[ImGuiCol_Button] is 22, the host's 21).
TEST_F(Bridge, StyleGuestOnlyBytesAndColoursByName) {
  ImGuiStyle &style = ImGui::GetStyle();
  const int st = tid("ImGuiStyle");
  uint32_t g = mirror_of(&style, st, true);
  const bridge_type &t = mtypes[st];
  std::vector<bool> covered(t.guest_size);
  for (uint32_t k = 0; k < t.nfields; k++)
    for (uint32_t b = 0; b < t.fields[k].len; b++) covered[t.fields[k].guest_off + b] = true;
  uint32_t free_byte = 0;
  while (free_byte < t.guest_size && covered[free_byte]) free_byte++;
  ASSERT_LT(free_byte, t.guest_size);
  g_guest_base[g + free_byte] = 0x5A;
  hot_pull();
  hot_push();
  hot_pull();
  EXPECT_EQ(g_guest_base[g + free_byte], 0x5A);

  const uint32_t guest_colors = 312;  // offsetof(ImGuiStyle, Colors) in the plugins' declarations on ARM
  float red[4] = {1, 0, 0, 1};
  memcpy(g_guest_base + g + guest_colors + 22 * 16, red, 16);
  hot_push();
  EXPECT_EQ(style.Colors[ImGuiCol_Button].x, 1.0f);
  EXPECT_EQ(style.Colors[ImGuiCol_Button].y, 0.0f);
  EXPECT_EQ(style.Colors[ImGuiCol_Button].w, 1.0f);
  ImGui::StyleColorsDark();
}

// ---- Guest copies of host texts ----
TEST_F(Bridge, TextCopiesReuseGrowAndOverwrite) {
  static char text[64] = "first";
  uint32_t a = ig_str_out(text);
  ASSERT_NE(a, 0u);
  EXPECT_STREQ((const char *)g_guest_base + a, "first");
  EXPECT_EQ(ig_str_out(text), a);
  strcpy(text, "second");  // same length class: copied in place
  EXPECT_EQ(ig_str_out(text), a);
  EXPECT_STREQ((const char *)g_guest_base + a, "second");
  uint32_t free_before = mirrors_free_blocks();
  strcpy(text, "a text that no longer fits its block");
  uint32_t b = ig_str_out(text);
  EXPECT_NE(b, a);
  EXPECT_STREQ((const char *)g_guest_base + b, text);
  EXPECT_EQ(mirrors_free_blocks(), free_before + 1);
  // a text already in guest memory answers its own address
  uint32_t label = gstr("label");
  EXPECT_EQ(ig_str_out((const char *)g_guest_base + label), label);
  EXPECT_EQ(ig_str_out(nullptr), 0u);
  // past 1,024 distinct texts an entry is taken over by the pointer's slot; the old copy stays readable
  static char many[1100][8];
  uint32_t first = 0;
  for (int i = 0; i < 1100; i++) {
    snprintf(many[i], 8, "t%d", i);
    uint32_t g = ig_str_out(many[i]);
    ASSERT_NE(g, 0u);
    EXPECT_STREQ((const char *)g_guest_base + g, many[i]);
    if (i == 0) first = g;
  }
  EXPECT_STREQ((const char *)g_guest_base + first, "t0");
}

TEST_F(Bridge, TextArrayGrowsToCountPlusSixteen) {
  uint32_t arr = gmem(4 * 20);
  for (int i = 0; i < 20; i++) gput32(arr + 4 * i, i == 5 ? 0 : gstr("item"));
  std::thread([&] {
    ig_strarr(arr, 8);
    EXPECT_EQ(ig_strarr_capacity(), 24u);
    const char **h = ig_strarr(arr, 20);
    EXPECT_EQ(ig_strarr_capacity(), 24u);
    EXPECT_STREQ(h[0], "item");
    EXPECT_EQ(h[5], nullptr);
  }).join();
  std::thread([&] {
    ig_strarr(arr, 20);
    EXPECT_EQ(ig_strarr_capacity(), 36u);
    EXPECT_EQ(ig_strarr(0, 20), nullptr);
    ig_strarr(arr, -3);
    EXPECT_EQ(ig_strarr_capacity(), 36u);
  }).join();
}

// ---- Trampolines ----
uint32_t g_seen_r0, g_seen_r1, g_answer;
void guest_getter(guest_cpu *c) {
  g_seen_r0 = c->r[0], g_seen_r1 = c->r[1];
  c->r[0] = g_answer;
}

TEST_F(Bridge, ItemGetterGetsUserDataAndIndex) {
  static uint32_t fn = guest_fn("test:getter", guest_getter);
  uint32_t user = gmem(16), item = gstr("third");
  g_answer = item;
  ov.frame(false, [&] {
    t_cb = fn;
    t_cpu = &ov.cpu;
    int current = 3;
    ImGui::Begin("getter");
    ImGui::Combo("combo", &current, tr_getter_str_186, g_guest_base + user, 8);
    ImGui::End();
    t_cb = 0;
  });
  EXPECT_EQ(g_seen_r0, user);
  EXPECT_EQ(g_seen_r1, 3u);
  t_cb = fn;
  EXPECT_STREQ(tr_getter_str(g_guest_base + user, 3), "third");
  g_answer = 0;
  const char *out = "untouched";
  EXPECT_FALSE(tr_getter_str_186(g_guest_base + user, 1, &out));
  EXPECT_STREQ(out, "untouched");
  t_cb = 0;
}

// The input-text callback moves the cursor; the change reaches ImGui and the copy goes back to the pool.
uint32_t g_cursor_to = 2, g_event_flag;
void guest_input_cb(guest_cpu *c) {
  uint32_t data = c->r[0];
  g_event_flag = gget32(data + 4);  // EventFlag
  gput32(data + 40, g_cursor_to);  // CursorPos in 1.92.8's ImGuiInputTextCallbackData
  c->r[0] = 0;
}

TEST_F(Bridge, InputTextCallbackMovesTheCursor) {
  static uint32_t fn = guest_fn("test:input", guest_input_cb);
  uint32_t buf = gstr("hello world");
  ImGuiID id = 0;
  for (int f = 0; f < 3; f++)
    ov.frame(false, [&] {
      t_cpu = &ov.cpu;
      ImGui::Begin("input");
      if (f == 0) ImGui::SetKeyboardFocusHere();
      t_cb = fn;
      ImGui::InputText("text", (char *)g_guest_base + buf, 32, ImGuiInputTextFlags_CallbackAlways,
                       tr_input_text, nullptr);
      t_cb = 0;
      id = ImGui::GetItemID();
      ImGui::End();
    });
  ImGuiInputTextState *st = ImGui::GetInputTextState(id);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->Stb.cursor, (int)g_cursor_to);
  // the event flag in the plugin's numbering: 1.92.8's ImGuiInputTextFlags_CallbackAlways is 1 << 20
  // (1.86's is 1 << 8)
  EXPECT_EQ(g_event_flag, 1u << 20);
  EXPECT_EQ(mirror_find_host(nullptr, 0), nullptr);
  EXPECT_EQ(mirrors_live(), 1u);  // only the context placeholder: the callback's copy was dropped
}

// The size callback runs during the next Begin, after the wrapper restored t_cb, with the plugin's data.
uint32_t g_size_user;
void guest_size_cb(guest_cpu *c) {
  uint32_t data = c->r[0];
  g_size_user = gget32(data);  // UserData
  gput32(data + 20, fbits(321));  // DesiredSize.x
  gput32(data + 24, fbits(123));  // DesiredSize.y
}

TEST_F(Bridge, SizeCallbackDuringNextBegin) {
  static uint32_t fn = guest_fn("test:size", guest_size_cb);
  uint32_t user = gmem(8);
  ImVec2 size;
  for (int f = 0; f < 2; f++)
    ov.frame(false, [&] {
      t_cpu = &ov.cpu;
      ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(1000, 1000), tr_size,
                                          ig_size_cb_new(fn, user));
      ImGui::Begin("sized");
      size = ImGui::GetWindowSize();
      ImGui::End();
    });
  EXPECT_EQ(g_size_user, user);
  EXPECT_EQ(size.x, 321.0f);
  EXPECT_EQ(size.y, 123.0f);
}

// ---- Formatted text against the same calls made natively ----
uint32_t g_fmt_count, g_fmt_colored;
void plugin_render(guest_cpu *c) {
  c->r[0] = g_fmt_count, c->r[1] = 42;
  hle_lookup_impl("igText")(c);
  // igTextColored(ImVec4(1, 0.5, 0, 1), "%.2f m", 3.25): the colour in r0-r3, the format at sp, the double
  // at the next 8-aligned word
  uint32_t sp = c->r[GUEST_SP] - 32;
  uint32_t saved = c->r[GUEST_SP];
  c->r[GUEST_SP] = sp;
  c->r[0] = fbits(1), c->r[1] = fbits(0.5f), c->r[2] = fbits(0), c->r[3] = fbits(1);
  gput32(sp, g_fmt_colored);
  double d = 3.25;
  memcpy(g_guest_base + sp + 8, &d, 8);
  hle_lookup_impl("igTextColored")(c);
  c->r[GUEST_SP] = saved;
  c->r[0] = 0;
  hle_lookup_impl("igText")(c);  // a null format draws an empty line
}

TEST_F(Bridge, FormattedTextDrawsAsNative) {
  static uint32_t fn = guest_fn("test:render", plugin_render);
  g_fmt_count = gstr("count %d");
  g_fmt_colored = gstr("%.2f m");
  set_plugin_imgui(2, fn);
  for (int i = 0; i < 3; i++) ov.frame();
  std::vector<uint8_t> bridged = headless_overlay::draw_bytes();
  set_plugin_imgui(2, 0);
  for (int i = 0; i < 3; i++)
    ov.frame(false, [] {
      ImGui::Text("count %d", 42);
      ImGui::TextColored(ImVec4(1, 0.5f, 0, 1), "%.2f m", 3.25);
      ImGui::Text("%s", "");
    });
  std::vector<uint8_t> native = headless_overlay::draw_bytes();
  EXPECT_FALSE(native.empty());
  EXPECT_EQ(bridged, native);
}

// The variadic and va_list forms take their arguments from the words the calling convention gives.
TEST_F(Bridge, FormatWordsOfVariadicAndVaListForms) {
  ImGuiTextBuffer *seen = nullptr;
  uint32_t tb = gmem(16);
  uint32_t fmt = gstr("%d-%s-%lld");
  uint32_t word = gstr("w");
  ov.frame(false, [&] {
    as_plugin_callback inside;
    guest_cpu c = ov.cpu;
    // ImGuiTextBuffer_appendf(self, fmt, 7, "w", 1LL << 40): 7 in r2, the text in r3, the 64-bit value at sp
    c.r[0] = tb, c.r[1] = fmt, c.r[2] = 7, c.r[3] = word;
    uint32_t sp = c.r[GUEST_SP];
    uint64_t big = 1ull << 40;
    memcpy(g_guest_base + sp, &big, 8);
    hle_lookup_impl("ImGuiTextBuffer_appendf")(&c);
    seen = (ImGuiTextBuffer *)m_in(tb, tid("ImGuiTextBuffer"));
    // igImFormatStringV(buf, size, fmt, args): the argument area's address in r3
    uint32_t out = gmem(64), area = gmem(16);
    gput32(area, 9), gput32(area + 4, word);
    uint64_t small = 5;
    memcpy(g_guest_base + area + 8, &small, 8);
    c.r[0] = out, c.r[1] = 64, c.r[2] = fmt, c.r[3] = area;
    hle_lookup_impl("igImFormatStringV")(&c);
    EXPECT_EQ(c.r[0], 5u);
    EXPECT_STREQ((const char *)g_guest_base + out, "9-w-5");
    // an unmapped buffer is not written
    c.r[0] = 0xFFFFFF00, c.r[1] = 64, c.r[2] = fmt, c.r[3] = area;
    hle_lookup_impl("igImFormatStringV")(&c);
    EXPECT_EQ(c.r[0], 0u);
  });
  ASSERT_NE(seen, nullptr);
  EXPECT_STREQ(seen->c_str(), "7-w-1099511627776");
  // the guest copy sees the grown buffer's length
  EXPECT_EQ(gget32(tb), (uint32_t)seen->Buf.Size);
}

// The functions the host ImGui lacks are left to the plugin host's stub.
TEST(BridgeRegistry, FormattedTextRegistered) {
  for (const char *n : {"igText", "igTextV", "igTextColored", "igTextColoredV", "igLabelText", "igLabelTextV",
                        "igBulletText", "igBulletTextV", "igTextDisabled", "igTextDisabledV", "igTextWrapped",
                        "igTextWrappedV", "igSetTooltip", "igSetTooltipV", "igLogText", "igLogTextV",
                        "igTreeNode_StrStr", "igTreeNodeV_Str", "igTreeNode_Ptr", "igTreeNodeV_Ptr",
                        "igTreeNodeEx_StrStr", "igTreeNodeExV_Str", "igTreeNodeEx_Ptr", "igTreeNodeExV_Ptr",
                        "igImFormatString", "igImFormatStringV", "ImGuiTextBuffer_appendf", "ImGuiTextBuffer_appendfv"})
    EXPECT_NE(hle_lookup_impl(n), nullptr) << n;
  for (const char *n : {"igTextAligned", "igTextAlignedV", "igSetItemTooltip", "igSetItemTooltipV", "igDebugLog",
                        "igDebugLogV"})
    EXPECT_EQ(hle_lookup_impl(n), nullptr) << n;
}

}  // namespace

namespace {
uint32_t g_init_r[4];
uint32_t g_style_seen;
void plugin_init(guest_cpu *c) { memcpy(g_init_r, c->r, sizeof g_init_r); }
void plugin_window(guest_cpu *c) { g_style_seen++; }

// forge_imgui_init hands the plugins the context's placeholder and the two allocation entries; every frame
// runs their windows, and menu sections only inside the menu window.
TEST_F(Bridge, InitAndRunCallThePlugins) {
  static uint32_t init = guest_fn("test:init", plugin_init), win = guest_fn("test:window", plugin_window);
  set_plugin_imgui(0, init);
  set_plugin_imgui(1, win);
  g_style_seen = 0;
  ov.frame();
  EXPECT_EQ(g_init_r[0], mirror_of(ImGui::GetCurrentContext(), tid("ImGuiContext"), false));
  EXPECT_NE(g_init_r[0], 0u);
  EXPECT_EQ(g_init_r[1], g_alloc_fn);
  EXPECT_EQ(g_init_r[2], g_free_fn);
  EXPECT_EQ(g_init_r[3], 0u);
  EXPECT_NE(g_alloc_fn, g_free_fn);
  EXPECT_EQ(g_style_seen, 0u);
  ov.frame(true);
  EXPECT_EQ(g_style_seen, 1u);
  memset(g_init_r, 0, sizeof g_init_r);
  ov.frame();
  EXPECT_EQ(g_init_r[0], 0u);  // init runs once
}
}  // namespace

namespace {
uint32_t g_hook_r[2], g_hook_calls, g_nested_fmt, g_nested_item;
void guest_hook(guest_cpu *c) {
  g_hook_r[0] = c->r[0], g_hook_r[1] = c->r[1];
  g_hook_calls++;
}
// A getter that makes a bridge call of its own before it answers.
void guest_nested_getter(guest_cpu *c) {
  uint32_t idx = c->r[1];
  c->r[0] = g_nested_fmt, c->r[1] = idx;
  hle_lookup_impl("igText")(c);
  c->r[0] = g_nested_item;
}

TEST_F(Bridge, ContextHookNeedsAGuestContext) {
  static uint32_t fn = guest_fn("test:hook", guest_hook);
  uint32_t copy = gmem(20);
  gput32(copy + 12, fn);  // Callback in the guest copy of the hook record
  ImGuiContextHook hook;
  hook.HookId = 77;
  hook.UserData = (void *)(uintptr_t)copy;
  g_hook_calls = 0;
  std::thread([&] { tr_context_hook(ImGui::GetCurrentContext(), &hook); }).join();
  EXPECT_EQ(g_hook_calls, 0u);
  t_cpu = &ov.cpu;
  tr_context_hook(ImGui::GetCurrentContext(), &hook);
  EXPECT_EQ(g_hook_calls, 1u);
  EXPECT_EQ(g_hook_r[0], mirror_of(ImGui::GetCurrentContext(), tid("ImGuiContext"), false));
  EXPECT_EQ(g_hook_r[1], copy);
  EXPECT_EQ(gget32(copy), 77u);  // HookId copied into the guest record
}

// A bridge call made from inside a guest callback keeps the outer callback and the caller's registers.
TEST_F(Bridge, NestedCallbackKeepsTheOuterOne) {
  static uint32_t fn = guest_fn("test:nested", guest_nested_getter);
  g_nested_fmt = gstr("nested %d");
  g_nested_item = gstr("item");
  uint32_t calls_ok = 0;
  ov.frame(false, [&] {
    as_plugin_callback inside;
    t_cpu = &ov.cpu;
    ov.cpu.r[4] = 0x4444, ov.cpu.r[0] = 0x1234;
    ImGui::Begin("nested");
    t_cb = fn;
    const char *items[4];
    for (int i = 0; i < 4; i++) items[i] = tr_getter_str(nullptr, i);
    for (auto *t : items) calls_ok += t && !strcmp(t, "item");
    EXPECT_EQ(t_cb, fn);
    t_cb = 0;
    ImGui::End();
    EXPECT_EQ(ov.cpu.r[4], 0x4444u);
    EXPECT_EQ(ov.cpu.r[0], 0x1234u);
  });
  EXPECT_EQ(calls_ok, 4u);
}
}  // namespace

namespace {
// Many create/drop cycles leave removed entries that the indexes clear in place: live mirrors stay found
// from both sides and the table keeps its capacity.
TEST_F(Bridge, IndexesSurviveManyCreateDropCycles) {
  const uint32_t vec4 = (uint32_t)tid("ImVec4");
  static ImVec4 live[32], churn[1024];
  uint32_t g[32];
  for (int i = 0; i < 32; i++) g[i] = mirror_of(&live[i], vec4, false);
  for (int i = 0; i < 100000; i++) mirror_drop(mirror_new(&churn[i % 1024], vec4, 0, 0));
  for (int i = 0; i < 32; i++) {
    EXPECT_EQ(m_in(g[i], vec4), &live[i]);
    EXPECT_EQ(mirror_of(&live[i], vec4, false), g[i]);
  }
  EXPECT_EQ(mirrors_live(), 32u);
  EXPECT_EQ(mirror_find_host(&churn[5], vec4), nullptr);
}
}  // namespace

namespace {
// Pulls nest through object members: the eighth level still pulls, the object met there gets its copy
// zeroed (it is pulled when next refreshed at the top level).
TEST_F(Bridge, PullDepthEightThenAZeroedNinth) {
  ImGuiIO &io = ImGui::GetIO();
  ImFont *font = io.Fonts->Fonts[0];
  io.FontDefault = font;
  font->FallbackChar = (ImWchar)'?';
  const uint32_t iot = (uint32_t)tid("ImGuiIO"), fontt = (uint32_t)tid("ImFont");
  long fallback = guest_off_of("ImFont", offsetof(ImFont, FallbackChar));
  long font_default = guest_off_of("ImGuiIO", offsetof(ImGuiIO, FontDefault));
  ASSERT_GE(fallback, 0);
  ASSERT_GE(font_default, 0);
  // seven outer pulls: the IO is pulled at the eighth level, its font (the ninth) is made but left zeroed
  mirrors_set_pull_depth(7);
  uint32_t g = mirror_of(&io, iot, true);
  mirrors_set_pull_depth(0);
  uint32_t gf = gget32(g + font_default);
  ASSERT_NE(gf, 0u);
  EXPECT_EQ(mirror_find_host(font, fontt)->guest, gf);
  for (uint32_t i = 0; i < mtypes[fontt].guest_size; i++) EXPECT_EQ(g_guest_base[gf + i], 0) << i;
  // at the top level the same object is filled
  EXPECT_EQ(mirror_of(font, fontt, true), gf);
  EXPECT_EQ(*(uint16_t *)(g_guest_base + gf + fallback), (uint16_t)'?');
  // six outer pulls: both levels fit
  mirrors_reset();
  mirrors_set_pull_depth(6);
  g = mirror_of(&io, iot, true);
  mirrors_set_pull_depth(0);
  gf = gget32(g + font_default);
  ASSERT_NE(gf, 0u);
  EXPECT_EQ(*(uint16_t *)(g_guest_base + gf + fallback), (uint16_t)'?');
  io.FontDefault = nullptr;
}
}  // namespace
