// The plugins' ImGui declarations against the layouts plugins were built for, and the bridge's field lists
// against clang's layouts of both sides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mods/imgui_bridge.h"

namespace {

struct size_row {
  const char *name;
  uint32_t guest, host, fields;
};
// The described types: guest (32-bit ARM) and host sizes of the 1.92.8 declarations and their field counts.
const size_row kTable[] = {
    {"ImColor", 16, 16, 1}, {"ImDrawChannel", 24, 32, 4}, {"ImDrawCmd", 64, 72, 6}, {"ImDrawCmdHeader", 40, 40, 3},
    {"ImDrawData", 60, 72, 6}, {"ImDrawList", 176, 224, 25}, {"ImDrawListSplitter", 20, 24, 2},
    {"ImDrawVert", 20, 20, 1}, {"ImFont", 56, 72, 7}, {"ImFontAtlas", 688, 736, 20}, {"ImFontAtlasRect", 24, 24, 1},
    {"ImFontBaked", 80, 104, 10}, {"ImFontConfig", 124, 152, 10}, {"ImFontGlyph", 44, 44, 1},
    {"ImFontGlyphRangesBuilder", 12, 16, 2}, {"ImGuiIO", 2952, 3000, 176}, {"ImGuiInputTextCallbackData", 52, 72, 6},
    {"ImGuiKeyData", 16, 16, 2}, {"ImGuiListClipper", 48, 56, 3}, {"ImGuiMultiSelectIO", 40, 40, 4},
    {"ImGuiOnceUponAFrame", 4, 4, 1}, {"ImGuiPayload", 56, 64, 2}, {"ImGuiPlatformIO", 68, 120, 15},
    {"ImGuiPlatformImeData", 20, 20, 2}, {"ImGuiSelectionBasicStorage", 32, 48, 6},
    {"ImGuiSelectionExternalStorage", 8, 16, 2}, {"ImGuiSelectionRequest", 24, 24, 2},
    {"ImGuiSizeCallbackData", 28, 32, 2}, {"ImGuiStorage", 12, 16, 2}, {"ImGuiStoragePair", 8, 16, 2},
    {"ImGuiStyle", 1316, 1316, 2}, {"ImGuiTableColumnSortSpecs", 12, 12, 1}, {"ImGuiTableSortSpecs", 12, 16, 2},
    {"ImGuiTextBuffer", 12, 16, 2}, {"ImGuiTextFilter", 272, 280, 3}, {"ImGuiTextRange", 8, 16, 2},
    {"ImGuiViewport", 56, 64, 3}, {"ImTextureData", 80, 88, 7}, {"ImTextureRect", 8, 8, 1}, {"ImTextureRef", 16, 16, 2},
    {"ImVec2", 8, 8, 1}, {"ImVec4", 16, 16, 1}};

struct ofield {
  uint32_t goff, hoff, len;
  int kind, target;
  bool operator==(const ofield &o) const {
    return goff == o.goff && hoff == o.hoff && len == o.len && kind == o.kind && target == o.target;
  }
};
struct otype {
  uint32_t guest, host, count;
  std::vector<ofield> fields;
};

std::map<std::string, otype> oracle() {
  std::map<std::string, otype> m;
#define ORACLE_TYPE(t, g, h, n) m[#t] = {g, h, n, {}};
#define ORACLE_FIELD(t, g, h, l, k, y) m[#t].fields.push_back({g, h, l, k, y});
#include "gen/imgui/imgui_oracle.inc"
#undef ORACLE_TYPE
#undef ORACLE_FIELD
  return m;
}

std::string tmpdir() {
  std::string d = std::string(VORN_BUILD_DIR) + "/tests/imgui_layout";
  std::string cmd = "mkdir -p " + d;
  EXPECT_EQ(system(cmd.c_str()), 0);
  return d;
}

// Compiles `source` with clang for the given target flags; the compiler's output goes to *log.
bool compile(const std::string &name, const std::string &source, const std::string &flags, std::string *log) {
  std::string d = tmpdir(), src = d + "/" + name + ".c", out = d + "/" + name + ".log";
  std::ofstream(src) << source;
  std::string cmd = "clang -x c -ffreestanding -fsyntax-only " + flags + " -I" VORN_SOURCE_DIR "/runtime/mods " + src +
                    " > " + out + " 2>&1";
  int rc = system(cmd.c_str());
  std::ifstream in(out);
  log->assign(std::istreambuf_iterator<char>(in), {});
  return rc == 0;
}

const char *kArm = "-target armv7a-none-eabi -mfloat-abi=soft";

}  // namespace

