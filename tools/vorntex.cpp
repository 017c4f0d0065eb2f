// vorntex: decodes a compressed texture (an astcenc .astc file, a .dds file with BC1-BC5, or raw blocks)
// to a PNG with the runtime's own decoders, so mod makers see exactly what the game will show; --info
// describes the file without decoding it. "-" is standard input or output. Bad usage prints the usage to
// stderr with exit code 2; other errors are one line naming the file, exit code 1, and never leave a
// partial picture behind (see tool_io.h).
#include <stb_image_write.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nvn/texdec/texdec.h"
#include "tool_io.h"

namespace {

// Larger pictures than this are refused: the PNG writer works in memory with int sizes.
constexpr uint32_t VT_MAX_DIM = 16384;
// 2 GiB. The largest picture in 16-byte 4x4 blocks needs 4096 * 4096 * 16 = 268,435,456 bytes, so
// this leaves ample room for headers and further images in the file.
constexpr size_t VT_MAX_FILE = size_t(1) << 31;

const char *USAGE =
    "usage: vorntex [--srgb] INPUT OUTPUT.png\n"
    "       vorntex --format FORMAT --size WxH [--srgb] INPUT OUTPUT.png\n"
    "       vorntex --info [--format FORMAT --size WxH] INPUT\n"
    "\n"
    "Decodes a compressed texture to a PNG with the runtime's decoders.\n"
    "INPUT is an astcenc .astc file (2D), a .dds file with BC1-BC5 blocks (its first image is decoded),\n"
    "or, with --format and --size, a file of raw blocks stored row by row.\n"
    "\n"
    "  --format FORMAT  raw block format: bc1, bc2, bc3, bc4, bc4s, bc5, bc5s, or astc<W>x<H>\n"
    "                   (astc4x4 ... astc12x12)\n"
    "  --size WxH       picture size in texels of a raw block file\n"
    "  --srgb           decode ASTC in sRGB mode (the bytes are then sRGB-encoded)\n"
    "  --info           print the format, size and block count instead of decoding\n"
    "  --help           show this text\n"
    "\n"
    "BC4 gives a grey PNG, BC5 an RGB PNG with blue 0; signed values are stored plus 128.\n";

// The input as messages name it.
std::string g_input = "-";

// One "vorntex: " line on stderr, with `file: ` after the name when a file is at fault.
void say(const char *file, const char *fmt, va_list ap) {
  fputs("vorntex: ", stderr);
  if (file) fprintf(stderr, "%s: ", file);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
}

// exit ends the program without unwinding main. As [[noreturn]] it lets callers go on without a
// return after a failed check.
[[noreturn]] void fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  say(nullptr, fmt, ap);
  va_end(ap);
  exit(1);
}

// A fault of the input file: the line names it.
[[noreturn]] void fail_in(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  say(g_input.c_str(), fmt, ap);
  va_end(ap);
  exit(1);
}

// Bad usage: the reason, then the usage, on stderr; exit code 2.
[[noreturn]] void usage_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  say(nullptr, fmt, ap);
  va_end(ap);
  fputs(USAGE, stderr);
  exit(2);
}

// One row for each block format. `bc_kind` is the decoder's BCN_ constant, and the code relies on
// none of those being 0, since 0 marks ASTC; `bw` and `bh` are the block's size in texels.
struct vt_format {
  const char *name;
  int bc_kind;  // 0 for ASTC
  int bw, bh;
};
constexpr vt_format VT_FORMATS[] = {
    {"bc1", BCN_BC1, 4, 4},    {"bc2", BCN_BC2, 4, 4},    {"bc3", BCN_BC3, 4, 4},    {"bc4", BCN_BC4U, 4, 4},
    {"bc4s", BCN_BC4S, 4, 4},  {"bc5", BCN_BC5U, 4, 4},   {"bc5s", BCN_BC5S, 4, 4},  {"astc4x4", 0, 4, 4},
    {"astc5x4", 0, 5, 4},      {"astc5x5", 0, 5, 5},      {"astc6x5", 0, 6, 5},      {"astc6x6", 0, 6, 6},
    {"astc8x5", 0, 8, 5},      {"astc8x6", 0, 8, 6},      {"astc8x8", 0, 8, 8},      {"astc10x5", 0, 10, 5},
    {"astc10x6", 0, 10, 6},    {"astc10x8", 0, 10, 8},    {"astc10x10", 0, 10, 10},  {"astc12x10", 0, 12, 10},
    {"astc12x12", 0, 12, 12},
};

const vt_format *format_by_name(const std::string &name) {
  for (const vt_format &f : VT_FORMATS)
    if (name == f.name) return &f;
  return nullptr;
}

