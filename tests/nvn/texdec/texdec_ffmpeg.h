// FFmpeg's DDS decoder called in-process through libavcodec, as the oracle of the BC decoder (tests and the
// benchmark), and a builder of DDS files around a block payload.
#pragma once
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace ffmpeg_oracle {

inline void put32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; i++) v[at + i] = uint8_t(x >> (8 * i));
}

inline uint32_t fourcc(const char *s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// A DDS file: the 128-byte header with a FourCC pixel format, then the payload (the blocks of one level, or
// for "DX10" the extension header and the blocks).
inline std::vector<uint8_t> dds_file(const char *four, uint32_t w, uint32_t h, const std::vector<uint8_t> &blocks) {
  std::vector<uint8_t> f(128 + blocks.size(), 0);
  memcpy(f.data(), "DDS ", 4);
  put32(f, 4, 124);
  put32(f, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);  // caps, height, width, pixel format, linear size
  put32(f, 12, h);
  put32(f, 16, w);
  put32(f, 20, uint32_t(blocks.size()));
  put32(f, 76, 32);
  put32(f, 80, 0x4);  // FourCC
  put32(f, 84, fourcc(four));
  put32(f, 108, 0x1000);  // texture
  if (!blocks.empty()) memcpy(f.data() + 128, blocks.data(), blocks.size());
  return f;
}

struct dds_decoder {
  AVCodecContext *ctx = nullptr;
  AVPacket *pkt = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  std::vector<uint8_t> buf;
  dds_decoder() {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_DDS);
    if (!codec) throw std::runtime_error("no DDS decoder in libavcodec");
    ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("cannot open the DDS decoder");
  }
  ~dds_decoder() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
  dds_decoder(const dds_decoder &) = delete;
  dds_decoder &operator=(const dds_decoder &) = delete;

  // Decodes one DDS file; the picture is then in `frame` (nullptr on failure).
  const AVFrame *decode(const std::vector<uint8_t> &file) {
    buf.assign(file.begin(), file.end());
    buf.resize(file.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = buf.data();
    pkt->size = int(file.size());
    if (avcodec_send_packet(ctx, pkt) < 0) return nullptr;
    if (avcodec_receive_frame(ctx, frame) < 0) return nullptr;
    return frame;
  }
};

}  // namespace ffmpeg_oracle
