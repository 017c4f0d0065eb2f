// State objects and programs: each state object's defaults and the byte image every setter leaves,
// the getters reading them back, and a program's stages parsed from the shader headers (the magic word,
// the program header's kind, replacement and clearing on a new set) as handed to the fake renderer.
#include <gtest/gtest.h>

#include "nvn/nvn_program.h"
#include "nvn_fixture.h"

namespace {

// Each test gets a fresh fixture object, so the boot and the fake renderer's installation run
// again before every test body.
class NvnState : public ::testing::Test {
 protected:
  void SetUp() override {
    nvn_boot();
    fake_install();
  }
};

// One setter call of a case. The state object's address is left out because it is only known once
// the loop has allocated the object; the loop puts it in front of these arguments.
struct call {
  const char *name;
  std::vector<arg> args;  // after the state object
};
// One row of the table: the defaults function to run, the size of the state object, the setters to
// apply in order, and the expected image. The want list needs exactly as many entries as bytes
// says, and bytes must not exceed the 32 allocated, or the 32 - c.bytes below would wrap.
struct image_case {
  const char *defaults;
  uint32_t bytes;
  std::vector<call> calls;
  std::vector<uint8_t> want;
};

// Order matters within a case, since later setters work on what earlier ones left. In the second
// colour case, targets 1, 7 and 3 are enabled and 1 is disabled again, while target 9 is out of
// range and changes nothing, so bits 3 and 7 remain: 0x88. Likewise, channel mask targets 8 and 40
// leave the word alone.
TEST_F(NvnState, DefaultsAndSetterImages) {
  const image_case cases[] = {
      {"nvnBlendStateSetDefaults", 8, {}, {0, 2, 1, 2, 1, 1, 1, 0}},
      {"nvnBlendStateSetDefaults", 8,
       {{"nvnBlendStateSetBlendTarget", {3}},
        {"nvnBlendStateSetBlendFunc", {4, 5, 6, 7}},
        {"nvnBlendStateSetBlendEquation", {2, 3}},
        {"nvnBlendStateSetAdvancedMode", {9}},
        {"nvnBlendStateSetAdvancedOverlap", {1}}},
       {3, 4, 5, 6, 7, 2, 3, 9}},
      {"nvnChannelMaskStateSetDefaults", 4, {}, {0xFF, 0xFF, 0xFF, 0xFF}},
      // target 2's nibble becomes red and blue: 0xFFFFF5FF
      {"nvnChannelMaskStateSetDefaults", 4, {{"nvnChannelMaskStateSetChannelMask", {2, 1, 0, 1, 0}}}, {0xFF, 0xF5, 0xFF, 0xFF}},
      {"nvnChannelMaskStateSetDefaults", 4,
       {{"nvnChannelMaskStateSetChannelMask", {7, 0, 9, 0, 0}}, {"nvnChannelMaskStateSetChannelMask", {8, 0, 0, 0, 0}},
        {"nvnChannelMaskStateSetChannelMask", {40, 0, 0, 0, 0}}},
       {0xFF, 0xFF, 0xFF, 0x2F}},
      {"nvnColorStateSetDefaults", 4, {}, {0, 3, 8, 0xEE}},
      {"nvnColorStateSetDefaults", 4,
       {{"nvnColorStateSetBlendEnable", {1, 1}}, {"nvnColorStateSetBlendEnable", {7, 5}},
        {"nvnColorStateSetBlendEnable", {1, 0}}, {"nvnColorStateSetBlendEnable", {3, 1}},
        {"nvnColorStateSetBlendEnable", {9, 1}}, {"nvnColorStateSetLogicOp", {12}}, {"nvnColorStateSetAlphaTest", {4}}},
       {0x88, 12, 4, 0xEE}},
      {"nvnDepthStencilStateSetDefaults", 8, {}, {0, 1, 2, 0, 0x88, 0x11, 0x11, 0x11}},
      {"nvnDepthStencilStateSetDefaults", 8, {{"nvnDepthStencilStateSetStencilFunc", {3, 7}}}, {0, 1, 2, 0, 0x77, 0x11, 0x11, 0x11}},
      {"nvnDepthStencilStateSetDefaults", 8, {{"nvnDepthStencilStateSetStencilFunc", {2, 5}}}, {0, 1, 2, 0, 0x58, 0x11, 0x11, 0x11}},
      // front 0x432, back 0x111: the 24-bit value 0x111432
      {"nvnDepthStencilStateSetDefaults", 8, {{"nvnDepthStencilStateSetStencilOp", {1, 2, 3, 4}}}, {0, 1, 2, 0, 0x88, 0x32, 0x14, 0x11}},
      {"nvnDepthStencilStateSetDefaults", 8, {{"nvnDepthStencilStateSetStencilOp", {2, 5, 6, 7}}}, {0, 1, 2, 0, 0x88, 0x11, 0x51, 0x76}},
      {"nvnDepthStencilStateSetDefaults", 8,
       {{"nvnDepthStencilStateSetDepthTestEnable", {1}}, {"nvnDepthStencilStateSetDepthWriteEnable", {0}},
        {"nvnDepthStencilStateSetDepthFunc", {6}}, {"nvnDepthStencilStateSetStencilTestEnable", {1}}},
       {1, 0, 6, 1, 0x88, 0x11, 0x11, 0x11}},
      {"nvnMultisampleStateSetDefaults", 24, {}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"nvnMultisampleStateSetDefaults", 24,
       {{"nvnMultisampleStateSetMultisampleEnable", {0}}, {"nvnMultisampleStateSetSamples", {4}},
        {"nvnMultisampleStateSetRasterSamples", {0x10008}}, {"nvnMultisampleStateSetAlphaToCoverageEnable", {1}},
        {"nvnMultisampleStateSetAlphaToCoverageDither", {0}}, {"nvnMultisampleStateSetCoverageToColorEnable", {1}},
        {"nvnMultisampleStateSetCoverageToColorOutput", {3}}, {"nvnMultisampleStateSetCoverageModulationMode", {2}},
        {"nvnMultisampleStateSetSampleLocationsEnable", {1}}},
       {0, 0, 0, 0, 4, 0, 0, 0, 8, 0, 1, 0, 1, 0, 1, 3, 2, 0, 0, 0, 0, 0, 0, 0}},
      {"nvnPolygonStateSetDefaults", 4, {}, {0, 1, 2, 0}},
      {"nvnPolygonStateSetDefaults", 4,
       {{"nvnPolygonStateSetCullFace", {3}}, {"nvnPolygonStateSetFrontFace", {0}}, {"nvnPolygonStateSetPolygonMode", {1}},
        {"nvnPolygonStateSetPolygonOffsetEnables", {7}}},
       {3, 0, 1, 7}},
      {"nvnVertexAttribStateSetDefaults", 4, {}, {0, 0, 0, 0}},
      // format 0x1A5 keeps its low byte; stream 3 in bits 8-12; offset 12 from bit 13
      {"nvnVertexAttribStateSetDefaults", 4,
       {{"nvnVertexAttribStateSetStreamIndex", {35}}, {"nvnVertexAttribStateSetFormat", {0x1A5, 12}}},
       {0xA5, 0x83, 0x01, 0x00}},
      {"nvnVertexStreamStateSetDefaults", 8, {}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"nvnVertexStreamStateSetDefaults", 8,
       {{"nvnVertexStreamStateSetStride", {0x20}}, {"nvnVertexStreamStateSetDivisor", {0x10203}}},
       {0x20, 0, 0, 0, 3, 2, 1, 0}},
  };
  for (const image_case &c : cases) {
    uint32_t s = galloc(32);
    // The 0xEE fill makes every unwritten byte visible, both inside the object and behind it. The
    // colour state cases rely on it: their expected fourth byte is 0xEE because neither the
    // defaults nor the setters touch it.
    memset(g_guest_base + s, 0xEE, 32);
    nvn_call(c.defaults, {s});
    for (const call &k : c.calls) {
      std::vector<arg> args{s};
      args.insert(args.end(), k.args.begin(), k.args.end());
      nvn_call(k.name, args);
    }
    EXPECT_EQ(gread(s, c.bytes), c.want) << c.defaults << " then " << c.calls.size() << " calls";
    // The rest of the allocation must still hold the fill, which catches a defaults function or
    // setter that writes past the object's size, for example a 64-bit store into a 4-byte state.
    EXPECT_EQ(gread(s + c.bytes, 32 - c.bytes), std::vector<uint8_t>(32 - c.bytes, 0xEE)) << c.defaults;
  }
}

// One allocation serves as each kind of state in turn, so every block starts with that kind's
// SetDefaults to overwrite what the previous kind left. The second allocation receives the
// getters' output.
TEST_F(NvnState, GettersReadTheStoredBytes) {
  uint32_t s = galloc(32), o = galloc(32);
  nvn_call("nvnBlendStateSetDefaults", {s});
  nvn_call("nvnBlendStateSetBlendFunc", {s, 4, 5, 6, 7});
  // Each factor takes one byte in the state but is returned as a 32-bit value, hence the output
  // addresses four bytes apart.
  nvn_call("nvnBlendStateGetBlendFunc", {s, o, o + 4, o + 8, o + 12});
  EXPECT_EQ(gread(o, 16), (std::vector<uint8_t>{4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0}));
  nvn_call("nvnBlendStateGetBlendEquation", {s, o, o + 4});
  EXPECT_EQ(gget32(o), 1u);
  EXPECT_EQ(nvn_r0("nvnBlendStateGetAdvancedOverlap", {s}), 0u);
  EXPECT_EQ(nvn_r0("nvnBlendStateGetAdvancedNormalizedDst", {s}), 1u);

  nvn_call("nvnChannelMaskStateSetDefaults", {s});
  nvn_call("nvnChannelMaskStateSetChannelMask", {s, 2, 1, 0, 1, 0});
  // The earlier getters left zeros here, so without the fill a getter that skipped its false
  // channels would still pass.
  memset(g_guest_base + o, 0xEE, 4);
  // These outputs are single bytes, so the four addresses are adjacent.
  nvn_call("nvnChannelMaskStateGetChannelMask", {s, 2, o, o + 1, o + 2, o + 3});
  EXPECT_EQ(gread(o, 4), (std::vector<uint8_t>{1, 0, 1, 0}));

  nvn_call("nvnColorStateSetDefaults", {s});
  nvn_call("nvnColorStateSetBlendEnable", {s, 5, 1});
  EXPECT_EQ(nvn_r0("nvnColorStateGetBlendEnable", {s, 5}), 1u);
  EXPECT_EQ(nvn_r0("nvnColorStateGetBlendEnable", {s, 4}), 0u);
  EXPECT_EQ(nvn_r0("nvnColorStateGetLogicOp", {s}), 3u);

  nvn_call("nvnDepthStencilStateSetDefaults", {s});
  // The face argument is a mask: 1 is front, 2 is back and 3 is both. Setting 3 therefore makes
  // the back face read 7.
  nvn_call("nvnDepthStencilStateSetStencilFunc", {s, 3, 7});
  EXPECT_EQ(nvn_r0("nvnDepthStencilStateGetStencilFunc", {s, 2}), 7u);
  // Only the front nibble changes, giving the byte 0x72. Asking for both faces afterwards returns
  // 7, so the getter answers with the back face when its bit is set.
  nvn_call("nvnDepthStencilStateSetStencilFunc", {s, 1, 2});
  EXPECT_EQ(nvn_r0("nvnDepthStencilStateGetStencilFunc", {s, 1}), 2u);
  EXPECT_EQ(nvn_r0("nvnDepthStencilStateGetStencilFunc", {s, 3}), 7u);
  nvn_call("nvnDepthStencilStateSetStencilOp", {s, 1, 2, 3, 4});
  nvn_call("nvnDepthStencilStateGetStencilOp", {s, 1, o, o + 4, o + 8});
  EXPECT_EQ(gread(o, 12), (std::vector<uint8_t>{2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
  // The back face still has its default operations, 1 each, because the set above named the front
  // only.
  nvn_call("nvnDepthStencilStateGetStencilOp", {s, 2, o, o + 4, o + 8});
  EXPECT_EQ(gread(o, 12), (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(nvn_r0("nvnDepthStencilStateGetDepthFunc", {s}), 2u);

  nvn_call("nvnMultisampleStateSetDefaults", {s});
  nvn_call("nvnMultisampleStateSetSamples", {s, 8});
  EXPECT_EQ(nvn_r0("nvnMultisampleStateGetSamples", {s}), 8u);
  EXPECT_EQ(nvn_r0("nvnMultisampleStateGetAlphaToCoverageDither", {s}), 1u);
  EXPECT_EQ(nvn_r0("nvnMultisampleStateGetSampleLocationsEnable", {s}), 0u);

  nvn_call("nvnVertexAttribStateSetDefaults", {s});
  // 0x7FFFF fills all 19 offset bits. With stream 9 set afterwards the word is 0xFFFFE937, so the
  // reads below show that neither setter disturbs its neighbours' bits.
  nvn_call("nvnVertexAttribStateSetFormat", {s, 0x37, 0x7FFFF});
  nvn_call("nvnVertexAttribStateSetStreamIndex", {s, 9});
  nvn_call("nvnVertexAttribStateGetFormat", {s, o, o + 4});
  EXPECT_EQ(gget32(o), 0x37u);
  EXPECT_EQ(gget32(o + 4), 0x7FFFFu);
  EXPECT_EQ(nvn_r0("nvnVertexAttribStateGetStreamIndex", {s}), 9u);

  nvn_call("nvnVertexStreamStateSetDefaults", {s});
  nvn_call("nvnVertexStreamStateSetDivisor", {s, 3});
  EXPECT_EQ(nvn_r0("nvnVertexStreamStateGetDivisor", {s}), 3u);
  // No polygon state was set up here: the getter simply reads byte 2 of the vertex stream state,
  // part of the zero stride. A default polygon state would give 2.
  EXPECT_EQ(nvn_r0("nvnPolygonStateGetPolygonMode", {s}), 0u);
}

// A shader in guest memory: code with (or without) the magic word and a program header of that kind,
// and a control section with its two words.
struct shader {
  uint32_t code, control;
};
shader make_shader(uint32_t kind, bool magic, uint32_t size_word) {
  shader s{galloc(256), galloc(2048)};
  gput32(s.code, magic ? NVN_SHADER_MAGIC : 0xDEADBEEF);
  // The kind sits from bit 10 upwards; the 0x21 below it makes sure the parser shifts it out. Kind
  // 1 gives 0x421.
  gput32(s.code + 48, kind << 10 | 0x21);
  gput32(s.control + 1792, size_word);
  // One more than the size word, so that mixing up the two offsets shows in the stage's fields.
  gput32(s.control + 1788, size_word + 1);
  return s;
}
// Builds the guest array the set calls read: a 64-bit code address at the start of each entry and
// the control address at offset 8. The entry size differs by call, 16 bytes for
// nvnProgramSetShaders and 24 for the Ext form.
uint32_t shader_array(const std::vector<shader> &list, uint32_t entry_bytes) {
  uint32_t a = galloc(entry_bytes * (uint32_t)list.size() + 8);
  for (size_t i = 0; i < list.size(); i++) {
    gput64(a + (uint32_t)i * entry_bytes, list[i].code);
    gput32(a + (uint32_t)i * entry_bytes + 8, list[i].control);
  }
  return a;
}

TEST_F(NvnState, ProgramStagesFromTheShaderHeaders) {
  uint32_t object = galloc(16);
  EXPECT_EQ(nvn_r0("nvnProgramInitialize", {object}), 1u);
  // The guest object holds the program's handle, which is its host address. The pointer stays
  // usable across the set calls below, as they refill the same program in place.
  auto *p = (nvn_program *)nvn_live_find(NVN_KIND_PROGRAM, gget64(object));
  ASSERT_NE(p, nullptr);
  shader vs = make_shader(1, true, 0x400), fs = make_shader(5, true, 0x800);
  EXPECT_EQ(nvn_r0("nvnProgramSetShaders", {object, 2, shader_array({vs, fs}, 16)}), 1u);
  EXPECT_EQ(p->stage_mask, 3u);
  EXPECT_EQ(p->stages[0].stage, 0u);
  EXPECT_EQ(p->stages[0].code, vs.code);
  // The control section is handed on as a host address, while the code stays a guest address.
  EXPECT_EQ(p->stages[0].control, (uint64_t)(uintptr_t)(g_guest_base + vs.control));
  EXPECT_EQ(p->stages[0].code_size, 0x400u);
  EXPECT_EQ(p->stages[0].word_1788, 0x401u);
  EXPECT_EQ(p->stages[1].stage, 1u);
  EXPECT_EQ(p->stages[1].code_size, 0x800u);
  // The comparison is exact: setting shaders logs nothing of its own, and no entry from an earlier
  // test may remain.
  EXPECT_EQ(g_fake_log, (std::vector<std::string>{"program created " + std::to_string((uintptr_t)p)}));

  // Kinds 2, 3 and 4 are the tessellation and geometry stages; a missing magic word means compute.
  struct { uint32_t kind; bool magic; uint32_t stage; } kinds[] = {
      {2, true, 3}, {3, true, 4}, {4, true, 2}, {1, false, 5}, {0, true, 5}, {9, true, 5}};
  for (auto k : kinds) {
    EXPECT_EQ(nvn_r0("nvnProgramSetShadersExt", {object, 1, shader_array({make_shader(k.kind, k.magic, 1)}, 24)}), 1u);
    EXPECT_EQ(p->stage_mask, 1u << k.stage) << k.kind;  // the new set clears the earlier stages
    EXPECT_EQ(p->stages[k.stage].stage, k.stage);
    for (uint32_t s = 0; s < NVN_STAGES; s++) {
      if (s != k.stage) {
        EXPECT_EQ(p->stages[s].code, 0u);
      }
    }
  }
  // A later entry of a stage replaces the earlier one; a count of 0 or below sets none.
  shader vs2 = make_shader(1, true, 7);
  nvn_call("nvnProgramSetShaders", {object, 2, shader_array({vs, vs2}, 16)});
  EXPECT_EQ(p->stage_mask, 1u);
  EXPECT_EQ(p->stages[0].code, vs2.code);
  // The count is read as signed, so this is -1. Taken as unsigned, it would run far past the
  // single entry.
  nvn_call("nvnProgramSetShaders", {object, 0xFFFFFFFF, shader_array({vs}, 16)});
  EXPECT_EQ(p->stage_mask, 0u);
  // Clearing must zero the whole structure, padding included. A field added to nvn_program that
  // keeps a value across sets would fail here.
  EXPECT_EQ(std::vector<uint8_t>((uint8_t *)p, (uint8_t *)p + sizeof *p), std::vector<uint8_t>(sizeof *p, 0));
  // A control section that leaves the window is not handed on.
  uint32_t near_end = shader_array({{vs.code, 0xFFFFFF00u}}, 16);
  // Adding 1792 to 0xFFFFFF00 passes the 32-bit limit, so the control words cannot be read. The
  // stage is still set from its code, with control left 0.
  nvn_call("nvnProgramSetShaders", {object, 1, near_end});
  EXPECT_EQ(p->stages[0].code, vs.code);
  EXPECT_EQ(p->stages[0].control, 0u);
  EXPECT_EQ(nvn_r0("nvnProgramSetSubroutineLinkage", {object, 0, 0}), 1u);
  nvn_call("nvnProgramFinalize", {object});
  EXPECT_EQ(gget64(object), 0u);
  // Finalizing has removed the program from the live objects, so the old pointer serves only as a
  // number to look up and must not be dereferenced.
  EXPECT_EQ(nvn_live_find(NVN_KIND_PROGRAM, (uint64_t)(uintptr_t)p), nullptr);
}

}  // namespace