// Block sizes come straight from a file's header, so null is an ordinary result here: 7x7, for
// example, is in no row.
const vt_format *astc_format(int bw, int bh) {
  for (const vt_format &f : VT_FORMATS)
    if (!f.bc_kind && f.bw == bw && f.bh == bh) return &f;
  return nullptr;
}

// `kind` must not be 0: the ASTC rows hold 0, so it would find astc4x4. The caller refuses 0
// first.
const vt_format *bc_format(int kind) {
  for (const vt_format &f : VT_FORMATS)
    if (f.bc_kind == kind) return &f;
  return nullptr;
}

// What is to be decoded: the format, the size and where the blocks begin in the file.
struct vt_texture {
  const vt_format *format = nullptr;
  uint32_t width = 0, height = 0;
  // Stays 0 for raw blocks, which have no header; the container parsers set it to the end of
  // theirs.
  size_t offset = 0;
  const char *container = "raw";
};

// Reads up to four bytes, lowest first: 00 01 00 gives 256. There is no bounds check, so callers
// test the file's length before they read.
uint32_t le(const std::vector<uint8_t> &d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; i++) v |= uint32_t(d[at + i]) << (8 * i);
  return v;
}

std::vector<uint8_t> read_input(const char *path) {
  std::vector<uint8_t> data;
  std::string err;
  if (!tool_read(path, VT_MAX_FILE, &data, &err)) fail("cannot read %s", err.c_str());
  return data;
}

void parse_astc(const std::vector<uint8_t> &d, vt_texture &t) {
  if (d.size() < 16) fail_in("not an .astc file: header is shorter than 16 bytes");
  const int bw = d[4], bh = d[5], bd = d[6];
  // The sizes are three-byte fields and can reach 16,777,215, so the limit on a side is still
  // needed later, in check_texture.
  t.width = le(d, 7, 3), t.height = le(d, 10, 3);
  const uint32_t depth = le(d, 13, 3);
  // A depth or block depth of 0 describes no texture at all: the header is damaged, not 3D.
  if (bd == 0 || depth == 0)
    fail_in("not a valid .astc file: its header gives a depth of 0 (block depth %d, depth %u)", bd, depth);
  if (bd != 1 || depth != 1) fail_in("3D ASTC textures are not supported (block depth %d, depth %u)", bd, depth);
  // Looked up in the same table as --format, so a file's block size is accepted exactly when it
  // could also be named on the command line.
  t.format = astc_format(bw, bh);
  if (!t.format) fail_in("ASTC block size %dx%d is not one of the 2D sizes", bw, bh);
  t.offset = 16;
  t.container = "astc";
}

// FourCC and DX10 DXGI formats of BC1-BC5; the sRGB and typeless variants decode as the plain ones.
int dds_kind(uint32_t fourcc, const std::vector<uint8_t> &d, size_t &offset) {
  auto cc = [](const char *s) { return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 |
                                       uint32_t(uint8_t(s[2])) << 16 | uint32_t(uint8_t(s[3])) << 24; };
  struct {
    const char *cc;
    int kind;
  } const fourccs[] = {{"DXT1", BCN_BC1}, {"DXT2", BCN_BC2}, {"DXT3", BCN_BC2}, {"DXT4", BCN_BC3},
                       {"DXT5", BCN_BC3}, {"ATI1", BCN_BC4U}, {"BC4U", BCN_BC4U}, {"BC4S", BCN_BC4S},
                       {"ATI2", BCN_BC5U}, {"BC5U", BCN_BC5U}, {"BC5S", BCN_BC5S}};
  // DXT2 and DXT4 share the block layout of DXT3 and DXT5, so each pair maps to one kind. A match
  // here leaves the offset at 128.
  for (const auto &f : fourccs)
    if (fourcc == cc(f.cc)) return f.kind;
  // 0 tells the caller that the FourCC is unknown, and it prints the code. DX10 instead means that
  // a second header of 20 bytes follows, with the format as its first field.
  if (fourcc != cc("DX10")) return 0;
  if (d.size() < 148) fail_in("DDS file ends inside its DX10 header");
  // The blocks begin after both headers, 128 + 20 bytes.
  offset = 148;
  switch (le(d, 128, 4)) {
  case 70: case 71: case 72: return BCN_BC1;
  case 73: case 74: case 75: return BCN_BC2;
  case 76: case 77: case 78: return BCN_BC3;
  case 79: case 80: return BCN_BC4U;
  case 81: return BCN_BC4S;
  case 82: case 83: return BCN_BC5U;
  case 84: return BCN_BC5S;
  default: fail_in("DDS DXGI format %u is not BC1-BC5", le(d, 128, 4));
  }
}

