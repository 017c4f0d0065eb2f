// "appletOE" and its sub-interfaces, the message queue, the launch storage, "apm" and "lm", command by
// command; the application's exit request in a child process.
#include "os/ipc/ipc_fixture.h"
#include "os/services/services.h"
#include "support/child.h"

// The packet tests below call the printer directly with bytes built on the host; ThroughTheLogger
// reaches the same output through a session and guest memory.
void lm_print_packet(const uint8_t *packet, uint64_t size);

namespace {

// Command numbers on IApplicationProxy, used as path steps. The path {0, AF} sends command 0 to
// "appletOE", then command 20 to the proxy that comes back, and ends at IApplicationFunctions.
enum : uint32_t { CSG = 0, SC = 1, WC = 2, AF = 20 };

// The order of the sends matters: the first command 1 takes message 15 and the second finds the
// queue empty, so the event taken afterwards must be unsignalled.
TEST(AppletService, MessageFifteenOnceThenEmpty) {
  uint32_t csg = ipc_path("appletOE", {0, CSG});
  ipc_reply r = ipc_send(csg, ipc_cmd(1));
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.out32(0), 15u);
  r = ipc_send(csg, ipc_cmd(1));
  EXPECT_EQ(r.result, 0x680u);
  // The queue's event is the same object every time and unsignalled once the queue is empty.
  ipc_reply e1 = ipc_send(csg, ipc_cmd(0)), e2 = ipc_send(csg, ipc_cmd(0));
  ASSERT_EQ(e1.copies.size(), 1u);
  ASSERT_EQ(e2.copies.size(), 1u);
  kernel_object *ev = handle_get_kind(e1.copies[0], KOBJ_EVENT);
  ASSERT_NE(ev, nullptr);
  // Both handles are resolved to their kernel object and compared there, so the test holds even if
  // the two replies carry different handle numbers.
  EXPECT_EQ(ev, handle_get_kind(e2.copies[0], KOBJ_EVENT));
  EXPECT_EQ(ev->signalled, 0);
}

TEST(AppletService, Interfaces) {
  // A row gives the path, the command, its input, the expected result, the output bytes and their
  // size, the number of copied handles, the name of the returned interface and the log line. For
  // example, {0, AF} with command 1 and input 1 expects result 0x480 and no output.
  run_service_cases("appletOE", {
      {{}, 0, {}, 0, {}, 0, 0, "IApplicationProxy", ""},
      {{}, 5, {}, 0, {}, 0, 0, "", "[am] appletOE cmd 5 (unhandled, ok)\n"},
      {{0}, 0, {}, 0, {}, 0, 0, "ICommonStateGetter", ""},
      {{0}, 1, {}, 0, {}, 0, 0, "ISelfController", ""},
      {{0}, 2, {}, 0, {}, 0, 0, "IWindowController", ""},
      {{0}, 3, {}, 0, {}, 0, 0, "IAudioController", ""},
      {{0}, 4, {}, 0, {}, 0, 0, "IDisplayController", ""},
      {{0}, 10, {}, 0, {}, 0, 0, "IProcessWindingController", ""},
      {{0}, 11, {}, 0, {}, 0, 0, "ILibraryAppletCreator", ""},
      {{0}, 20, {}, 0, {}, 0, 0, "IApplicationFunctions", ""},
      {{0}, 1000, {}, 0, {}, 0, 0, "IDebugFunctions", ""},
      {{0}, 21, {}, 0, {}, 0, 0, "", "[am] IApplicationProxy cmd 21 (unhandled, ok)\n"},
      {{0, 3}, 7, {}, 0, le().zeros(16), 16, 0, "", "[am] IAudioController cmd 7 (ok)\n"},
      {{0, 1000}, 2, {}, 0, le().zeros(16), 16, 0, "", "[am] IDebugFunctions cmd 2 (ok)\n"},
      // ICommonStateGetter
      {{0, CSG}, 0, {}, 0, {}, 0, 1, "", ""},
      {{0, CSG}, 5, {}, 0, le().u8(1), 1, 0, "", ""},
      {{0, CSG}, 6, {}, 0, le().u32(1), 4, 0, "", ""},
      {{0, CSG}, 8, {}, 0, le().u8(0), 1, 0, "", ""},
      {{0, CSG}, 9, {}, 0, le().u8(1), 1, 0, "", ""},
      {{0, CSG}, 13, {}, 0, {}, 0, 1, "", ""},
      {{0, CSG}, 61, {}, 0, {}, 0, 1, "", ""},
      {{0, CSG}, 60, {}, 0, le().u32(1920).u32(1080), 8, 0, "", ""},
      {{0, CSG}, 66, {}, 0, {}, 0, 0, "", "[am] ICommonStateGetter cmd 66 (unhandled, ok)\n"},
      // ISelfController
      {{0, SC}, 9, {}, 0, {}, 0, 1, "", ""},
      {{0, SC}, 40, {}, 0, le().u64(1), 8, 0, "", ""},
      {{0, SC}, 69, {}, 0, le().u8(0), 1, 0, "", ""},
      {{0, SC}, 11, {}, 0, {}, 0, 0, "", "[am] ISelfController cmd 11 (unhandled, ok)\n"},
      // IWindowController
      {{0, WC}, 1, {}, 0, le().u64(0x1234), 8, 0, "", ""},
      {{0, WC}, 10, {}, 0, {}, 0, 0, "", "[am] IWindowController cmd 10 (unhandled, ok)\n"},
      // IApplicationFunctions
      {{0, AF}, 20, {}, 0, le().u64(0), 8, 0, "", ""},
      {{0, AF}, 21, {}, 0, le().text("en-US", 8), 8, 0, "", ""},
      {{0, AF}, 22, {}, 0, {}, 0, 0, "", ""},
      {{0, AF}, 23, {}, 0, le().text("1.4.0", 16), 16, 0, "", ""},
      {{0, AF}, 40, {}, 0, le().u8(0), 1, 0, "", ""},
      {{0, AF}, 130, {}, 0, {}, 0, 1, "", ""},
      {{0, AF}, 140, {}, 0, {}, 0, 1, "", ""},
      {{0, AF}, 1, le().u32(1), 0x480, {}, 0, 0, "", ""},
      {{0, AF}, 66, {}, 0, {}, 0, 0, "", "[am] IApplicationFunctions cmd 66 (unhandled, ok)\n"},
  });
}

