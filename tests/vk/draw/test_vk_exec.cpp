// The command-list walk over hand-built lists: each state record's copy into the renderer's state,
// slot clipping, jumps, calls and their nesting limit, the record limit, the guest-memory records
// (fills, moves, uniform updates, fences, counters) with their range checks, and hostile lists (bad
// lengths, counts beyond the payload, records and jumps leaving the window) that must end safely.
// The walk itself needs no device; the last cases run it through backend_execute on lavapipe.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "nvn/nvn_live.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/nvn_fixture.h"
#include "support/child.h"
#include "vk/exec_lists.h"
#include "vk/vk_fixture.h"

namespace {

// The window is 4 GiB: TOP + 0x10000 is 2^32, so 0xFFFFFFFF is its last byte and 1ull << 32 the
// first address outside.
enum : uint64_t { TOP = 0xFFFF0000 };  // the last chunk of the window, committed for the edge cases

struct ExecTest : ::testing::Test {
  void SetUp() override {
    nvn_boot();
    // The static initialiser commits the chunk once per process, on the first SetUp; the clearing
    // below runs before every test.
    static bool top = (plat_commit(g_guest_base + TOP, 0x10000), true);
    (void)top;
    // Several checks take a zero byte up here as proof that a record was skipped, so nothing an
    // earlier test wrote may remain.
    memset(g_guest_base + TOP, 0, 0x10000);
    // Puts `st` back to its defaults. Tests that expect program 0 or an untouched neighbour slot
    // depend on it.
    vk_exec_init();
  }
};

// These two fix the element width of a braced list, which decides how many entries the walk finds
// in a payload: u64s({5, 6}) is 16 bytes, u32s({5, 6}) is 8.
std::vector<uint8_t> u64s(std::vector<uint64_t> v) { return bytes_of(v); }
std::vector<uint8_t> u32s(std::vector<uint32_t> v) { return bytes_of(v); }

// ---- State records: one row per record family, a list of records and a check of `st` ----
struct state_row {
  const char *name;
  std::function<void(list_builder &)> build;
  // Runs after the walk and reads the global `st`, so it sees the defaults plus what this row's
  // records changed.
  std::function<bool()> check;
};

TEST_F(ExecTest, StateRecordsCopyIntoTheState) {
  std::vector<uint8_t> rt(sizeof(nvn_rt_block));
  // Neighbouring bytes differ, so a field copied from the wrong offset of the block does not
  // compare equal by accident.
  for (size_t k = 0; k < rt.size(); k++) rt[k] = (uint8_t)(k + 1);
  const state_row rows[] = {
      {"program", [](list_builder &b) { b.rec(NVN_OP_BIND_PROGRAM, {0x1234}); }, [] { return st.program == 0x1234; }},
      {"blend entry by byte 0",
       [](list_builder &b) { b.rec(NVN_OP_BIND_BLEND, {}, {0x0B, 9, 8, 7, 6, 5, 4, 3}); },
       [] { uint8_t e[8] = {0x0B, 9, 8, 7, 6, 5, 4, 3}; return memcmp(&st.blend[3], e, 8) == 0; }},
      {"channel mask, colour, depth-stencil, polygon, multisample",
       [](list_builder &b) {
         // These records carry their value in the payload; the argument list stays empty.
         b.rec(NVN_OP_BIND_CHANNEL_MASK, {}, u32s({0xF0F0}));
         b.rec(NVN_OP_BIND_COLOR, {}, u32s({0x0201}));
         b.rec(NVN_OP_BIND_DEPTH_STENCIL, {}, u64s({0x1122334455667788}));
         b.rec(NVN_OP_BIND_POLYGON, {}, u32s({0x00020100}));
         b.rec(NVN_OP_BIND_MULTISAMPLE, {}, std::vector<uint8_t>(24, 0x5A));
       },
       [] {
         // The first and last of the 24 multisample bytes together show that the whole payload
         // arrived.
         return st.channel_mask == 0xF0F0 && st.color_state == 0x0201 && st.depth_stencil == 0x1122334455667788 &&
                st.polygon == 0x00020100 && st.multisample[0] == 0x5A && st.multisample[23] == 0x5A;
       }},
      {"a state record without its payload changes nothing",
       [](list_builder &b) { b.rec(NVN_OP_BIND_DEPTH_STENCIL); b.rec(NVN_OP_SET_RENDER_TARGETS, {8}, std::vector<uint8_t>(328, 1)); },
       [] { return st.depth_stencil == 0x0201ull << 8 && st.ncolor == 0 && st.targets_changed == 0; }},
      {"vertex attributes: count capped at 16",
       [](list_builder &b) { b.rec(NVN_OP_BIND_VERTEX_ATTRIBS, {40}, u32s(std::vector<uint32_t>(40, 9))); },
       [] { return st.nvertex_attribs == 16 && st.vertex_attribs[15] == 9; }},
      {"vertex streams: count bounded by the payload",
       [](list_builder &b) { b.rec(NVN_OP_BIND_VERTEX_STREAMS, {12}, u64s({5, 6})); },
       [] { return st.nvertex_streams == 2 && st.vertex_streams[1] == 6 && st.vertex_streams[2] == 0; }},
      {"20 textures from slot 20 keep slots 20-31",
       [](list_builder &b) {
         std::vector<uint64_t> h(20);
         for (int k = 0; k < 20; k++) h[k] = 100 + k;
         // Stage 2, first slot 20, count 20. A stage has 32 slots, so handles 100 to 111 fill
         // slots 20 to 31 and the other eight are dropped; the check on textures[3][0] shows they
         // did not run on into the next stage.
         b.rec(NVN_OP_BIND_TEXTURES, {2, 20, 20}, u64s(h));
       },
       [] { return st.textures[2][19] == 0 && st.textures[2][20] == 100 && st.textures[2][31] == 111 && st.textures[3][0] == 0; }},
      {"a count of 2^40 textures takes what the payload holds",
       [](list_builder &b) { b.rec(NVN_OP_BIND_TEXTURES, {0, 0, 1ull << 40}, u64s({7, 8})); },
       [] { return st.textures[0][0] == 7 && st.textures[0][1] == 8 && st.textures[0][2] == 0; }},
      {"stage 6 binds nothing",
       [](list_builder &b) { b.rec(NVN_OP_BIND_UNIFORM_BUFFERS, {6, 0, 1}, std::vector<uint8_t>(16, 1)); },
       [] { for (auto &s : st.uniform_buffers) for (auto &e : s) for (uint8_t x : e) if (x) return false; return true; }},
      {"uniform, storage buffers and images stop at their last slots",
       [](list_builder &b) {
         // Slot 17 is the last of stage 5, itself the last stage, so of the three 16-byte entries
         // only the first has a place. An unclipped copy would write past the whole array.
         b.rec(NVN_OP_BIND_UNIFORM_BUFFERS, {5, 17, 3}, std::vector<uint8_t>(48, 2));
         b.rec(NVN_OP_BIND_STORAGE_BUFFERS, {1, 15, 3}, std::vector<uint8_t>(48, 3));
         // Handle 44 takes the last slot, 7, and 45 is dropped.
         b.rec(NVN_OP_BIND_IMAGES, {4, 7, 2}, u64s({44, 45}));
         // The first slot is already one past the last, 15, so nothing is bound.
         b.rec(NVN_OP_BIND_VERTEX_BUFFERS, {16, 1}, std::vector<uint8_t>(16, 4));
       },
       [] {
         // Byte 15 of slot 16 sits directly before the bytes written to slot 17; zero there shows
         // that the copy did not start too early.
         return st.uniform_buffers[5][17][0] == 2 && st.uniform_buffers[5][16][15] == 0 && st.storage_buffers[1][15][15] == 3 &&
                st.images[4][7] == 44 && st.vertex_buffers[15][0] == 0;
       }},
      {"pools, viewports, scissors, depth ranges, blend colour",
       [](list_builder &b) {
         b.rec(NVN_OP_SET_TEXTURE_POOL, {0xAA});
         b.rec(NVN_OP_SET_SAMPLER_POOL, {0xBB});
         // Three limits meet here: the count says 4, the payload holds two viewports, and only
         // slot 15 is left. The first viewport is stored, the second dropped.
         b.rec(NVN_OP_SET_VIEWPORTS, {15, 4}, bytes_of(std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
         b.rec(NVN_OP_SET_SCISSORS, {0, 1}, bytes_of(std::vector<int32_t>{-1, 2, 30, 40}));
         b.rec(NVN_OP_SET_DEPTH_RANGES, {1, 1}, bytes_of(std::vector<float>{0.25f, 0.5f}));
         b.rec(NVN_OP_SET_BLEND_COLOR, {}, bytes_of(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
       },
       [] {
         // Slots beside the written ones must still hold their defaults: width 1280 for viewport
         // 14, width 16384 for scissor 1, and a far value of 1 for depth range 0.
         return st.texture_pool == 0xAA && st.sampler_pool == 0xBB && st.viewports[15][3] == 4 && st.viewports[14][2] == 1280 &&
                st.scissors[0][0] == -1 && st.scissors[0][3] == 40 && st.scissors[1][2] == 16384 &&
                st.depth_ranges[1][0] == 0.25f && st.depth_ranges[0][1] == 1.0f && st.blend_color[3] == 0.4f;
       }},
      {"stencil values by face and kind",
       [](list_builder &b) {
         // The first argument is a mask of faces (1 the first, 2 the second, 3 both), the second
         // the value, and the last the kind: 0 sets the reference, 1 the write mask, and the 9
         // used below lands in the value mask.
         b.rec(NVN_OP_SET_STENCIL_VALUE, {1, 0x11, 0, 0, 0, 0, 0});
         b.rec(NVN_OP_SET_STENCIL_VALUE, {2, 0x22, 0, 0, 0, 0, 1});
         b.rec(NVN_OP_SET_STENCIL_VALUE, {3, 0x33, 0, 0, 0, 0, 9});
       },
       [] {
         return st.stencil_ref[0] == 0x11 && st.stencil_ref[1] == 0 && st.stencil_write_mask[0] == 0xFF &&
                st.stencil_write_mask[1] == 0x22 && st.stencil_value_mask[0] == 0x33 && st.stencil_value_mask[1] == 0x33;
       }},
      {"restart, alpha reference, polygon offset, depth clamp, copy strides",
       [](list_builder &b) {
         b.rec(NVN_OP_SET_PRIMITIVE_RESTART, {5, 0xFFFF});
         // Floats given as the fourth argument travel in the record's own float values, not in its
         // payload.
         b.rec(NVN_OP_SET_ALPHA_REF, {}, {}, {0.75f});
         b.rec(NVN_OP_SET_POLYGON_OFFSET_CLAMP, {}, {}, {1.5f, 2.5f, 3.5f});
         b.rec(NVN_OP_SET_DEPTH_CLAMP, {1});
         b.rec(NVN_OP_COPY_STRIDES, {256, 4096});
       },
       [] {
         return st.restart_enable == 1 && st.restart_index == 0xFFFF && st.alpha_ref == 0.75f && st.polygon_offset[2] == 3.5f &&
                st.depth_clamp_on == 1 && st.copy_row_stride == 256 && st.copy_image_stride == 4096;
       }},
      {"render targets: count capped at 8, depth after the colours",
       [&rt](list_builder &b) { b.rec(NVN_OP_SET_RENDER_TARGETS, {9}, rt); },
       [&rt] {
         // The expected fields are read back through the struct's layout, so the check follows the
         // block if its fields move.
         nvn_rt_block blk;
         memcpy(&blk, rt.data(), sizeof blk);
         return st.ncolor == 8 && st.color[7] == blk.color[7] && st.depth == blk.depth && st.depth_has_view == blk.depth_has_view &&
                memcmp(&st.color_view[2], &blk.color_view[2], 28) == 0 && st.targets_changed == 1;
       }},
      {"opcodes above 58 are read past",
       [](list_builder &b) {
         // The walk has to step over an unknown record by its stated length, payload included;
         // otherwise it would read 0xEE bytes as the next header and miss the program record.
         b.rec(59, {1}, std::vector<uint8_t>(40, 0xEE));
         b.rec(0xFFFFFFFF, {});
         b.rec(NVN_OP_BIND_PROGRAM, {77});
       },
       [] { return st.program == 77; }},
  };
  for (const state_row &r : rows) {
    // Each row starts from the defaults. Without this, the row expecting the default depth-stencil
    // word would find 0x1122334455667788 from the row before it.
    vk_exec_init();
    uint64_t start = galloc(4096, 8);
    list_builder b(start);
    r.build(b);
    b.end();
    exec_list(start, 0);
    EXPECT_TRUE(r.check()) << r.name;
  }
}

TEST_F(ExecTest, DefaultsOfTheState) {
  // Byte 0 of a blend record selects the entry (0x0B goes to entry 3 in the table above) and is
  // stored with it, but a default entry has 0 there, even entry 7.
  uint8_t blend[8] = {0, 2, 1, 2, 1, 1, 1, 0};
  EXPECT_EQ(memcmp(&st.blend[7], blend, 8), 0);
  EXPECT_EQ(st.channel_mask, ~0u);
  // As bytes from the lowest: 0, 1, 2. In the order the draw tests build this word, that is depth
  // test off, depth write on, compare function 2.
  EXPECT_EQ(st.depth_stencil, 0x0201ull << 8);
  // Bytes 0, 1, 2, 0: cull none and front face counter-clockwise, the word the culling test
  // restores after each draw.
  EXPECT_EQ(st.polygon, 0x00020100u);
  EXPECT_EQ(st.viewports[3][2], 1280);
  EXPECT_EQ(st.stencil_value_mask[1], 0xFFu);
  EXPECT_EQ(st.stencil_ref[0], 0u);
}

TEST_F(ExecTest, TheSameTargetsAgainLeaveTheChangeFlag) {
  std::vector<uint8_t> rt(sizeof(nvn_rt_block), 0);
  uint64_t t = 0x5000;
  // The block's first eight bytes are the first colour target, so setting rt[0] to 1 further down
  // turns 0x5000 into 0x5001.
  memcpy(rt.data(), &t, 8);
  uint64_t start = galloc(1024, 8);
  list_builder b(start);
  b.rec(NVN_OP_SET_RENDER_TARGETS, {1}, rt);
  b.end();
  exec_list(start, 0);
  EXPECT_EQ(st.targets_changed, 1);
  st.targets_changed = 0;  // as beginning a pass does
  // The same bytes arrive a second time. The flag is raised by a difference from the stored
  // targets, not by the record itself, so it has to stay 0.
  exec_list(start, 0);
  EXPECT_EQ(st.targets_changed, 0);
  rt[0] = 1;  // another texture
  // Builds over the old list at the same address; only the target differs from the first walk.
  list_builder c(start);
  c.rec(NVN_OP_SET_RENDER_TARGETS, {1}, rt);
  c.end();
  exec_list(start, 0);
  EXPECT_EQ(st.targets_changed, 1);
}

// ---- Jumps and calls ----

// A chain of `levels` lists, each setting the program to its level and then calling the next.
uint64_t call_chain(int levels) {
  std::vector<uint64_t> starts(levels);
  // All addresses are allocated before any list is written, because each list names the one after
  // it. `levels` must be at least 1.
  for (int k = 0; k < levels; k++) starts[k] = galloc(256, 8);
  for (int k = 0; k < levels; k++) {
    list_builder b(starts[k]);
    // The program is set before the call, so after the walk `st.program` is the deepest level that
    // ran.
    b.rec(NVN_OP_BIND_PROGRAM, {(uint64_t)k});
    if (k + 1 < levels) b.rec(NVN_OP_CALL, {1}, u64s({starts[k + 1]}));
    b.end();
  }
  return starts[0];
}

TEST_F(ExecTest, CallsNestEightLevelsBelowTheSubmittedList) {
  // Levels 0 to 8 run, and the last one leaves 8.
  exec_list(call_chain(9), 0);  // the submitted list and 8 below it
  EXPECT_EQ(st.program, 8u);
  // Level 9 would leave 9. The 8 is not left over from the first chain, since level 0 sets the
  // program to 0 again.
  exec_list(call_chain(10), 0);  // the call inside the eighth nested list is skipped
  EXPECT_EQ(st.program, 8u);
}

TEST_F(ExecTest, CallsRunEachHandleThenContinue) {
  uint64_t a = galloc(256, 8), c = galloc(256, 8), main = galloc(256, 8);
  list_builder ba(a);
  ba.rec(NVN_OP_SET_TEXTURE_POOL, {1});
  ba.end();
  list_builder bc(c);
  bc.rec(NVN_OP_SET_SAMPLER_POOL, {2});
  bc.end();
  list_builder m(main);
  // Three handles named, two in the payload: the count is bounded by the payload.
  m.rec(NVN_OP_CALL, {3}, u64s({a, c}));
  // Runs only if the end record of a called list returns to the caller instead of ending the whole
  // walk.
  m.rec(NVN_OP_BIND_PROGRAM, {3});
  m.end();
  exec_list(main, 0);
  EXPECT_EQ(st.texture_pool, 1u);
  EXPECT_EQ(st.sampler_pool, 2u);
  EXPECT_EQ(st.program, 3u);
}

TEST_F(ExecTest, JumpsContinueElsewhere) {
  uint64_t a = galloc(256, 8), b2 = galloc(256, 8);
  list_builder la(a);
  // A jump does not come back, unlike a call, so this list needs no end record: the walk finishes
  // at the end of the second one.
  la.rec(NVN_OP_JUMP, {b2});
  la.rec(NVN_OP_BIND_PROGRAM, {1});  // jumped over
  list_builder lb(b2);
  lb.rec(NVN_OP_BIND_COLOR, {}, u32s({9}));
  lb.end();
  exec_list(a, 0);
  EXPECT_EQ(st.program, 0u);
  EXPECT_EQ(st.color_state, 9u);
}

TEST_F(ExecTest, AnEndlessListIsCutAtTenMillionRecords) {
  uint64_t a = galloc(256, 8);
  list_builder b(a);
  b.rec(NVN_OP_BIND_PROGRAM, {4});
  // Two records make one lap, so the limit falls after five million laps; there is no end record
  // to stop it sooner.
  b.rec(NVN_OP_JUMP, {a});
  exec_list(a, 0);
  EXPECT_EQ(exec_records_run(), 10000000u);
  EXPECT_EQ(st.program, 4u);
  // Calls of itself do not multiply the limit: the cut counts every record of the nested lists too.
  uint64_t c = galloc(256, 8);
  list_builder bc(c);
  // Each list calls itself twice, so the number of walks doubles per level: 1 + 2 + 4 up to 256 at
  // the eighth nested level, 511 lists in all, before the nesting limit skips further calls.
  bc.rec(NVN_OP_CALL, {2}, u64s({c, c}));
  bc.end();
  exec_list(c, 0);
  EXPECT_LE(exec_records_run(), 10000000u);
}

// ---- Hostile lists end safely ----
struct hostile_row {
  const char *name;
  // The row picks the address itself because some lists must lie right against the window's end.
  std::function<uint64_t()> build;  // returns the list's address
  uint64_t program;                 // the program the walk leaves (the records before the fault run)
};

TEST_F(ExecTest, HostileListsEnd) {
  const hostile_row rows[] = {
      {"length 0 (would run the same record ten million times)", [] { uint64_t s = galloc(512, 8); list_builder b(s);
         // The last argument of rec overrides the length the record states. With 0 the walk would
         // never advance, so it has to stop here, leaving program 1.
         b.rec(NVN_OP_BIND_PROGRAM, {1}); b.rec(NVN_OP_DRAW_ARRAYS, {0, 3, 0, 0, 1}, {}, {}, 0); b.end(); return s; }, 1},
      {"length 79", [] { uint64_t s = galloc(512, 8); list_builder b(s); b.rec(NVN_OP_BIND_PROGRAM, {1});
         // A header is 80 bytes, so 79 cannot hold one. The length is checked before the record
         // takes effect: program 2 is never set, and 3 is not reached.
         b.rec(NVN_OP_BIND_PROGRAM, {2}, {}, {}, 79); b.rec(NVN_OP_BIND_PROGRAM, {3}); b.end(); return s; }, 1},
      {"length 84 (off the 8-byte grid)", [] { uint64_t s = galloc(512, 8); list_builder b(s);
         // Long enough for a header, but not a multiple of 8. The first record is already refused,
         // so the default program 0 stays.
         b.rec(NVN_OP_BIND_PROGRAM, {2}, {}, {}, 84); b.rec(NVN_OP_BIND_PROGRAM, {3}); b.end(); return s; }, 0},
      {"length past the end of the window", [] { uint64_t s = TOP + 0xFF00; list_builder b(s);
         // The list starts at 0xFFFFFF00 with 256 bytes left. The header fits, but a length of
         // 0x200 ends at 0x100000100, so the record is not run.
         b.rec(NVN_OP_BIND_PROGRAM, {5}, {}, {}, 0x200); return s; }, 0},
      {"a header straddling the end of the window", [] { uint64_t s = TOP + 0xFFF0 - 80; list_builder b(s);
         // This record ends at 0xFFFFFFF0 and runs. The 16 bytes after it cannot hold another
         // header, so the walk must stop without reading one.
         b.rec(NVN_OP_BIND_PROGRAM, {6}); return s; }, 6},
      {"a jump out of the window", [] { uint64_t s = galloc(256, 8); list_builder b(s);
         // No end record follows, so the refused jump itself has to end the walk.
         b.rec(NVN_OP_BIND_PROGRAM, {7}); b.rec(NVN_OP_JUMP, {1ull << 33}); return s; }, 7},
      {"a call of handles out of the window", [] { uint64_t s = galloc(256, 8); list_builder b(s);
         // The second handle lies inside the window but has only 8 bytes after it, too few for a
         // header. Both calls are skipped and the caller carries on, unlike after a bad jump.
         b.rec(NVN_OP_CALL, {2}, u64s({~0ull, 0xFFFFFFF8})); b.rec(NVN_OP_BIND_PROGRAM, {8}); b.end(); return s; }, 8},
      {"a call count of 2^63 with no payload", [] { uint64_t s = galloc(256, 8); list_builder b(s);
         // 2^63 handles of 8 bytes come to 2^66, which wraps to 0 in 64 bits. A size check by
         // multiplication would let this count through, so it has to be bounded by what the
         // payload holds.
         b.rec(NVN_OP_CALL, {1ull << 63}); b.rec(NVN_OP_BIND_PROGRAM, {9}); b.end(); return s; }, 9},
      {"a list address of 2^40", [] { return 1ull << 40; }, 0},
  };
  for (const hostile_row &r : rows) {
    vk_exec_init();
    uint64_t at = r.build();
    exec_list(at, 0);
    EXPECT_EQ(st.program, r.program) << r.name;
    // A small count shows that the list ended at its fault; a walk stuck on one record would also
    // end, but only at the ten-million limit.
    EXPECT_LT(exec_records_run(), 10u) << r.name;
  }
}

// ---- Records that write guest memory ----
struct memory_row {
  const char *name;
  std::function<void(list_builder &, uint64_t)> build;  // the scratch buffer's address
  std::function<bool(const uint8_t *)> check;          // its first 64 bytes after the walk
};

TEST_F(ExecTest, GuestMemoryRecordsAreRangeChecked) {
  // In the first row the size of 10 bytes holds two whole words: words 1 and 2 are filled and the
  // last two bytes are left alone.
  const memory_row rows[] = {
      {"ClearBuffer fills whole words",
       [](list_builder &b, uint64_t buf) { b.rec(NVN_OP_CLEAR_BUFFER, {buf + 4, 10, 0xA1B2C3D4}); },
       [](const uint8_t *m) { uint32_t w[4]; memcpy(w, m, 16); return w[0] == 0 && w[1] == 0xA1B2C3D4 && w[2] == 0xA1B2C3D4 && w[3] == 0; }},
      {"ClearBuffer across the end of the window is skipped",
       [](list_builder &b, uint64_t) { b.rec(NVN_OP_CLEAR_BUFFER, {0xFFFFFFF0, 0x20, 0x77777777}); },
       [](const uint8_t *) { return g_guest_base[0xFFFFFFF0] == 0 && g_guest_base[0xFFFFFFFF] == 0; }},
      {"ClearBuffer at address 0 is skipped",
       [](list_builder &b, uint64_t) { b.rec(NVN_OP_CLEAR_BUFFER, {0, 16, 1}); }, [](const uint8_t *) { return true; }},
      {"CopyBufferToBuffer moves overlapping bytes",
       [](list_builder &b, uint64_t buf) {
         // Written while the list is being built, so the bytes are in place before the walk copies
         // them.
         for (int k = 0; k < 8; k++) g_guest_base[buf + k] = (uint8_t)(k + 1);
         // The target begins two bytes into the source. A plain forward byte copy would repeat 1,
         // 2 all the way; the expected 1 to 8 needs the source preserved as memmove does.
         b.rec(NVN_OP_COPY_BUFFER_TO_BUFFER, {buf, buf + 2, 8});
       },
       [](const uint8_t *m) { const uint8_t e[10] = {1, 2, 1, 2, 3, 4, 5, 6, 7, 8}; return memcmp(m, e, 10) == 0; }},
      {"CopyBufferToBuffer to a range leaving the window is skipped",
       [](list_builder &b, uint64_t buf) {
         // A marker: if the first copy ran even in part, this 9 would appear at 0xFFFFFFFC.
         g_guest_base[buf] = 9;
         // Eight bytes from 0xFFFFFFFC end four bytes past the window. This record tests the
         // destination range, the next one the source range.
         b.rec(NVN_OP_COPY_BUFFER_TO_BUFFER, {buf, 0xFFFFFFFC, 8});
         b.rec(NVN_OP_COPY_BUFFER_TO_BUFFER, {0xFFFFFFFC, buf + 1, 8});
       },
       [](const uint8_t *m) { return g_guest_base[0xFFFFFFFC] == 0 && m[1] == 0; }},
      {"UpdateUniformBuffer writes at base + offset",
       [](list_builder &b, uint64_t buf) { b.rec(NVN_OP_UPDATE_UNIFORMS, {buf, 0, 8, 4}, {1, 2, 3, 4}); },
       [](const uint8_t *m) { return m[7] == 0 && m[8] == 1 && m[11] == 4 && m[12] == 0; }},
      {"UpdateUniformBuffer with a size beyond its payload is skipped",
       [](list_builder &b, uint64_t buf) { b.rec(NVN_OP_UPDATE_UNIFORMS, {buf, 0, 0, 4096}, {1, 2, 3, 4}); },
       [](const uint8_t *m) { return m[0] == 0; }},
      {"UpdateUniformBuffer leaving the window is skipped",
       [](list_builder &b, uint64_t) { b.rec(NVN_OP_UPDATE_UNIFORMS, {0xFFFFFFFE, 0, 0, 8}, {1, 2, 3, 4, 5, 6, 7, 8}); },
       [](const uint8_t *) { return g_guest_base[0xFFFFFFFE] == 0; }},
      {"ReportCounter writes value 0 and a tick count",
       [](list_builder &b, uint64_t buf) { b.rec(NVN_OP_REPORT_COUNTER, {3, buf}); },
       [](const uint8_t *m) { uint64_t w[2]; memcpy(w, m, 16); return w[0] == 0 && w[1] > 0; }},
      {"ReportCounter above 0xFFFFFFF0 is skipped",
       [](list_builder &b, uint64_t) { b.rec(NVN_OP_REPORT_COUNTER, {3, 0xFFFFFFF8}); },
       [](const uint8_t *) { return g_guest_base[0xFFFFFFFF] == 0 && g_guest_base[0xFFFFFFF8] == 0; }},
  };
  for (const memory_row &r : rows) {
    // Rows look at the same bytes at the top, so a stray write by one must not make later rows
    // fail as well.
    memset(g_guest_base + TOP, 0, 0x10000);
    // The checks expect untouched bytes of the new buffer to read as zero.
    uint64_t buf = galloc(64, 16), start = galloc(512, 8);
    list_builder b(start);
    r.build(b, buf);
    b.end();
    exec_list(start, 0);
    EXPECT_TRUE(r.check(g_guest_base + buf)) << r.name;
  }
}

TEST_F(ExecTest, FenceSyncTouchesOnlySyncObjectsInTheWindow) {
  uint64_t sync = galloc(16, 8), start = galloc(512, 8);
  list_builder b(start);
  b.rec(NVN_OP_FENCE_SYNC, {sync});
  b.rec(NVN_OP_FENCE_SYNC, {0xFFFFFFFC});  // would read its record address across the window's end
  // The first address past the window; the walk has to pass over it and reach the end record.
  b.rec(NVN_OP_FENCE_SYNC, {1ull << 32});
  b.end();
  exec_list(start, 0);
  // The sync object started without a record. The fence made one and stored its handle in guest
  // memory, which is how it is found here.
  nvn_sync *rec = (nvn_sync *)nvn_live_find(NVN_KIND_SYNC, gget64(sync));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->fenced, 1u);
  EXPECT_EQ(g_guest_base[0xFFFFFFFC], 0);
}

TEST_F(ExecTest, ReportCounterLogsOncePerType) {
  // Run in a child process so that the log can be read back as text.
  child_result r = run_child([] {
    uint64_t start = galloc(512, 8);
    list_builder b(start);
    b.rec(NVN_OP_REPORT_COUNTER, {5, 0});
    b.rec(NVN_OP_REPORT_COUNTER, {5, 0});
    b.rec(NVN_OP_REPORT_COUNTER, {6, 0});
    // Type 40 must produce no log line at all, unlike 5 and 6.
    b.rec(NVN_OP_REPORT_COUNTER, {40, 0});
    b.end();
    exec_list(start, 0);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // Counts the matches; moving one past each hit keeps the search from finding the same line
  // again.
  size_t n5 = 0, at = 0;
  while ((at = r.output.find("[nvn] ReportCounter type 5\n", at)) != std::string::npos) n5++, at++;
  EXPECT_EQ(n5, 1u) << r.output;
  EXPECT_TRUE(r.has_line("[nvn] ReportCounter type 6")) << r.output;
  EXPECT_FALSE(r.has_line("type 40")) << r.output;
}

// ---- Through backend_execute on lavapipe ----
TEST(VkExec, FencesCountTheRecordedWorkAndAnEmptyListSubmitsNothing) {
  VK_NEED_DISPLAY();
  nvn_boot();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    uint64_t sync = galloc(16, 8), a = galloc(256, 8), e = galloc(256, 8);
    // A list holding nothing but its end record.
    list_builder(e).end();
    list_builder b(a);
    b.rec(NVN_OP_FENCE_SYNC, {sync});
    b.end();
    // The number the next submission will carry; it moves on only when something is really
    // submitted.
    uint64_t before = vk_pending_seq();
    backend_execute(e);
    CHILD_CHECK(vk_pending_seq() == before);  // nothing recorded: no submission number used
    // Held while this test records into the shared command buffer and walks the list itself, and
    // released before backend_execute is called again.
    vk_lock();
    vk_span rb = vk_readback(64);
    vkCmdFillBuffer(vk_cmd(), rb.buf, 0, 64, 1);  // recorded work the fence must cover
    // Walking the list directly submits nothing, so the fence is met while the fill is still only
    // recorded.
    exec_list(a, 0);
    vk_unlock();
    nvn_sync *rec = (nvn_sync *)nvn_live_find(NVN_KIND_SYNC, gget64(sync));
    // The fence takes the number of the submission that will carry the fill, not that of one
    // already made.
    CHILD_CHECK(rec && rec->seq == before);
    // The same empty list does submit this time: what counts is whether work has been recorded,
    // not what the list contains.
    backend_execute(e);  // submits the fill
    CHILD_CHECK(vk_pending_seq() == before + 1);
    // Has to come after the submission above, since until then no submitted work carries this
    // number.
    renderer_wait_seq(rec->seq);
    CHILD_CHECK(vk_completed_seq() >= before);
    return 0;
  });
  EXPECT_VK_OK(r);
}

}  // namespace
