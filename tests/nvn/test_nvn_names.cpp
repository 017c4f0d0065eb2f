// The table of the graphics API's names: 515 distinct names in the family sizes the API description
// gives, every implemented host function registered under a name of the table, every family
// implemented in full, and a name without a host function answered by the registry's default.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/dispatch.h"
#include "core/hle.h"
#include "nvn/nvn_names.h"
#include "nvn_fixture.h"

extern "C" const hle_impl __start_hle_impls[], __stop_hle_impls[];

namespace {

// Family sizes as the API description lists them.
const std::map<std::string, uint32_t> k_families = {
    {"nvnCommandBuffer", 144}, {"nvnTextureBuilder", 43}, {"nvnTexture", 31}, {"nvnDevice", 26},
    {"nvnSamplerBuilder", 25}, {"nvnMultisampleState", 23}, {"nvnQueueBuilder", 19}, {"nvnSampler", 15},
    {"nvnQueue", 15}, {"nvnProgram", 7}, {"nvnColorState", 7}, {"nvnBufferBuilder", 7},
    {"nvnVertexAttribState", 5}, {"nvnVertexStreamState", 5}, {"nvnEventBuilder", 5}, {"nvnBlendState", 15},
    {"nvnTextureView", 14}, {"nvnDepthStencilState", 13}, {"nvnWindowBuilder", 12}, {"nvnWindow", 12},
    {"nvnBuffer", 11}, {"nvnMemoryPool", 10}, {"nvnPolygonState", 9}, {"nvnTexturePool", 8},
    {"nvnSamplerPool", 8}, {"nvnMemoryPoolBuilder", 8}, {"nvnSync", 6}, {"nvnEvent", 6},
    {"nvnDeviceBuilder", 3}, {"nvnChannelMaskState", 3},
};
// The families this runtime answers in full so far.
const std::set<std::string> k_built = {
    "nvnCommandBuffer", "nvnDevice",  "nvnDeviceBuilder", "nvnQueueBuilder", "nvnQueue",
    "nvnSync",          "nvnEvent",   "nvnEventBuilder",  "nvnWindowBuilder", "nvnWindow",
    "nvnMemoryPool",    "nvnMemoryPoolBuilder", "nvnBuffer", "nvnBufferBuilder",
    "nvnTextureBuilder", "nvnTexture", "nvnTextureView", "nvnTexturePool", "nvnSamplerBuilder", "nvnSampler",
    "nvnSamplerPool", "nvnBlendState", "nvnChannelMaskState", "nvnColorState", "nvnDepthStencilState",
    "nvnMultisampleState", "nvnPolygonState", "nvnVertexAttribState", "nvnVertexStreamState", "nvnProgram",
};

// The family of a name: the longest family prefix followed by an upper-case letter or a digit.
std::string family_of(const std::string &name) {
  std::string best;
  for (auto &[prefix, count] : k_families)
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        (isupper((unsigned char)name[prefix.size()]) || isdigit((unsigned char)name[prefix.size()])) &&
        prefix.size() > best.size())
      best = prefix;
  return best;
}

TEST(NvnNames, TheTableHoldsFiveHundredFifteenDistinctNamesInTheFamilySizes) {
  EXPECT_EQ(nvn_api_name_count, 515u);
  std::set<std::string> seen;
  std::map<std::string, uint32_t> counts;
  for (uint32_t k = 0; k < nvn_api_name_count; k++) {
    const nvn_api_name &n = nvn_api_names[k];
    EXPECT_TRUE(seen.insert(n.name).second) << "twice: " << n.name;
    EXPECT_TRUE(n.source == 'T' || n.source == 'S' || n.source == 'F') << n.name;
    std::string family = family_of(n.name);
    EXPECT_FALSE(family.empty()) << n.name;
    counts[family]++;
  }
  for (auto &[family, count] : k_families) EXPECT_EQ(counts[family], count) << family;
}

TEST(NvnNames, EveryGraphicsHostFunctionIsRegisteredUnderANameOfTheTableAndTheBuiltFamiliesAreComplete) {
  std::set<std::string> table;
  for (uint32_t k = 0; k < nvn_api_name_count; k++) table.insert(nvn_api_names[k].name);
  for (const hle_impl *i = __start_hle_impls; i < __stop_hle_impls; i++)
    if (i->name && strncmp(i->name, "nvn", 3) == 0 && strcmp(i->name, "nvnBootstrapLoader") != 0 &&
        strcmp(i->name, "nvnDeviceGetProcAddress") != 0) {
      EXPECT_TRUE(table.count(i->name)) << "registered but not in the table: " << i->name;
    }
  for (const std::string &name : table) {
    bool built = k_built.count(family_of(name)) != 0;
    EXPECT_EQ(hle_lookup_impl(name.c_str()) != nullptr, built) << name;
  }
}

TEST(NvnNames, ANameWithoutAHostFunctionGetsAnAddressWhoseCallsAnswerZero) {
  nvn_boot();
  // Every name of the table has a host function now; a name the game might ask for beyond it has none.
  const char *unlisted = "nvnTextureBuilderSetUnlistedField";
  ASSERT_EQ(hle_lookup_impl(unlisted), nullptr);
  uint32_t a = hle_register(unlisted, hle_lookup_impl(unlisted));
  EXPECT_EQ(a, hle_register(unlisted, nullptr));
  EXPECT_EQ(a & 15, 0u);
  EXPECT_GE(a, 0x3000000u);
  guest_cpu c;
  memset(&c, 0, sizeof c);
  c.r[0] = 0x1234;
  c.r[GUEST_SP] = NVN_TEST_STACK;
  testing::internal::CaptureStderr();
  guest_call(&c, a);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.r[0], 0u);
  EXPECT_NE(out.find(unlisted), std::string::npos) << out;
}

}  // namespace