// sizeof of every described type of the guest declarations, for ARM and for the host, against the table.
TEST(ImguiLayout, GuestDeclarationsGiveEverySize) {
  std::string arm = "#include \"imgui_guest.h\"\n", host = arm;
  for (auto &r : kTable) {
    arm += "_Static_assert(sizeof(" + std::string(r.name) + ") == " + std::to_string(r.guest) + ", \"" + r.name + "\");\n";
    host += "_Static_assert(sizeof(" + std::string(r.name) + ") == " + std::to_string(r.host) + ", \"" + r.name + "\");\n";
  }
  std::string log;
  EXPECT_TRUE(compile("sizes_arm", arm, kArm, &log)) << log;
  EXPECT_TRUE(compile("sizes_host", host, "", &log)) << log;
}

// The run rule over the guest declarations' two layouts gives every field count and the worked lists.
TEST(ImguiLayout, RunRuleGivesFieldCountsAndWorkedLists) {
  auto o = oracle();
  ASSERT_EQ(o.size(), sizeof kTable / sizeof kTable[0]);
  for (auto &r : kTable) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(o.count(r.name));
    EXPECT_EQ(o[r.name].guest, r.guest);
    EXPECT_EQ(o[r.name].host, r.host);
    EXPECT_EQ(o[r.name].count, r.fields);
    EXPECT_EQ(o[r.name].fields.size(), r.fields);
  }
  const int ctx = mtype_id("ImGuiContext"), baked = mtype_id("ImFontBaked"), atlas = mtype_id("ImFontAtlas");
  const std::map<std::string, std::vector<ofield>> worked = {
      {"ImGuiKeyData", {{0, 0, 1, 0, -1}, {4, 4, 12, 0, -1}}},
      {"ImGuiStyle", {{0, 0, 303, 0, -1}, {304, 304, 1012, 0, -1}}},
      {"ImGuiInputTextCallbackData",
       {{0, 0, 0, 3, ctx}, {4, 8, 8, 0, -1}, {12, 16, 0, 4, -1}, {16, 24, 12, 0, -1}, {28, 40, 0, 2, -1},
        {32, 48, 20, 0, -1}}},
      {"ImFont",
       {{0, 0, 0, 3, baked}, {4, 8, 0, 3, atlas}, {8, 16, 24, 0, -1}, {32, 40, 0, 4, -1}, {36, 48, 6, 0, -1},
        {44, 56, 8, 0, -1}, {52, 64, 0, 4, -1}}},
  };
  for (auto &w : worked) {
    SCOPED_TRACE(w.first);
    EXPECT_EQ(o[w.first].fields, w.second);
  }
}

// The type table: 121 rows in name order, guest sizes from the guest side, host sizes from the host
// ImGui (0 where it lacks the type), the three hot types.
TEST(ImguiLayout, TypeTableRows) {
  for (uint32_t i = 1; i < MTYPE_COUNT; i++) EXPECT_LT(strcmp(mtypes[i - 1].name, mtypes[i].name), 0) << i;
  int described = 0, hot = 0;
  for (uint32_t i = 0; i < MTYPE_COUNT; i++) {
    const bridge_type &t = mtypes[i];
    hot += t.hot;
    bool in_table = false;
    for (auto &r : kTable)
      if (!strcmp(r.name, t.name)) {
        in_table = true;
        EXPECT_EQ(t.guest_size, r.guest) << t.name;
      }
    if (in_table) described++;
    else EXPECT_EQ(t.guest_size, 0u) << t.name;
  }
  EXPECT_EQ(described, 42);
  EXPECT_EQ(hot, 3);
  // what the host ImGui lacks has no host size and no field list
  for (const char *n : {"ImFontAtlasRect", "ImFontBaked", "ImGuiKeyData", "ImGuiMultiSelectIO", "ImGuiPlatformIO",
                        "ImGuiPlatformImeData", "ImGuiSelectionBasicStorage", "ImGuiSelectionExternalStorage",
                        "ImGuiSelectionRequest", "ImTextureData", "ImTextureRect", "ImTextureRef"}) {
    int id = mtype_id(n);
    ASSERT_GE(id, 0) << n;
    EXPECT_EQ(mtypes[id].host_size, 0u) << n;
    EXPECT_EQ(mtypes[id].fields, nullptr) << n;
  }
  EXPECT_EQ(mtypes[mtype_id("ImGuiIO")].host_size, sizeof(void *) == 8 ? 5480u : 0u);
  EXPECT_EQ(mtypes[mtype_id("ImGuiStyle")].host_size, 1048u);
}