void parse_dds(const std::vector<uint8_t> &d, vt_texture &t) {
  if (d.size() < 128) fail_in("not a DDS file: header is shorter than 128 bytes");
  // Both sizes are fixed by the DDS format: 124 for the header after the four-byte magic and 32
  // for the pixel format inside it.
  if (le(d, 4, 4) != 124 || le(d, 76, 4) != 32) fail_in("not a DDS file: bad header sizes");
  t.height = le(d, 12, 4), t.width = le(d, 16, 4);
  // Without this flag the FourCC field has no meaning, so it is tested before the field is read.
  if (!(le(d, 80, 4) & 0x4)) fail_in("DDS file is not block-compressed (no FourCC)");
  t.offset = 128;
  const uint32_t fourcc = le(d, 84, 4);
  // Passes the offset by reference, because only the FourCC tells whether the longer header is
  // there.
  const int kind = dds_kind(fourcc, d, t.offset);
  if (!kind) {
    char s[5] = {};
    // Bytes outside printable ASCII become '?', so a damaged file cannot send control characters
    // to the terminal.
    for (int i = 0; i < 4; i++) s[i] = char(fourcc >> (8 * i)) >= ' ' && char(fourcc >> (8 * i)) <= '~' ? char(fourcc >> (8 * i)) : '?';
    fail_in("DDS FourCC \"%s\" is not BC1-BC5", s);
  }
  t.format = bc_format(kind);
  t.container = "dds";
}

void parse_size(const char *s, vt_texture &t) {
  char *end;
  // strtoul reports a number too large only through errno, which it does not clear itself.
  errno = 0;
  const unsigned long w = strtoul(s, &end, 10);
  // The first number must end right at the 'x'. "0x10" is read in base 10 as width 0 and height
  // 10, and check_texture then refuses it as empty.
  if (end == s || *end != 'x' || errno) usage_error("bad --size \"%s\" (expected WxH, e.g. 256x128)", s);
  const char *h_at = end + 1;
  const unsigned long h = strtoul(h_at, &end, 10);
  // strtoul accepts a minus sign and wraps the value, hence the test for '-'. Where long has 64
  // bits, the range test stops 4294967297 from being cut to 1 by the casts below.
  if (end == h_at || *end || errno || w > 0xFFFFFFFFul || h > 0xFFFFFFFFul || s[0] == '-' || h_at[0] == '-')
    usage_error("bad --size \"%s\" (expected WxH, e.g. 256x128)", s);
  t.width = uint32_t(w), t.height = uint32_t(h);
}

// Rounds up on each side, as a partly used block is stored whole: 10x10 in astc8x8 takes 2 * 2 = 4
// blocks. The sums are done in 64 bits because --info and the size check must not wrap.
uint64_t block_count(const vt_texture &t) {
  return ((uint64_t(t.width) + t.format->bw - 1) / t.format->bw) * ((uint64_t(t.height) + t.format->bh - 1) / t.format->bh);
}

// An ASTC block is 16 bytes whatever its size in texels; the BC sizes come from the decoder.
int block_bytes(const vt_texture &t) { return t.format->bc_kind ? bcn_block_size(t.format->bc_kind) : 16; }

// Must run before decode, which allocates from the size and reads the blocks without checks of its
// own. `t.format` must be set by then.
void check_texture(const vt_texture &t, size_t file_size) {
  if (t.width == 0 || t.height == 0) fail_in("picture size %ux%u is empty", t.width, t.height);
  if (t.width > VT_MAX_DIM || t.height > VT_MAX_DIM)
    fail_in("picture size %ux%u is too large (at most %u on a side)", t.width, t.height, VT_MAX_DIM);
  const uint64_t need = block_count(t) * uint64_t(block_bytes(t));
  // Cannot wrap below zero: each container parser has made sure that the file is at least as long
  // as its header.
  const uint64_t have = file_size - t.offset;
  // Only too little data is refused. Bytes after the first image, such as a DDS file's smaller mip
  // levels, are allowed.
  if (have < need)
    fail_in("truncated: %llu bytes of block data, %llu needed for %ux%u %s", (unsigned long long)have,
         (unsigned long long)need, t.width, t.height, t.format->name);
}