// The table above counts the handles that come back; this test looks at the state of the events
// behind them. Command 9 of ISelfController gives one that is already signalled, command 13 of
// ICommonStateGetter one that is not.
TEST(AppletService, SignalledAndSilentEvents) {
  uint32_t sc = ipc_path("appletOE", {0, SC}), csg = ipc_path("appletOE", {0, CSG});
  ipc_reply r = ipc_send(sc, ipc_cmd(9));
  ASSERT_EQ(r.copies.size(), 1u);
  EXPECT_EQ(handle_get_kind(r.copies[0], KOBJ_EVENT)->signalled, 1);
  r = ipc_send(csg, ipc_cmd(13));
  ASSERT_EQ(r.copies.size(), 1u);
  EXPECT_EQ(handle_get_kind(r.copies[0], KOBJ_EVENT)->signalled, 0);
}

// The launch parameter can be popped once, so the storage from the first pop has to serve the rest
// of the test.
TEST(AppletService, LaunchParameterOnceAndItsStorage) {
  uint32_t af = ipc_path("appletOE", {0, AF});
  ipc_msg pop = ipc_cmd(1);
  pop.u32(2);
  ipc_reply r = ipc_send(af, pop);
  EXPECT_EQ(r.result, 0u);
  ASSERT_EQ(r.moves.size(), 1u);
  EXPECT_EQ(session_service_name(r.moves[0]), "IStorage");
  uint32_t storage = r.moves[0];
  // The same request again: kind 2 has been handed out, so the answer is now 0x480, which is also
  // what kind 1 gets below.
  EXPECT_EQ(ipc_send(af, pop).result, 0x480u);
  ipc_msg kind1 = ipc_cmd(1);
  kind1.u32(1);
  EXPECT_EQ(ipc_send(af, kind1).result, 0x480u);

  // Command 0 on the storage opens its accessor. On the accessor, command 0 gives the size, 10
  // writes from an "a" buffer and 11 reads into a "b" buffer, both starting at the u64 offset in
  // the message.
  uint32_t accessor = ipc_sub(storage, 0);
  EXPECT_EQ(session_service_name(accessor), "IStorageAccessor");
  EXPECT_EQ(ipc_send(accessor, ipc_cmd(0)).out64(0), 0x88u);
  ipc_msg read = ipc_cmd(11);
  read.u64(0);
  read.b = {scratch_buffer(0, 0x88)};
  ipc_send(accessor, read);
  const uint8_t *b = kmem((uint32_t)read.b[0].address);
  // The layout of the 0x88 bytes: two words at 0 and 4, the 16-byte user id from 8 to 0x17, then
  // zeros from 0x18 to the end.
  EXPECT_EQ(buf32(b, 0), 0xC79497CAu);
  EXPECT_EQ(buf32(b, 4), 1u);
  EXPECT_EQ(memcmp(b + 8, k_local_user_id, 16), 0);
  for (int i = 0x18; i < 0x88; i++) ASSERT_EQ(b[i], 0);
  // The buffer is exactly as long as the storage, so this is the first byte after it, and it must
  // still hold the filler.
  EXPECT_EQ(b[0x88], 0xCC);

  // Writes and reads are cut at the storage's end; offsets at or past it (or wrapping) copy nothing.
  // The first row leaves 8 bytes of 0x77 at 0x80; none of the others copies anything.
  struct row {
    // Row one asks for 0x80 to 0xA0 and is cut at 0x88, which leaves 8 bytes. In row three the sum
    // of offset and size wraps round to 5, so a bounds check on the sum alone would let it
    // through.
    uint64_t offset, size;
  } rows[] = {{0x80, 0x20}, {0x88, 4}, {UINT64_MAX - 2, 8}, {0x10, 0}};
  // The storage keeps its contents from row to row. Each pass reads all of it back, so the 8 bytes
  // from the first row must still be there, and be the only ones, after every later write.
  for (const row &rw : rows) {
    ipc_msg write = ipc_cmd(10);
    write.u64(rw.offset);
    write.a = {scratch_buffer(1, rw.size, 0x77)};
    ipc_send(accessor, write);
    ipc_msg back = ipc_cmd(11);
    back.u64(0);
    // This is a different scratch buffer from the one written from, and it is longer than the
    // storage, so bytes from 0x88 on show whether the read went too far.
    back.b = {scratch_buffer(2, 0x100)};
    ipc_send(accessor, back);
    const uint8_t *s = kmem((uint32_t)back.b[0].address);
    uint64_t sevens = 0;
    for (int i = 0; i < 0x88; i++) sevens += s[i] == 0x77;
    EXPECT_EQ(sevens, 8u) << rw.offset;
    // Taken with the count of 8, a zero here shows that the write did not start a byte too early.
    EXPECT_EQ(s[0x7F], 0) << rw.offset;
    EXPECT_EQ(s[0x88], 0xCC) << "the read stops at the end";
  }
  ipc_msg none = ipc_cmd(11);
  none.u64(0);
  EXPECT_EQ(ipc_send(accessor, none).result, 0u);  // no buffer: nothing
  // The capture starts here so that the log holds just these two commands, which are answered with
  // success and noted.
  stderr_capture cap;
  ipc_send(accessor, ipc_cmd(3));
  ipc_send(storage, ipc_cmd(9));
  std::string log = cap.finish();
  EXPECT_NE(log.find("[am] IStorageAccessor cmd 3 (ok)\n"), std::string::npos);
  EXPECT_NE(log.find("[am] IStorage cmd 9 (ok)\n"), std::string::npos);
}

