// "audout:u" and IAudioOut through IPC without a host device (VORN_NO_AUDIO): the open's clamps, buffers
// released in order once played, partial collection, the silent entry of a short record, a full queue
// refused with a result, and "audren:u"'s fixed answers.
#include <chrono>
#include <thread>

#include "os/ipc/ipc_fixture.h"
#include "os/audio/audout.h"

namespace {

// The tests act as a guest program: they open a session through the IPC fixture, send numbered
// commands to it and read the replies and guest memory. On an out, command 3 queues a buffer,
// command 1 starts playback, command 9 tells how many buffers are queued, command 10 how many
// samples have played, and command 5 hands back the tags of played buffers. Nothing plays before
// command 1, so tests can fill the queue first and start afterwards. The environment variable set
// here has to be in place before an out is opened.
struct no_audio {
  no_audio() { setenv("VORN_NO_AUDIO", "1", 1); }
};

uint32_t open_out(uint32_t rate, uint32_t channels, ipc_reply *reply = nullptr) {
  // Built on the first call only, before the service is reached, so later opens skip it.
  static no_audio quiet;
  uint32_t svc = ipc_service("audout:u");
  ipc_msg m = ipc_cmd(1);
  m.u32(rate).u32(channels);
  m.b = {scratch_buffer(0, 0x100)};
  ipc_reply r = ipc_send(svc, m);
  if (reply) *reply = r;
  // A failed expectation does not stop the test; the caller then goes on with handle 0.
  EXPECT_EQ(r.moves.size(), 1u);
  return r.moves.empty() ? 0 : r.moves[0];
}

// A 40-byte buffer record in guest memory and the append that names it.
uint32_t append(uint32_t out, uint64_t tag, uint64_t data_size, uint32_t record_size = 40, uint32_t n = 0) {
  // With n left at 0, each append overwrites the same record address.
  uint32_t rec = 0x7E00000 + 0x1000 * n, data = 0x7E80000;
  uint64_t words[5] = {0, data, data_size, data_size, 0};
  memcpy(kmem(rec), words, 40);
  ipc_msg m = ipc_cmd(3);
  m.u64(tag);
  // The service is told record_size while 40 bytes are always written, so a size under 40 makes a
  // short record.
  m.a = {{rec, record_size}};
  return ipc_send(out, m).result;
}

std::vector<uint64_t> released(uint32_t out, uint32_t capacity) {
  ipc_msg m = ipc_cmd(5);
  ipc_buffer b = scratch_buffer(2, capacity);
  m.b = {b};
  ipc_reply r = ipc_send(out, m);
  // The first reply word is the number of tags, and the tags lie in the receive buffer as 8-byte
  // values. A capacity of 8 therefore has room for one and 0x200 for 64.
  std::vector<uint64_t> tags(r.out32(0));
  memcpy(tags.data(), kmem((uint32_t)b.address), 8 * tags.size());
  return tags;
}

std::vector<uint64_t> collect(uint32_t out, size_t want) {
  std::vector<uint64_t> all;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // After ten seconds the loop gives up and returns what it has, so callers must check the result.
  // The last batch is added whole and may take the total past want.
  while (all.size() < want && std::chrono::steady_clock::now() < until) {
    std::vector<uint64_t> got = released(out, 0x200);
    all.insert(all.end(), got.begin(), got.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return all;
}

TEST(Audout, OpenClampsRateAndChannels) {
  // Rate 0 becomes 48000, and 0 or 4 channels become 2; the other values come back unchanged.
  struct row {
    uint32_t rate, channels, want_rate, want_channels;
  } rows[] = {{0, 4, 48000, 2}, {32000, 0, 32000, 2}, {44100, 6, 44100, 6}, {48000, 1, 48000, 1}};
  for (const row &w : rows) {
    ipc_reply r;
    uint32_t out = open_out(w.rate, w.channels, &r);
    EXPECT_EQ(r.out32(0), w.want_rate);
    EXPECT_EQ(r.out32(4), w.want_channels);
    EXPECT_EQ(r.out32(8), 2u);
    EXPECT_EQ(r.out32(12), 1u);
    EXPECT_EQ(std::string((const char *)kmem(0x7C00000)), "DeviceOut");
    EXPECT_EQ(session_service_name(out), "IAudioOut");
  }
}

TEST(Audout, BuffersReleasedInOrder) {
  uint32_t out = open_out(48000, 2);
  for (uint64_t tag : {0xA1, 0xA2, 0xA3}) EXPECT_EQ(append(out, tag, 400), 0u);
  EXPECT_EQ(ipc_send(out, ipc_cmd(9)).out32(0), 3u);
  EXPECT_TRUE(released(out, 0x100).empty());  // stopped: nothing plays
  ipc_send(out, ipc_cmd(1));
  EXPECT_EQ(collect(out, 3), (std::vector<uint64_t>{0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(ipc_send(out, ipc_cmd(10)).out64(0), 300u);  // 400 bytes of stereo 16-bit samples each
  EXPECT_EQ(ipc_send(out, ipc_cmd(0)).out32(0), 0u);
}

TEST(Audout, PartialCollectionAndShortRecord) {
  uint32_t out = open_out(48000, 2);
  EXPECT_EQ(append(out, 0xB1, 0, 16), 0u);  // a short record: 4,096 silent bytes
  EXPECT_EQ(append(out, 0xB2, 40), 0u);
  ipc_send(out, ipc_cmd(1));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waiting for the queue to empty, without collecting, leaves both tags ready at once, so the
  // one-tag calls below really split them.
  while (ipc_send(out, ipc_cmd(9)).out32(0) != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // At 4 bytes per stereo sample, 4,096 bytes make 1,024 samples and 40 bytes make 10.
  EXPECT_EQ(ipc_send(out, ipc_cmd(10)).out64(0), 1024u + 10u);
  EXPECT_EQ(released(out, 8), std::vector<uint64_t>{0xB1});
  EXPECT_EQ(released(out, 8), std::vector<uint64_t>{0xB2});
  EXPECT_TRUE(released(out, 8).empty());
}

TEST(Audout, FullQueueRefused) {
  uint32_t out = open_out(48000, 2);
  // The out is not started yet, so no entry can play and free a slot while the queue fills.
  for (uint32_t i = 0; i < 64; i++) ASSERT_EQ(append(out, 0x100 + i, 400), 0u) << i;
  EXPECT_EQ(append(out, 0x200, 400), (uint32_t)AUDOUT_RESULT_QUEUE_FULL);
  EXPECT_EQ(ipc_send(out, ipc_cmd(9)).out32(0), 64u);
  ipc_send(out, ipc_cmd(1));
  std::vector<uint64_t> tags = collect(out, 64);
  ASSERT_EQ(tags.size(), 64u);
  for (uint32_t i = 0; i < 64; i++) EXPECT_EQ(tags[i], 0x100u + i);
}

// An out that found no slot in the table of eight is still ended by its close action.
TEST(Audout, UntrackedOutIsEndedOnClose) {
  static no_audio quiet;
  kernel_boot();
  audout *o = audout_create(48000, 2, false);  // never entered into the table
  ASSERT_EQ(audout_append(o, 0x55, 400, 0), 0u);
  service svc{};
  svc.state = o;
  // The capture has to begin before the close, which writes the line looked for.
  stderr_capture cap;
  audout_close(&svc);  // joins the thread
  EXPECT_NE(cap.finish().find("[audout] closed"), std::string::npos);
}

TEST(Audout, ServiceAnswers) {
  run_service_cases("audout:u", {{{}, 0, {}, 0, le().u32(1), 4, 0, "", ""}});
  run_service_cases("audren:u", {
      {{}, 1, {}, 0, le().u64(0x1000000), 8, 0, "", ""},
      {{}, 2, {}, 0, {}, 0, 0, "IAudioDevice", ""},
      {{2}, 5, {}, 0, le().u32(2), 4, 0, "", ""},
      {{2}, 8, {}, 0, le().u32(0x3F800000), 4, 0, "", ""},
      {{2}, 4, {}, 0, {}, 0, 1, "", ""},
      {{}, 77, {}, 0, {}, 0, 0, "", "[audren] cmd 77 (ok)"},
  });
  uint32_t dev = ipc_path("audren:u", {2});
  ipc_msg m = ipc_cmd(0);
  m.b = {scratch_buffer(3, 256)};
  EXPECT_EQ(ipc_send(dev, m).out32(0), 1u);
  EXPECT_EQ(std::string((const char *)kmem(0x7C00000 + 0x6000)), "AudioTvOutput");
}

TEST(Audout, RendererThroughIpc) {
  static no_audio quiet;
  uint32_t svc = ipc_service("audren:u");
  ipc_msg open = ipc_cmd(0);
  // Some requests are cut down: 5000 samples become 4096 and 2000 voices become 1024, as the log
  // line below shows.
  uint32_t params[13] = {48000, 5000, 6, 2, 2000, 1, 1, 0, 0, 0, 0, 0, 0x38564552};
  open.bytes(params, sizeof params);
  stderr_capture cap;
  ipc_reply r = ipc_send(svc, open);
  std::string log = cap.finish();
  ASSERT_EQ(r.moves.size(), 1u);
  uint32_t ren = r.moves[0];
  EXPECT_NE(log.find("[audren] renderer 48000 Hz, 4096 samples/frame, 1024 voices, 3 mixes"), std::string::npos) << log;
  EXPECT_EQ(ipc_send(ren, ipc_cmd(1)).out32(0), 4096u);
  EXPECT_EQ(ipc_send(ren, ipc_cmd(3)).out32(0), 1u);
  ipc_send(ren, ipc_cmd(5));
  EXPECT_EQ(ipc_send(ren, ipc_cmd(3)).out32(0), 0u);
  EXPECT_EQ(ipc_send(ren, ipc_cmd(9)).out32(0), 100u);
  EXPECT_EQ(ipc_send(ren, ipc_cmd(7)).copies.size(), 1u);
  // An update of just a header: the output header comes back through the receive buffer.
  uint8_t in[64] = {};
  uint32_t rev = 0x38564552, total = 64;
  memcpy(in, &rev, 4);
  memcpy(in + 0x3C, &total, 4);
  memcpy(kmem(0x7C00000 + 0x8000), in, 64);
  ipc_msg up = ipc_cmd(4);
  up.a = {{0x7C00000 + 0x8000, 64}};
  up.b = {scratch_buffer(5, 0x8000)};
  ipc_send(ren, up);
  const uint8_t *out = kmem(0x7C00000 + 0xA000);
  EXPECT_EQ(buf32(out, 0), rev);
  // The size follows the renderer's 1,024 voices at 16 bytes each, though the update itself
  // carried no voice.
  EXPECT_EQ(buf32(out, 0x0C), 1024u * 16);
}

}  // namespace
