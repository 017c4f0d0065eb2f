// Renderer update inputs written from the console's layout tables (header, pools, channel resources,
// voices with their wave buffers, effects, splitters, mixes, sinks), independent of the parser.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// Turns plain structs of renderer settings into the byte image of one update input. The structs
// only hold values, while the builder's build() lays them out one after another at fixed offsets,
// keeping a running offset through the optional splitter part, the mixes and the sinks. The header
// is filled in last, when the section sizes are known. Effects arrive as ready 192-byte records,
// which the helpers at the end produce by chained writes.
struct upd_wavebuf {
  uint64_t address = 0, size = 0;
  uint32_t start = 0, end = 0;
  uint8_t loop = 0, eos = 0, sent = 0;
  int32_t loop_count = 0;
  uint64_t context = 0;
  uint32_t loop_start = 0, loop_end = 0;
};

struct upd_voice {
  uint8_t is_new = 0, in_use = 1, play = 0, format = 2;
  uint32_t rate = 48000, channels = 1;
  float pitch = 1, volume = 1;
  uint8_t bq_enable[2] = {0, 0};
  int16_t bq[2][5] = {};
  uint32_t wavebuf_count = 1;
  uint64_t coefs = 0;
  int32_t mix = 0, splitter = -1;
  upd_wavebuf wb[4];
  uint32_t resources[6] = {0, 1, 2, 3, 4, 5};
  uint8_t reset_dropped = 0, flush = 0;
  uint16_t flags = 0;
};

// The volumes have no default, so an upd_resource declared without an initialiser carries
// indeterminate floats; resource_to zeroes them.
struct upd_resource {
  uint32_t id;
  float volume[24];
  uint8_t in_use = 1;
};

// The matrix takes 24 * 24 * 4 = 2304 (0x900) bytes from 0x24, so it ends exactly at 0x924, where
// dest is written.
struct upd_mix {
  float volume = 1;
  uint32_t buffers = 1;
  uint8_t in_use = 1;
  int32_t id = 0;  // written in the 0xCAFEBABE form only
  float matrix[24][24] = {};
  int32_t dest = -1, dest_splitter = -1;
};

struct upd_sink {
  uint8_t type = 1, in_use = 1;
  uint32_t inputs = 2;
  uint8_t index[6] = {0, 1, 2, 3, 4, 5};
};

struct upd_splitter_info {
  int32_t id;
  std::vector<int32_t> dests;
};
struct upd_destination {
  uint32_t id;
  float volume[24] = {};
  int32_t mix = 0;
  uint8_t in_use = 1;
};

struct bytes_out {
  std::vector<uint8_t> b;
  // Grows the buffer to reach at + n, zero-filling any gap, and never shrinks it. Returns the
  // offset just past the written bytes.
  size_t put(size_t at, const void *p, size_t n) {
    if (b.size() < at + n) b.resize(at + n);
    memcpy(b.data() + at, p, n);
    return at + n;
  }
  // The type of v decides how many bytes are written, so changing a member's type in the structs
  // above changes the layout.
  template <class T> void at(size_t off, T v) { put(off, &v, sizeof v); }
};

struct update_builder {
  uint32_t revision = 0x38564552;  // "REV8"
  // Size in bytes of the zeroed block after the 64-byte header; with 0x10 the first pool starts at
  // offset 80.
  uint32_t behaviour = 0x10;
  std::vector<uint32_t> pools;  // one state each
  std::vector<upd_resource> resources;
  std::vector<upd_voice> voices;
  std::vector<std::vector<uint8_t>> effects;  // 192 bytes each
  // While this is false, infos and dests are left out of the output even if filled.
  bool splitter_section = false;
  std::vector<upd_splitter_info> infos;
  std::vector<upd_destination> dests;
  std::vector<upd_mix> mixes;
  bool cafebabe = false;
  std::vector<upd_sink> sinks;
  uint32_t perf = 0;
  // Header overrides for hostile inputs (0: the true size).
  uint32_t voice_size_override = 0, total_override = 0, mix_size_override = 0;

  // One slot is 56 bytes, loop_end being its last four. The gaps at 0x1B and 0x28 are not written
  // here and rely on the voice record having been zeroed first.
  static void put_wavebuf(bytes_out &o, size_t at, const upd_wavebuf &w) {
    o.at(at + 0x00, w.address);
    o.at(at + 0x08, w.size);
    o.at(at + 0x10, w.start);
    o.at(at + 0x14, w.end);
    o.at(at + 0x18, w.loop);
    o.at(at + 0x19, w.eos);
    o.at(at + 0x1A, w.sent);
    o.at(at + 0x1C, w.loop_count);
    o.at(at + 0x20, w.context);
    o.at(at + 0x30, w.loop_start);
    o.at(at + 0x34, w.loop_end);
  }