// The decoded picture as PNG channels: RGBA as it is, BC4 as grey, BC5 as RGB with blue 0; signed values
// are moved up by 128 to fit unsigned channels.
std::vector<uint8_t> decode(const vt_texture &t, const uint8_t *blocks, size_t size, bool srgb, int &channels) {
  const size_t texels = size_t(t.width) * t.height;
  const int kind = t.format->bc_kind;
  if (!kind) {
    // Four bytes for each texel, so the largest picture takes 16384 * 16384 * 4 bytes, 1 GiB.
    // `srgb` matters only on this path; the BC decoder is not given it.
    std::vector<uint8_t> out(texels * 4);
    astc_decode_ldr(blocks, size, t.width, t.height, t.format->bw, t.format->bh, srgb, out.data());
    channels = 4;
    return out;
  }
  const int ts = bcn_texel_size(kind);
  std::vector<uint8_t> raw(texels * size_t(ts));
  bcn_decode(kind, blocks, size, t.width, t.height, raw.data());
  // Four-byte texels already have the PNG's channel layout and are handed on without a copy.
  if (ts == 4) {
    channels = 4;
    return raw;
  }
  const bool is_signed = kind == BCN_BC4S || kind == BCN_BC5S;
  // The sum is cut to a byte, so a signed texel moves without a cast: -128 is stored as 0x80 and
  // becomes 0, 0 becomes 128 and 127 becomes 255.
  const uint8_t bias = is_signed ? 128 : 0;
  channels = ts == 1 ? 1 : 3;
  std::vector<uint8_t> out(texels * size_t(channels));
  for (size_t i = 0; i < texels; i++) {
    if (ts == 1) {
      out[i] = uint8_t(raw[i] + bias);
    } else {
      out[i * 3] = uint8_t(raw[i * 2] + bias), out[i * 3 + 1] = uint8_t(raw[i * 2 + 1] + bias), out[i * 3 + 2] = 0;
    }
  }
  return out;
}

// Adds to the end instead of assigning, so the picture is whole even if the writer delivers it in
// several pieces.
void append_chunk(void *ctx, void *data, int size) {
  std::vector<uint8_t> *png = static_cast<std::vector<uint8_t> *>(ctx);
  png->insert(png->end(), static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
}

// The PNG is built in memory first, so a failure in the encoder leaves the output path untouched.
// Rows are packed without padding, which makes the stride width * channels, at most 65,536.
void write_png(const char *path, const std::vector<uint8_t> &px, const vt_texture &t, int channels) {
  std::vector<uint8_t> png;
  if (!stbi_write_png_to_func(append_chunk, &png, int(t.width), int(t.height), channels, px.data(),
                              int(t.width) * channels))
    fail("cannot write %s: the PNG could not be made", tool_shown(path, true).c_str());
  std::string err;
  if (!tool_write(path, png.data(), png.size(), &err)) fail("%s", err.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) usage_error("no input file given");
  bool info = false, srgb = false;
  const char *format = nullptr, *size = nullptr;
  std::vector<const char *> files;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(USAGE, stdout);
      return 0;
    } else if (a == "--info") {
      info = true;
    } else if (a == "--srgb") {
      srgb = true;
    } else if (a == "--format" || a == "--size") {
      if (i + 1 >= argc) usage_error("%s needs a value", a.c_str());
      (a == "--format" ? format : size) = argv[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      usage_error("unknown option %s", a.c_str());
    } else {
      files.push_back(argv[i]);
    }
  }
  // The count depends on --info, which may come after the file names, so it is tested once all
  // arguments are read.
  if (files.size() != (info ? 1u : 2u))
    usage_error(info ? "--info takes one input file" : "expected an input file and an output PNG");
  // Raw blocks carry no header, so neither value can be filled in from the file if it is missing.
  if ((format != nullptr) != (size != nullptr)) usage_error("--format and --size go together (raw block files)");
  vt_texture t;
  // Done before the input is opened, so a bad format or size ends as a usage error with code 2
  // even when the file is missing.
  if (format) {
    t.format = format_by_name(format);
    if (!t.format) usage_error("unknown --format \"%s\"", format);
    parse_size(size, t);
  }

  // Set before the file is examined, because fail_in takes the name from here.
  g_input = tool_shown(files[0], false);
  const std::vector<uint8_t> data = read_input(files[0]);
  // With --format the content is not looked at: the header of an .astc or .dds file would be
  // decoded as blocks.
  if (!format) {
    // The length test comes first because `le` has no bounds check. The constant matches a file
    // that starts with the bytes 13 AB A1 5C.
    if (data.size() >= 4 && le(data, 0, 4) == 0x5CA1AB13u)
      parse_astc(data, t);
    else if (data.size() >= 4 && memcmp(data.data(), "DDS ", 4) == 0)
      parse_dds(data, t);
    else
      fail_in("neither an .astc nor a .dds file (give --format and --size for raw blocks)");
  }
  check_texture(t, data.size());

  // Comes after check_texture, so --info also fails on a truncated file or an impossible size
  // instead of describing it.
  if (info) {
    printf("format: %s\nsize: %ux%u\nblocks: %llu\ncontainer: %s\n", t.format->name, t.width, t.height,
           (unsigned long long)block_count(t), t.container);
    return 0;
  }
  int channels = 0;
  // Passes all the data after the header, which may be more than the picture needs, and receives
  // the channel count that write_png uses for its stride.
  const std::vector<uint8_t> px = decode(t, data.data() + t.offset, data.size() - t.offset, srgb, channels);
  write_png(files[1], px, t, channels);
  return 0;
}