// The bridge's lists (guest ARM against the host ImGui): inside both objects, in guest order, no two
// fields sharing a byte on either side, and every guest offset what offsetof gives on ARM (the host
// offsets are checked by static assertions in the generated table itself).
TEST(ImguiLayout, BridgeFieldsCoverPairedMembersWithoutOverlap) {
  for (uint32_t i = 0; i < MTYPE_COUNT; i++) {
    const bridge_type &t = mtypes[i];
    if (!t.fields) continue;
    SCOPED_TRACE(t.name);
    std::vector<int> gown(t.guest_size, -1), hown(t.host_size, -1);
    for (uint32_t k = 0; k < t.nfields; k++) {
      const bridge_field &f = t.fields[k];
      uint32_t glen = f.kind == BF_PLAIN ? f.len : 4, hlen = f.kind == BF_PLAIN ? f.len : 8;
      ASSERT_LE(f.guest_off + glen, t.guest_size);
      ASSERT_LE(f.host_off + hlen, t.host_size);
      if (k) {
        EXPECT_LT(t.fields[k - 1].guest_off, f.guest_off);
      }
      for (uint32_t b = 0; b < glen; b++) {
        EXPECT_EQ(gown[f.guest_off + b], -1) << "guest byte " << f.guest_off + b;
        gown[f.guest_off + b] = (int)k;
      }
      for (uint32_t b = 0; b < hlen; b++) {
        EXPECT_EQ(hown[f.host_off + b], -1) << "host byte " << f.host_off + b;
        hown[f.host_off + b] = (int)k;
      }
      if (f.kind == BF_OBJECT) {
        EXPECT_NE(mtypes[f.type].host_size + (mtypes[f.type].fields ? 0u : 1u), 0u);
      }
    }
  }
  std::ifstream in(VORN_BUILD_DIR "/gen/imgui/imgui_guest_offsets.c");
  std::string src((std::istreambuf_iterator<char>(in)), {}), log;
  ASSERT_FALSE(src.empty());
  EXPECT_TRUE(compile("offsets_arm", src, kArm, &log)) << log;
}

// Enumerators pair by name: 1.92.8's ImGuiCol_Button (22) is the host's ImGuiCol_Button (21), its
// ImGuiKey_Tab (512) the host's (0).
TEST(ImguiLayout, EnumeratorsPairByName) {
  const ig_enum_map *col = ig_enum_find("ImGuiCol_");
  ASSERT_NE(col, nullptr);
  long long v = -1;
  ASSERT_TRUE(ig_enum_to_host(col, 22, &v));
  EXPECT_EQ(v, 21);
  ASSERT_TRUE(ig_enum_to_guest(col, 21, &v));
  EXPECT_EQ(v, 22);
  const ig_enum_map *key = ig_enum_find("ImGuiKey");
  ASSERT_NE(key, nullptr);
  ASSERT_TRUE(ig_enum_to_host(key, 512, &v));
  EXPECT_EQ(v, 0);
  // 1.92.8 moved ImDrawFlags_Closed from bit 0 to bit 9
  const ig_enum_map *draw = ig_enum_find("ImDrawFlags_");
  ASSERT_NE(draw, nullptr);
  ASSERT_TRUE(ig_enum_to_host(draw, 1 << 9, &v));
  EXPECT_EQ(v, 1);
  // flag sets bit by named bit: 1.92.8's CallbackAlways (1 << 20) is 1.86's 1 << 8; a bit the host lacks
  // (1.92.8's ImDrawFlags_RoundCornersTopLeft moved with the others, ImGuiInputTextFlags_ElideLeft is new)
  const ig_enum_map *itf = ig_enum_find("ImGuiInputTextFlags_");
  EXPECT_EQ(ig_flags_to_host(itf, 1u << 20), 1u << 8);
  EXPECT_EQ(ig_flags_to_guest(itf, 1u << 8), 1u << 20);
  // a value the host has no enumerator for (ImGuiCol_InputTextCursor), and a renamed one
  // (ImGuiCol_TabSelected, the host's ImGuiCol_TabActive)
  EXPECT_FALSE(ig_enum_to_host(col, 34, &v));
  ASSERT_TRUE(ig_enum_to_host(col, 37, &v));
  EXPECT_EQ(v, 35);
}
