// The hashes behind program keys, pipeline keys and the pipeline list, as tables. The expected values
// were computed by a separate script from the hash definitions, not by this code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/shaders/programs.h"

namespace {

std::vector<uint8_t> bytes_upto(int n) {
  std::vector<uint8_t> b;
  for (int i = 0; i < n; i++) b.push_back((uint8_t)i);
  return b;
}

TEST(VkProgramKeys, HashWordsTable) {
  const uint64_t S = 0xcbf29ce484222325ull;
  uint64_t one = 1;
  struct row {
    uint64_t seed;
    std::vector<uint8_t> in;
    uint64_t want;
  } rows[] = {
      {0, {}, 0},
      {S, {'a'}, 0xaf63dc4c296230c0ull},
      {S, bytes_upto(8), 0x2ad88ad4a3c26573ull},
      {S, bytes_upto(13), 0x83f67eb9f29cc25cull},  // one word and five tail bytes
      {3512, std::vector<uint8_t>((uint8_t *)&one, (uint8_t *)&one + 8), 0x27456282d84ecab1ull},
  };
  for (const row &r : rows) EXPECT_EQ(hash_words(r.seed, r.in.data(), r.in.size()), r.want) << r.in.size();
}

// A 128-byte header of bytes 0..127, then 16 words 0x0101010101010101 * (i + 1), one of them replaced.
std::vector<uint8_t> code(int end_at = -1, int zero_at = -1) {
  std::vector<uint8_t> c = bytes_upto(128);
  for (int i = 0; i < 16; i++) {
    uint64_t w = 0x0101010101010101ull * (uint64_t)(i + 1);
    if (i == end_at) w = 0xe2400fffff800000ull;
    if (i == zero_at) w = 0;
    c.insert(c.end(), (uint8_t *)&w, (uint8_t *)&w + 8);
  }
  return c;
}

TEST(VkProgramKeys, CodeHashTable) {
  struct row {
    const char *name;
    std::vector<uint8_t> code;
    uint64_t size, want;
  } rows[] = {
      {"size 128 is no code", code(), 128, 0},
      {"size 129 hashes the header", code(), 129, 0x8ae6eda52fb32de7ull},
      {"self-branch at 2 ends", code(2), 256, 0xbd45d15cff3c809aull},
      {"self-branch at 3 ends", code(3), 256, 0xdf28e81529744fd9ull},
      {"word 4 is a scheduling word", code(4), 256, 0x104d40e9dbab7f61ull},
      {"self-branch at 5 ends", code(5), 256, 0x0a2e3d9ed91c79d5ull},
      {"word 8 is a scheduling word", code(8), 256, 0x1b3d5b8184e408edull},
      {"zero word at 6 ends", code(-1, 6), 256, 0x523adf956999d85aull},
      {"zero word at 3 does not end", code(-1, 3), 256, 0x29bf294fdedd4a15ull},
      {"word 1 is never tested", code(1), 256, 0x12389b9e91e551a7ull},
      {"no end word: all of it", code(), 256, 0x4b2874fc006be7abull},
  };
  for (const row &r : rows) EXPECT_EQ(code_hash_bytes(r.code.data(), r.size), r.want) << r.name;
}

// Which key bytes name a program: the identity and content keys change with the vertex key, fragment
// bytes 32-39 and 49-51, and not with fragment bytes 0-31 or 40-48.
TEST(VkProgramKeys, KeyBytesThatCount) {
  translation_key vk = {}, fk = {};
  uint64_t hashes[2] = {1, 2};
  uint64_t id0 = prog_identity_key(0x1000, 0x2000, vk, fk), ck0 = prog_content_key(hashes, vk, fk);
  struct row {
    bool vertex;
    int byte;
    bool counts;
  } rows[] = {{true, 0, true}, {true, 51, true}, {false, 0, false},  {false, 31, false}, {false, 32, true},
              {false, 39, true}, {false, 40, false}, {false, 44, false}, {false, 48, false}, {false, 49, true},
              {false, 50, true}, {false, 51, true}};
  for (const row &r : rows) {
    translation_key v = vk, f = fk;
    ((uint8_t *)(r.vertex ? &v : &f))[r.byte] = 3;
    EXPECT_EQ(prog_identity_key(0x1000, 0x2000, v, f) != id0, r.counts) << r.vertex << " " << r.byte;
    EXPECT_EQ(prog_content_key(hashes, v, f) != ck0, r.counts) << r.vertex << " " << r.byte;
  }
  EXPECT_NE(prog_identity_key(0x1008, 0x2000, vk, fk), id0);
  uint64_t other[2] = {1, 3};
  EXPECT_NE(prog_content_key(other, vk, fk), ck0);
}

// Keys are never 0 (an empty slot) and a full table is refused after one round of probes.
TEST(VkProgramKeys, ProbeIsBounded) {
  static prog_slot tab[PROG_SLOTS];
  for (uint32_t i = 0; i < PROG_SLOTS; i++) tab[i].key = 2 + i;
  EXPECT_EQ(prog_probe(tab, 99999), nullptr);
  EXPECT_EQ(prog_probe(tab, 2 + 77)->key, 2u + 77);
  tab[5].key = 0;
  EXPECT_EQ(prog_probe(tab, 99999), &tab[5]);
}

// The pipeline key covers every byte of the state, padding and unused blend bytes included.
TEST(VkProgramKeys, PipelineKeyCoversEveryByte) {
  pipeline_state s = {};
  uint64_t k0 = pipe_key(s);
  for (size_t at : {(size_t)0, (size_t)16, offsetof(pipeline_state, blend), offsetof(pipeline_state, blend) + 7,
                    offsetof(pipeline_state, padding), sizeof s - 1}) {
    pipeline_state t = s;
    ((uint8_t *)&t)[at] = 1;
    EXPECT_NE(pipe_key(t), k0) << at;
  }
}

}  // namespace