TEST(AppletService, DesiredLanguageIsAtMostSevenCharacters) {
  // The name has ten characters, but the answer is an 8-byte field that keeps room for a
  // terminator, so "zh-Hans" is what is left of it.
  setenv("VORN_LANG", "zh-Hans-CN", 1);
  run_service_cases("appletOE", {{{0, AF}, 21, {}, 0, le().text("zh-Hans", 8), 8, 0, "", ""}});
  // The table in Interfaces expects "en-US" from this same command, so the variable must not
  // outlive the test.
  unsetenv("VORN_LANG");
}

TEST(AppletService, ExitRequestEndsTheProgramWithZero) {
  // The exit command ends the whole process, so it runs in a child and the parent checks the exit
  // code and the output.
  child_result r = run_child([] {
    uint32_t sc = ipc_path("appletOE", {0, SC});
    ipc_send(sc, ipc_cmd(0));
    // Reached only if the command returns. The child would then end with 5 instead of the 0
    // expected below.
    return 5;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[am] application requested exit\n")) << r.output;
  EXPECT_TRUE(r.has_line("[exit] code 0")) << r.output;
}

TEST(PowerService, Apm) {
  // The same command number has different meanings on the two levels: 0 on "apm" opens
  // apm:ISession, while 0 on that session returns nothing, and 1 returns a different word on each.
  run_service_cases("apm", {
      {{}, 0, {}, 0, {}, 0, 0, "apm:ISession", ""},
      {{}, 1, {}, 0, le().u32(1), 4, 0, "", ""},
      {{}, 2, {}, 0, {}, 0, 0, "", ""},
      {{0}, 1, {}, 0, le().u32(0x92220008), 4, 0, "", ""},
      {{0}, 0, {}, 0, {}, 0, 0, "", ""},
  });
}

// A log packet: the 24-byte header, then {type, length, data} fields.
std::vector<uint8_t> packet(const std::vector<std::pair<uint8_t, std::string>> &fields) {
  // The header stays all zero. Each field adds two bytes and its text, so {2, "hello"} makes a
  // packet of 24 + 2 + 5 = 31 bytes. The length is a single byte, so a text must not be longer
  // than 255 bytes.
  std::vector<uint8_t> p(24, 0);
  for (auto &[type, text] : fields) {
    p.push_back(type);
    p.push_back((uint8_t)text.size());
    p.insert(p.end(), text.begin(), text.end());
  }
  return p;
}

// Returns everything the printer put on stderr for one packet, so an empty string means that not
// even the "[lm] " prefix was written.
std::string printed(const std::vector<uint8_t> &p) {
  stderr_capture cap;
  lm_print_packet(p.data(), p.size());
  return cap.finish();
}

// Fields of type 2, 4, 5, 6 and 7 are printed in packet order with " | " between them; types 3 and
// 8 are left out together with their separator.
TEST(LogService, Packets) {
  EXPECT_EQ(printed(packet({{3, "skipped"}})), "");
  EXPECT_EQ(printed(packet({{2, "hello"}, {3, "x"}, {5, "world"}})), "[lm] hello | world\n");
  EXPECT_EQ(printed(packet({{4, "a"}, {6, "b"}, {7, "c"}, {8, "d"}})), "[lm] a | b | c\n");
  EXPECT_EQ(printed(std::vector<uint8_t>(25, 0)), "");  // shorter than 26 bytes
  // A field whose data passes the end ends the chain.
  std::vector<uint8_t> cut = packet({{2, "kept"}, {2, "lost"}});
  // The second field still claims 4 bytes but now has 3, so it is dropped whole instead of being
  // printed as "los".
  cut.pop_back();
  EXPECT_EQ(printed(cut), "[lm] kept\n");
  // Guest text cannot start a line of its own.
  EXPECT_EQ(printed(packet({{2, "x\nFATAL: forged"}})), "[lm] x\\nFATAL: forged\n");
  // Five fields of 250 bytes: printed once the line reaches 1,024 characters.
  std::vector<std::pair<uint8_t, std::string>> many(6, {2, std::string(250, 'q')});
  std::string line = printed(packet(many));
  // Four fields and their three separators make 4 * 250 + 3 * 3 = 1,009 characters, so the fifth
  // passes the limit. The 5 is the "[lm] " prefix and the 1 the newline; this is the size of the
  // whole output, so the sixth field adds no second line.
  EXPECT_EQ(line.size(), 5 + 1024 + 1u);
  EXPECT_EQ(line.find("[lm] qqq"), 0u);
}

TEST(LogService, ThroughTheLogger) {
  uint32_t logger = ipc_path("lm", {0});
  EXPECT_EQ(session_service_name(logger), "lm:ILogger");
  std::vector<uint8_t> p = packet({{2, "from the game"}});
  ipc_buffer x = scratch_buffer(0, p.size());
  // The message carries a guest address, so the packet has to be copied from the host vector into
  // guest memory before it is sent.
  memcpy(kmem((uint32_t)x.address), p.data(), p.size());
  ipc_msg m = ipc_cmd(0);
  m.x = {x};
  // Started after the session is open, so that the output compared below comes from the packet
  // alone.
  stderr_capture cap;
  ipc_send(logger, m);
  EXPECT_EQ(cap.finish(), "[lm] from the game\n");
}

}  // namespace