  std::vector<uint8_t> build() const {
    bytes_out o;
    o.b.assign(64 + behaviour, 0);
    size_t at = 64 + behaviour;
    for (uint32_t s : pools) {
      // Zeroing the whole record first gives it its full length; the field writes alone would stop
      // short, and a last record would end before the total that the header declares.
      o.put(at, std::vector<uint8_t>(32).data(), 32);
      o.at(at + 0x10, s);
      at += 32;
    }
    for (const upd_resource &r : resources) {
      o.put(at, std::vector<uint8_t>(112).data(), 112);
      o.at(at, r.id);
      o.put(at + 4, r.volume, 96);
      o.at(at + 0x64, r.in_use);
      at += 112;
    }
    for (const upd_voice &v : voices) {
      o.put(at, std::vector<uint8_t>(368).data(), 368);
      o.at(at + 0x08, v.is_new);
      o.at(at + 0x09, v.in_use);
      o.at(at + 0x0A, v.play);
      o.at(at + 0x0B, v.format);
      o.at(at + 0x0C, v.rate);
      o.at(at + 0x18, v.channels);
      o.at(at + 0x1C, v.pitch);
      o.at(at + 0x20, v.volume);
      // Each of the two entries takes 12 bytes: the enable byte, a pad byte and five 16-bit
      // values. The second ends at 0x3C, where wavebuf_count begins.
      for (int b = 0; b < 2; b++) {
        o.at(at + (b ? 0x30 : 0x24), v.bq_enable[b]);
        o.put(at + (b ? 0x32 : 0x26), v.bq[b], 10);
      }
      o.at(at + 0x3C, v.wavebuf_count);
      o.at(at + 0x48, v.coefs);
      o.at(at + 0x58, v.mix);
      o.at(at + 0x5C, v.splitter);
      // All four slots are written whatever wavebuf_count says; 0x60 + 4 * 56 = 0x140, the start
      // of the resource ids.
      for (int j = 0; j < 4; j++) put_wavebuf(o, at + 0x60 + 56 * j, v.wb[j]);
      o.put(at + 0x140, v.resources, 24);
      o.at(at + 0x158, v.reset_dropped);
      o.at(at + 0x159, v.flush);
      o.at(at + 0x15C, v.flags);
      at += 368;
    }
    // Copies 192 bytes unconditionally, so each entry must hold at least that many; anything
    // beyond is dropped.
    for (const std::vector<uint8_t> &e : effects) at = o.put(at, e.data(), 192);
    if (splitter_section) {
      o.put(at, std::vector<uint8_t>(32).data(), 32);
      o.put(at, "SNDH", 4);
      o.at(at + 4, (uint32_t)infos.size());
      o.at(at + 8, (uint32_t)dests.size());
      at += 32;
      for (const upd_splitter_info &s : infos) {
        size_t n = s.dests.size();
        // The record's length varies with its destination count: two ids give 0x1C + 8 = 36 bytes,
        // with the ids at 0x10 to 0x17 and 12 zero bytes after them.
        o.put(at, std::vector<uint8_t>(0x1C + 4 * n).data(), 0x1C + 4 * n);
        o.put(at, "SNDI", 4);
        o.at(at + 4, s.id);
        o.at(at + 0x0C, (uint32_t)n);
        o.put(at + 0x10, s.dests.data(), 4 * n);
        at += 0x1C + 4 * n;
      }
      for (const upd_destination &d : dests) {
        o.put(at, std::vector<uint8_t>(112).data(), 112);
        o.put(at, "SNDD", 4);
        o.at(at + 4, d.id);
        o.put(at + 8, d.volume, 96);
        o.at(at + 0x68, d.mix);
        o.at(at + 0x6C, d.in_use);
        at += 112;
      }
    }
    // Taken before the optional 32-byte header so that the mix size includes it: two mixes give
    // 4704 bytes, or 4736 with cafebabe set.
    size_t mix_at = at;
    if (cafebabe) {
      o.put(at, std::vector<uint8_t>(32).data(), 32);
      o.at(at, 0xCAFEBABEu);
      o.at(at + 4, (uint32_t)mixes.size());
      at += 32;
    }
    for (const upd_mix &m : mixes) {
      o.put(at, std::vector<uint8_t>(2352).data(), 2352);
      o.at(at, m.volume);
      o.at(at + 0x08, m.buffers);
      o.at(at + 0x0C, m.in_use);
      o.at(at + 0x10, m.id);
      o.put(at + 0x24, m.matrix, sizeof m.matrix);
      o.at(at + 0x924, m.dest);
      o.at(at + 0x928, m.dest_splitter);
      at += 2352;
    }
    size_t mix_size = at - mix_at;
    for (const upd_sink &s : sinks) {
      o.put(at, std::vector<uint8_t>(320).data(), 320);
      o.at(at, s.type);
      o.at(at + 1, s.in_use);
      o.at(at + 0x120, s.inputs);
      o.put(at + 0x124, s.index, 6);
      at += 320;
    }
    if (perf) o.put(at, std::vector<uint8_t>(perf).data(), perf), at += perf;
    o.at(0x00, revision);
    o.at(0x04, behaviour);
    o.at(0x08, (uint32_t)(pools.size() * 32));
    // An override changes only the declared number, not the bytes that follow. The splitter part
    // has no size field here and counts only towards the total at 0x3C.
    o.at(0x0C, voice_size_override ? voice_size_override : (uint32_t)(voices.size() * 368));
    o.at(0x10, (uint32_t)(resources.size() * 112));
    o.at(0x14, (uint32_t)(effects.size() * 192));
    o.at(0x18, mix_size_override ? mix_size_override : (uint32_t)mix_size);
    o.at(0x1C, (uint32_t)(sinks.size() * 320));
    o.at(0x20, perf);
    o.at(0x3C, total_override ? total_override : (uint32_t)at);
    return o.b;
  }
};

// A mix whose matrix is the identity over its buffers.
inline upd_mix identity_mix(uint32_t buffers, int32_t dest = -1) {
  // buffers must not exceed 24, the side of the matrix.
  upd_mix m;
  m.buffers = buffers;
  m.dest = dest;
  for (uint32_t i = 0; i < buffers; i++) m.matrix[i][i] = 1;
  return m;
}

inline upd_resource resource_to(uint32_t id, uint32_t buffer, float volume = 1) {
  upd_resource r{id, {}, 1};
  r.volume[buffer] = volume;
  return r;
}

// The digit becomes the top byte: '8' is 0x38, giving 0x38564552, the builder's default revision.
inline uint32_t rev_word(char digit) { return 0x00564552u | (uint32_t)(uint8_t)digit << 24; }

// ---- Effect records (192 bytes) ----
struct effect_rec {
  // The parentheses matter: they make 192 zero bytes, whereas braces would make a single byte of
  // value 192.
  std::vector<uint8_t> b = std::vector<uint8_t>(192);
  // Unlike bytes_out, this never grows the record, so off + sizeof v must stay within 192. Callers
  // name T where a literal's own type would have the wrong width.
  template <class T> effect_rec &at(size_t off, T v) {
    memcpy(b.data() + off, &v, sizeof v);
    return *this;
  }
  // Stores a number with 14 fractional bits, rounded to nearest: 0.5 becomes 8192.
  effect_rec &fixed(size_t off, double v) { return at(off, (int32_t)std::lround(v * 16384)); }
};

inline effect_rec effect_head(uint8_t type, bool enabled, int32_t mix = 0) {
  effect_rec e;
  e.at<uint8_t>(0, type).at<uint8_t>(1, 1).at<uint8_t>(2, enabled).at(4, mix).at<uint32_t>(0x18, 0);
  return e;
}

inline effect_rec reverb_rec(uint16_t channels, double decay, bool enabled = true) {
  effect_rec e = effect_head(4, enabled);  // reverb
  for (int c = 0; c < 6; c++) e.at<int8_t>(0x20 + c, (int8_t)c).at<int8_t>(0x26 + c, (int8_t)c);
  // 48 << 14 is 48 in the same 14-bit scale that fixed() uses, 786432.
  e.at<uint16_t>(0x2C, 6).at<uint16_t>(0x2E, channels).at<int32_t>(0x30, 48 << 14);
  e.at<uint32_t>(0x34, 0).fixed(0x38, 1.0).fixed(0x3C, 10).at<uint32_t>(0x40, 1).fixed(0x44, 1.0);
  e.fixed(0x48, decay).fixed(0x4C, 0.5).fixed(0x50, 0.5).fixed(0x54, 1.0).fixed(0x58, 1.0).fixed(0x5C, 0.5);
  return e;
}

inline effect_rec i3dl2_rec(uint16_t channels, float decay, float density, bool enabled = true) {
  effect_rec e = effect_head(5, enabled);  // I3DL2 reverb
  for (int c = 0; c < 6; c++) e.at<int8_t>(0x20 + c, (int8_t)c).at<int8_t>(0x26 + c, (int8_t)c);
  e.at<uint16_t>(0x2C, 6).at<uint16_t>(0x2E, channels).at<uint32_t>(0x34, 48000);
  // These parameters are raw floats, not fixed point. The f suffix is needed, since a double would
  // write 8 bytes and spill into the next field.
  e.at(0x38, 0.0f).at(0x3C, 5000.0f).at(0x40, decay).at(0x44, 2.0f).at(0x48, 0.0f).at(0x4C, 1000.0f);
  e.at(0x50, 2000.0f).at(0x54, 100.0f).at(0x58, 0.3f).at(0x5C, 0.1f).at(0x60, density).at(0x64, 1.0f);
  return e;
}

