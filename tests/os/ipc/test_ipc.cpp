// The message layer through ipc_handle_request on host-built messages: descriptors and handles as the
// handler sees them, replies in both forms, domains and sub-objects, control messages, the service
// manager and the logging stub, and hostile counts, sizes and offsets that must stay inside the buffer.
#include "ipc_fixture.h"

namespace {

// Every test here sends a message with ipc_send or ipc_handle_request and then looks at two
// things: what test_handler stored in g_seen, and the reply parsed back from the same buffer. The
// handler runs before the call returns, so g_seen can be read right after it. A request that is
// refused before reaching the handler leaves the previous test's values here.
ipc_request g_seen;  // the last request the test service saw
int g_closed;        // closes of command 9's objects
// The input bytes are kept apart from g_seen because the reply is written over the message buffer
// the request came in. 512 bytes is the size of a whole message.
uint8_t g_seen_input[512];

// The test picks a behaviour through the command number. A command without a case, such as 0, is
// only recorded and adds nothing to the response.
void test_handler(service *, const ipc_request *rq, ipc_response *rs) {
  g_seen = *rq;
  memcpy(g_seen_input, rq->input, rq->input_size);
  switch (rq->command) {
    case 1:  // echo
      ipc_out(rs, 0, rq->input, rq->input_size);
      break;
    case 2:  // n sub-objects
      // Sub-objects get this same handler, so a request sent to one of them is echoed and recorded
      // in g_seen like any other.
      for (uint32_t i = 0, n = ipc_in_u32(rq, 0); i < n; i++) ipc_return_new(rs, "test:sub", test_handler, nullptr);
      break;
    case 3:  // n output bytes of 0xAB
      memset(rs->output, 0xAB, sizeof rs->output);
      // The size comes straight from the request and may exceed the array filled above;
      // IpcHostile.OversizedOutputStaysInsideTheBuffer uses this to make the message layer cut it.
      rs->output_size = ipc_in_u32(rq, 0);
      break;
    case 5:  // one move handle and 8 bytes
      rs->move_handles[rs->move_count++] = 0x1234;
      ipc_out_u64(rs, 0x1122334455667788ull);
      break;
    case 6:  // a result code
      rs->result = 0x680;
      break;
    case 8:  // one copy handle
      ipc_copy_handle(rs, 0x4321);
      break;
    case 9:  // n sub-objects that count their closes
      for (uint32_t i = 0, n = ipc_in_u32(rq, 0); i < n; i++) {
        service *sub = service_new("test:closing", test_handler, nullptr);
        // The lambda captures nothing, so the count has to live in a global; tests set g_closed to
        // 0 before they rely on it.
        sub->close = [](service *) { g_closed++; };
        ipc_return_object(rs, sub);
      }
      break;
    case 7:  // hostile counts in the response record
      // Only the counts are set, far above the eight handles a reply carries, and the handle
      // entries stay as they were.
      rs->copy_count = 200;
      rs->move_count = 200;
      ipc_out_zeros(rs, 4);
      break;
  }
}
// The name fills all eight bytes of the GetService name field, so no zero byte ends it there.
// IpcTable.EveryNameOnce has to filter this entry out of the runtime's list.
SERVICE_DEF("testsvc8", test_handler);

// Each call connects to sm: again and asks for the service by name, so every test works on a
// session of its own.
uint32_t test_session() { return ipc_service("testsvc8"); }

TEST(IpcMessage, CopyHandlesAndPidComeBeforeTheRawData) {
  uint32_t h = test_session();
  ipc_msg m = ipc_cmd(1);
  m.send_pid = true;
  m.pid = 0x0102030405060708ull;
  m.copies = {0x111, 0x222, 0x333};
  m.u32(0xCAFE0001).u32(0xCAFE0002);
  ipc_reply r = ipc_send(h, m);
  EXPECT_EQ(r.r0, 0u);
  EXPECT_EQ(g_seen.pid, 0x0102030405060708ull);
  ASSERT_EQ(g_seen.copy_count, 3u);
  EXPECT_EQ(g_seen.copy_handles[0], 0x111u);
  EXPECT_EQ(g_seen.copy_handles[2], 0x333u);
  EXPECT_EQ(g_seen.input_size, 8u);
  EXPECT_EQ(buf32(g_seen_input, 0), 0xCAFE0001u);
  EXPECT_EQ(r.magic, (uint32_t)IPC_SFCO);
  // Offset 4 is the second echoed word; the first is at offset 0.
  EXPECT_EQ(r.out32(4), 0xCAFE0002u);
}

TEST(IpcMessage, RawSizeOfEightWordsOrLessGivesNoInput) {
  uint32_t h = test_session();
  // The raw size counts 4 words of alignment padding and 4 of header before any input. This
  // message would normally say 9 (4 + 4 + 1); at 8 the word 7 is still in the buffer but is not
  // counted as input.
  for (int raw : {0, 4, 8}) {
    ipc_msg m = ipc_cmd(1);
    m.u32(7);
    m.raw_words = raw;
    ipc_send(h, m);
    EXPECT_EQ(g_seen.input_size, 0u) << raw;
  }
}

TEST(IpcMessage, DescriptorsAsTheHandlerSeesThem) {
  uint32_t h = test_session();
  ipc_msg m = ipc_cmd(0);
  // The first address needs both high fields of an X descriptor: 0x51 above bit 32 splits into 1
  // for bits 32-35 and 5 for bits 36-38. The entry still counts, so the second descriptor keeps
  // index 1.
  m.x = {{0x5123456789ull, 0x40}, {0x1000, 0}};
  m.a = {{0x7C00000, 0x123}};
  m.b = {{0x7C02000, 0x200}, {0x7C04000, 0x10}};
  m.c = {{0x7C06000, 0x80}};
  ipc_send(h, m);
  EXPECT_EQ(g_seen.x_count, 2u);
  EXPECT_EQ(g_seen.x[0].size, 0u);  // outside the 4 GiB window: recorded as empty
  EXPECT_EQ(g_seen.x[1].address, 0x1000u);
  EXPECT_EQ(g_seen.a[0].address, 0x7C00000u);
  EXPECT_EQ(g_seen.a[0].size, 0x123u);
  EXPECT_EQ(g_seen.b_count, 2u);
  EXPECT_EQ(g_seen.b[1].address, 0x7C04000u);
  EXPECT_EQ(g_seen.c_count, 1u);
  EXPECT_EQ(g_seen.c[0].address, 0x7C06000u);
  EXPECT_EQ(g_seen.c[0].size, 0x80u);
  EXPECT_EQ(ipc_output_buffer(&g_seen).address, 0x7C02000u);
  EXPECT_EQ(ipc_input_buffer(&g_seen).address, 0x7C00000u);
}

// A goes before X and B before C, unless the preferred one has size 0 and the other does not. In
// the second row A is {0x300, 0} and X is {0x100, 4}, so X wins; in the third both are empty and
// the choice falls back to A's 0x300. With no descriptors at all the address is 0.
TEST(IpcMessage, BufferChoiceRules) {
  struct row {
    std::vector<ipc_buffer> a, x, b, c;
    uint64_t in, out;
  } rows[] = {
      {{}, {{0x100, 4}}, {}, {{0x200, 4}}, 0x100, 0x200},
      {{{0x300, 0}}, {{0x100, 4}}, {{0x400, 0}}, {{0x200, 4}}, 0x100, 0x200},
      {{{0x300, 0}}, {{0x100, 0}}, {{0x400, 0}}, {{0x200, 0}}, 0x300, 0x400},
      {{{0x300, 8}}, {{0x100, 4}}, {{0x400, 8}}, {{0x200, 4}}, 0x300, 0x400},
      {{}, {}, {}, {}, 0, 0},
  };
  for (const row &r : rows) {
    // Value initialisation zeroes the counts, which the loops below use as insertion indexes.
    ipc_request rq{};
    for (auto &d : r.a) rq.a[rq.a_count++] = d;
    for (auto &d : r.x) rq.x[rq.x_count++] = d;
    for (auto &d : r.b) rq.b[rq.b_count++] = d;
    for (auto &d : r.c) rq.c[rq.c_count++] = d;
    EXPECT_EQ(ipc_input_buffer(&rq).address, r.in);
    EXPECT_EQ(ipc_output_buffer(&rq).address, r.out);
  }
}

TEST(IpcMessage, ReplyWithMoveHandleAndEightBytes) {
  ipc_reply r = ipc_send(test_session(), ipc_cmd(5));
  // 8 words of padding and header plus 2 for the 8 output bytes; the move handle lies before the
  // raw data and is not counted.
  EXPECT_EQ(r.raw_words, 10u);
  EXPECT_TRUE(r.has_handles);
  ASSERT_EQ(r.moves.size(), 1u);
  EXPECT_EQ(r.moves[0], 0x1234u);
  EXPECT_EQ(r.out64(0), 0x1122334455667788ull);
  EXPECT_EQ(buf32(r.buffer, 0), 0u);
}

TEST(IpcMessage, ResultTravelsInTheReply) {
  ipc_reply r = ipc_send(test_session(), ipc_cmd(6));
  // r0 tells whether the call itself went through, so a service's own error leaves it 0 and shows
  // up only in the reply's result field.
  EXPECT_EQ(r.r0, 0u);
  EXPECT_EQ(r.result, 0x680u);
}

TEST(IpcServiceManager, EightCharacterNameAndUnknownName) {
  uint32_t h = test_session();
  EXPECT_EQ(session_service_name(h), "testsvc8");
  // The capture starts before ipc_service, because the GetService and stub lines are logged during
  // that call and not by the later request.
  stderr_capture cap;
  uint32_t stub = ipc_service("nosuch");
  ipc_msg m = ipc_cmd(42);
  m.u32(1).u32(2).u32(3);
  m.b = {scratch_buffer(0, 16)};
  ipc_reply r = ipc_send(stub, m);
  std::string log = cap.finish();
  EXPECT_EQ(r.result, 0u);
  // The stub answers success with 64 zero bytes whatever the command, so a caller reading a small
  // result finds zeros.
  ASSERT_EQ(r.output.size(), 64u);
  for (uint8_t byte : r.output) EXPECT_EQ(byte, 0);
  EXPECT_NE(log.find("[sm] GetService nosuch\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ipc] no HLE implementation for service 'nosuch', using logging stub\n"), std::string::npos);
  EXPECT_NE(log.find("[ipc] STUB nosuch cmd 42 (in 12 bytes, x0 a0 b1 c0) -> ok\n"), std::string::npos) << log;
}

TEST(IpcServiceManager, RegisterClientAndUnknownCommand) {
  uint32_t sm = ipc_sm();
  EXPECT_EQ(ipc_send(sm, ipc_cmd(0)).result, 0u);
  stderr_capture cap;
  // An unknown command also succeeds; the log line is the only sign of it.
  EXPECT_EQ(ipc_send(sm, ipc_cmd(9)).result, 0u);
  EXPECT_NE(cap.finish().find("[sm] unknown cmd 9\n"), std::string::npos);
}

TEST(IpcServiceManager, GuestNamesAreEscapedInTheLog) {
  uint32_t sm = ipc_sm();
  stderr_capture cap;
  ipc_msg m = ipc_cmd(1);
  // Exactly eight bytes, the full name field. Printed raw, the newline would start a second log
  // line reading FATAL: as if the program had written it.
  m.bytes("a\nFATAL:", 8);
  ipc_send(sm, m);
  std::string log = cap.finish();
  EXPECT_EQ(log.find("\nFATAL:"), std::string::npos) << log;
  EXPECT_NE(log.find("[sm] GetService a\\nFATAL:\n"), std::string::npos) << log;
}

TEST(IpcPort, OnlySmIsAccepted) {
  // The port is opened directly here, without ipc_sm, so the kernel has to be started by hand.
  kernel_boot();
  stderr_capture cap;
  EXPECT_EQ(ipc_connect_named_port("fsp:x"), 0u);
  EXPECT_NE(cap.finish().find("[ipc] ConnectToNamedPort('fsp:x') unsupported\n"), std::string::npos);
  uint32_t h = ipc_connect_named_port("sm:");
  EXPECT_EQ(session_service_name(h), "sm:");
  kernel_session *s = (kernel_session *)handle_get_kind(h, KOBJ_SESSION);
  // The session is the only holder, even if earlier tests in this process left their own sm:
  // sessions open.
  EXPECT_EQ(s->svc->refs, 1u);
}

// ---- Domains ----

ipc_msg control(uint32_t command) {
  ipc_msg m = ipc_cmd(command);
  // Type 5 messages are answered by the message layer and not by the service's handler. The tests
  // use command 0 to turn the session into a domain, 2 to clone it and 3 to ask for the pointer
  // buffer size.
  m.type = 5;
  return m;
}

// A request to one object of a domain. Its reply carries a 16-byte domain header, so ipc_send
// needs domain_reply set to true, or the magic and result are read from the wrong place. Control
// replies keep the plain form even on a domain session.
ipc_msg dmsg(uint32_t object, uint32_t command) {
  ipc_msg m = ipc_cmd(command);
  m.domain = true;
  m.object = object;
  return m;
}

uint32_t domain_session() {
  uint32_t h = test_session();
  ipc_reply r = ipc_send(h, control(0));
  // The session's own service becomes object 1, so sub-objects start at id 2.
  EXPECT_EQ(r.out32(0), 1u);
  return h;
}

TEST(IpcDomain, SubObjectsTakeTheLowestFreeSlots) {
  uint32_t h = domain_session();
  ipc_reply r = ipc_send(h, dmsg(1, 2).u32(2), true);
  ASSERT_EQ(r.ids.size(), 2u);
  EXPECT_EQ(r.ids[0], 2u);
  EXPECT_EQ(r.ids[1], 3u);
  // 8 words as in a plain reply, 4 of domain header and one for each of the 2 ids.
  EXPECT_EQ(r.raw_words, 8u + 4 + 2);
  ipc_msg close = dmsg(2, 0);
  // Domain command 2 closes the object instead of sending it a request. That frees id 2 while 3
  // stays in use, so the next object must get 2 and not 4.
  close.domain_command = 2;
  EXPECT_EQ(ipc_send(h, close, true).result, 0u);
  r = ipc_send(h, dmsg(1, 2).u32(1), true);
  ASSERT_EQ(r.ids.size(), 1u);
  EXPECT_EQ(r.ids[0], 2u);
  // A request to a sub-object reaches its handler with the domain's input ids.
  ipc_msg m = dmsg(3, 1).u32(0x5A5A);
  m.in_ids = {7, 8};
  r = ipc_send(h, m, true);
  EXPECT_EQ(g_seen.domain_object, 3u);
  EXPECT_EQ(g_seen.domain_id_count, 2u);
  EXPECT_EQ(g_seen.domain_ids[1], 8u);
  EXPECT_EQ(r.out32(0), 0x5A5Au);
}

TEST(IpcDomain, ConvertingAgainKeepsTheTableAndItsObjects) {
  uint32_t h = domain_session();
  ipc_reply r = ipc_send(h, dmsg(1, 2).u32(1), true);
  ASSERT_EQ(r.ids.size(), 1u);
  EXPECT_EQ(ipc_send(h, control(0)).out32(0), 1u);
  ipc_reply again = ipc_send(h, dmsg(r.ids[0], 1).u32(77), true);
  EXPECT_EQ(again.r0, 0u);
  EXPECT_EQ(again.out32(0), 77u);
  kernel_session *s = (kernel_session *)handle_get_kind(h, KOBJ_SESSION);
  EXPECT_EQ(s->svc->refs, 2u);  // the session and slot 1, not one more per conversion
}

// An object that neither a reply's handles nor a domain slot can take is closed at once, so what it
// holds (an open file, say) is let go.
TEST(IpcDomain, ObjectsNothingTakesAreClosed) {
  uint32_t plain = test_session();
  g_closed = 0;
  ipc_reply r = ipc_send(plain, ipc_cmd(9).u32(10));
  // Ten objects are asked for and a response has room for eight.
  EXPECT_EQ(r.moves.size(), 8u);
  EXPECT_EQ(g_closed, 2);  // the ninth and tenth: no room in the response
  uint32_t h = domain_session();
  // Ids run to 255 and 1 is taken, which leaves 254 slots. 254 / 8 is 31 rounds of 8, so 248
  // objects fill ids 2 to 249 and 250 to 255 stay free. Command 2 is used because its objects do
  // not touch g_closed.
  for (int i = 0; i < 254 / 8; i++) ipc_send(h, dmsg(1, 2).u32(8), true);  // 6 slots left
  g_closed = 0;
  r = ipc_send(h, dmsg(1, 9).u32(8), true);
  EXPECT_EQ(r.ids[5], 255u);
  // The response holds all eight objects this time, but only six find a slot, so the last two are
  // closed while the reply is built.
  EXPECT_EQ(g_closed, 2);
}

TEST(IpcDomain, MissingObjectLeavesTheBufferAlone) {
  uint32_t h = domain_session();
  // 300 lies past the last slot, 77 is in range but empty, and 0 is what a full domain answers for
  // an object it could not place.
  for (uint32_t id : {300u, 77u, 0u}) {
    stderr_capture cap;
    std::vector<uint32_t> w = dmsg(id, 1).words();
    ipc_reply r = ipc_send(h, dmsg(id, 1), true);
    EXPECT_EQ(r.r0, (uint32_t)KRESULT_BAD_HANDLE) << id;
    // No reply is written on this error, so the buffer must still hold the request word for word.
    // The parsed fields of r mean nothing here, only r0 and the raw bytes.
    EXPECT_EQ(memcmp(r.buffer, w.data(), 4 * w.size()), 0) << id;
    EXPECT_NE(cap.finish().find("[ipc] domain object " + std::to_string(id) + " missing\n"), std::string::npos);
  }
}

TEST(IpcDomain, CloneSharesTheObjects) {
  uint32_t h = domain_session();
  ipc_reply r = ipc_send(h, control(2));
  ASSERT_EQ(r.moves.size(), 1u);
  uint32_t clone = r.moves[0];
  // The object is created after the clone was made, so reaching it through the clone shows that
  // both sessions use one table and not a copy.
  r = ipc_send(h, dmsg(1, 2).u32(1), true);
  ASSERT_EQ(r.ids.size(), 1u);
  ipc_reply through_clone = ipc_send(clone, dmsg(r.ids[0], 1).u32(99), true);
  EXPECT_EQ(through_clone.r0, 0u);
  EXPECT_EQ(through_clone.out32(0), 99u);
}

TEST(IpcDomain, FullDomainNeverOverrunsItsSlots) {
  uint32_t h = domain_session();
  for (int i = 0; i < 254 / 8; i++) ipc_send(h, dmsg(1, 2).u32(8), true);
  ipc_reply r = ipc_send(h, dmsg(1, 2).u32(8), true);  // 6 slots left
  // The reply still lists eight ids; the two objects without a slot appear as 0 instead of being
  // left out.
  ASSERT_EQ(r.ids.size(), 8u);
  EXPECT_EQ(r.ids[5], 255u);
  EXPECT_EQ(r.ids[6], 0u);
  EXPECT_EQ(r.ids[7], 0u);
  // The last slot must be usable as well as assigned.
  EXPECT_EQ(ipc_send(h, dmsg(255, 1).u32(5), true).out32(0), 5u);
}

// ---- Control and other message types ----

TEST(IpcControl, PointerBufferSizeAndUnknownCommands) {
  uint32_t h = test_session();
  EXPECT_EQ(ipc_send(h, control(3)).out32(0), 0x8000u);
  stderr_capture cap;
  ipc_reply r = ipc_send(h, control(9));
  // A bare header without output: the unknown command is logged and still gets a well-formed
  // reply.
  EXPECT_EQ(r.raw_words, 8u);
  EXPECT_NE(cap.finish().find("[ipc] control cmd 9\n"), std::string::npos);
  ipc_msg other = ipc_cmd(0);
  other.type = 11;
  stderr_capture cap2;
  r = ipc_send(h, other);
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.magic, (uint32_t)IPC_SFCO);
  EXPECT_NE(cap2.finish().find("[ipc] message type 11\n"), std::string::npos);
}

TEST(IpcControl, CloseEndsTheSession) {
  uint32_t h = test_session();
  kernel_session *s = (kernel_session *)handle_get_kind(h, KOBJ_SESSION);
  // Taken before the close, since afterwards the handle no longer leads to the session.
  service *svc = s->svc;
  ipc_msg close = ipc_cmd(0);
  close.type = 2;
  stderr_capture cap;
  EXPECT_EQ(ipc_send(h, close).r0, 0u);
  EXPECT_EQ(svc->refs, 0u);
  // Requests after the close, and a second close, find no session: the count never wraps.
  EXPECT_EQ(ipc_send(h, ipc_cmd(1)).r0, (uint32_t)KRESULT_BAD_HANDLE);
  EXPECT_EQ(ipc_send(h, close).r0, (uint32_t)KRESULT_BAD_HANDLE);
  EXPECT_EQ(svc->refs, 0u);
  // The log prints the handle in hex, which std::to_string cannot produce, so the expected text is
  // formatted in place.
  EXPECT_NE(cap.finish().find("[ipc] close session testsvc8 (handle " + [&] {
    char b[16];
    snprintf(b, sizeof b, "%x", h);
    return std::string(b);
  }() + ")\n"), std::string::npos);
}

TEST(IpcControl, BadMagicIsLoggedAndServed) {
  uint32_t h = test_session();
  ipc_msg m = ipc_cmd(1).u32(3);
  m.magic = 0x12345678;
  stderr_capture cap;
  ipc_reply r = ipc_send(h, m);
  std::string log = cap.finish();
  EXPECT_EQ(r.out32(0), 3u);
  // The two dumped values are the message's first words: type 4 without descriptors, and raw size
  // 9, made of 4 padding, 4 header and 1 input word.
  EXPECT_NE(log.find("[ipc] bad SFCI magic on testsvc8 (domain=0): 00000004 00000009"), std::string::npos) << log;
}

TEST(IpcMessage, BadHandle) {
  kernel_boot();
  stderr_capture cap;
  ipc_reply r = ipc_send(0x9999, ipc_cmd(1));
  EXPECT_EQ(r.r0, (uint32_t)KRESULT_BAD_HANDLE);
  EXPECT_EQ(buf32(r.buffer, 0), 4u);  // untouched
  EXPECT_NE(cap.finish().find("[ipc] SendSyncRequest on bad handle 9999\n"), std::string::npos);
}

// ---- Hostile messages ----

TEST(IpcHostile, OversizedOutputStaysInsideTheBuffer) {
  uint32_t h = test_session();
  // In a plain reply the output starts at byte 32, so 480 bytes just fit and the three larger
  // sizes have to be cut.
  for (uint32_t size : {480u, 496u, 512u, 100000u}) {
    // A guard area right behind the message buffer; 0x5C differs from the 0xAB the handler writes,
    // so a single byte too many shows.
    memset(kmem(k_msgbuf + 512), 0x5C, 512);
    ipc_reply r = ipc_send(h, ipc_cmd(3).u32(size));
    for (int i = 0; i < 512; i++) ASSERT_EQ(kmem(k_msgbuf + 512)[i], 0x5C) << size;
    // The end of the output in bytes: 16 up to the reply header, 16 for that header, and the words
    // the raw size claims beyond its fixed 8.
    EXPECT_LE(16 + 4 * (r.raw_words - 8) + 16, 512u);
    EXPECT_LE(r.output.size(), 512u - 32);
  }
  // With a domain header and ids too.
  uint32_t d = domain_session();
  memset(kmem(k_msgbuf + 512), 0x5C, 512);
  // The domain header moves the output to byte 48, so at most 464 bytes fit and a limit worked out
  // for the plain form would overrun.
  ipc_send(d, dmsg(1, 3).u32(512), true);
  for (int i = 0; i < 512; i++) ASSERT_EQ(kmem(k_msgbuf + 512)[i], 0x5C);
}

TEST(IpcHostile, CountsAboveEightAreNotStored) {
  uint32_t h = test_session();
  ipc_msg m = ipc_cmd(1);
  // 15 is the most the 4-bit count fields can express. The whole message is 116 words, or 464
  // bytes, so it fits the buffer and only the counts are too large.
  for (uint32_t i = 0; i < 15; i++) m.copies.push_back(0x100 + i), m.x.push_back({0x1000, 4});
  for (uint32_t i = 0; i < 12; i++) m.b.push_back({0x7C00000, 4}), m.c.push_back({0x7C00000, 4});
  ipc_send(h, m);
  EXPECT_EQ(g_seen.copy_count, 8u);
  // The first eight handles are kept in order and the rest dropped.
  EXPECT_EQ(g_seen.copy_handles[7], 0x107u);
  EXPECT_EQ(g_seen.x_count, 8u);
  EXPECT_EQ(g_seen.b_count, 8u);
  EXPECT_LE(g_seen.c_count, 8u);
  // Every count field at its maximum, past the end of the buffer.
  ipc_msg worst = ipc_cmd(1);
  worst.counts_override = 0xFFFF;
  worst.raw_words = 0x3FF;
  std::vector<uint32_t> w = worst.words();
  // words() returns 1025 words here, 2 of header and 1023 of raw data, and the buffer takes 128.
  w.resize(128, 0xFFFFFFFF);
  // Type 4 with all four descriptor counts at 15; the next word sets the raw size, the C flags and
  // the handle bit to their maximum too. The message is placed by hand because ipc_send would
  // write the header words that words() builds.
  w[0] = 0xFFFF0004;
  w[1] = 0xFFFFFFFF;
  memcpy(kmem(k_msgbuf), w.data(), 512);
  guest_cpu c{};
  c.tpidruro = k_msgbuf;
  memset(kmem(k_msgbuf + 512), 0x5C, 64);
  EXPECT_EQ(ipc_handle_request(&c, h), 0u);
  EXPECT_LE(g_seen.input_size, 512u);
  EXPECT_LE(g_seen.copy_count, 8u);
  EXPECT_LE(g_seen.move_count, 8u);
  EXPECT_LE(g_seen.c_count, 8u);
  for (int i = 0; i < 64; i++) ASSERT_EQ(kmem(k_msgbuf + 512)[i], 0x5C);
}

TEST(IpcHostile, RawSizeAndDomainIdsCutAtTheBuffer) {
  uint32_t h = test_session();
  ipc_msg m = ipc_cmd(1).u32(1);
  m.raw_words = 0x3FF;
  ipc_send(h, m);
  EXPECT_EQ(g_seen.input_size, 512u - 32);  // after the two 16-byte headers at offset 16
  uint32_t d = domain_session();
  ipc_msg dm = dmsg(1, 1);
  // The id count is one byte, so 255 is its maximum. That many ids do not even fit in the 128-word
  // buffer, and the handler must see no more than eight.
  for (int i = 0; i < 255; i++) dm.in_ids.push_back(i);
  ipc_send(d, dm, true);
  EXPECT_EQ(g_seen.domain_id_count, 8u);
}

TEST(IpcHostile, HandlerCountsAboveEight) {
  ipc_reply r = ipc_send(test_session(), ipc_cmd(7));
  EXPECT_EQ(r.r0, 0u);
  EXPECT_EQ(r.copies.size(), 8u);
  EXPECT_EQ(r.moves.size(), 8u);
}

TEST(IpcHostile, BuffersPastTheWindowAreEmpty) {
  uint32_t h = test_session();
  ipc_msg m = ipc_cmd(1);
  // 0xFFFFF000 + 0x2000 ends 0x1000 bytes past 4 GiB. The A buffer below starts low, but its size
  // alone is the full 4 GiB, so it runs 0x10 bytes over.
  m.b = {{0xFFFFF000, 0x2000}};
  m.a = {{0x10, 0xFFFFFFFFull + 1}};
  m.c = {{0xFFFF0000ull, 0xFFFF}};
  ipc_send(h, m);
  EXPECT_EQ(g_seen.b[0].size, 0u);
  EXPECT_EQ(g_seen.a[0].size, 0u);
  EXPECT_EQ(g_seen.c[0].size, 0xFFFFu);  // ends exactly inside the window: kept
  ipc_buffer b = {0x7C00000, 16};
  uint8_t data[32] = {};
  EXPECT_TRUE(ipc_buffer_write(b, 0, data, 16));
  EXPECT_FALSE(ipc_buffer_write(b, 1, data, 16));
  // The offset plus 2 wraps round to 1, which a plain check of the sum against 16 would accept.
  // The read below is the same trap through the size: 8 + (2^64 - 5) wraps to 3.
  EXPECT_FALSE(ipc_buffer_write(b, UINT64_MAX, data, 2));
  EXPECT_FALSE(ipc_buffer_read(b, 8, data, UINT64_MAX - 4));
}

TEST(IpcHostile, MessageBufferAtTheTopOfMemory) {
  uint32_t h = test_session();
  guest_cpu c{};
  // 512 bytes from here would end 256 bytes past 4 GiB, so the call is refused before anything is
  // read as a message.
  c.tpidruro = 0xFFFFFF00u;
  EXPECT_EQ(ipc_handle_request(&c, h), (uint32_t)KRESULT_BAD_RANGE);
}

TEST(IpcHostile, UserBufferSmallerThanAMessage) {
  uint32_t h = test_session();
  std::vector<uint32_t> w = ipc_cmd(1).u32(5).words();
  memcpy(kmem(k_msgbuf), w.data(), 4 * w.size());
  memset(kmem(k_msgbuf + 256), 0x5C, 256);
  // The message takes only 44 bytes, yet 256 is refused: the given size must cover a full 512-byte
  // message whatever the content. A larger buffer, as in the second call, is accepted.
  EXPECT_EQ(ipc_handle_request_in(h, k_msgbuf, 256), (uint32_t)KRESULT_BAD_RANGE);
  EXPECT_EQ(buf32(kmem(k_msgbuf), 0), 4u);  // untouched
  EXPECT_EQ(ipc_handle_request_in(h, k_msgbuf, 0x1000), 0u);
  EXPECT_EQ(buf32(kmem(k_msgbuf), 0), 0u);  // the reply
}

// Runs only as the child of IpcTrace.RequestsAndCopyHandlesWhenAsked: the switch is read once per process,
// so the trace is on only in a process whose environment has it from the start.
TEST(IpcTrace, Child) {
  // In a normal run the variable is not set and the test skips itself.
  if (!getenv("VORN_TEST_TRACE_CHILD")) GTEST_SKIP();
  ipc_send(test_session(), ipc_cmd(8));
}

TEST(IpcTrace, RequestsAndCopyHandlesWhenAsked) {
  // /proc/self/exe starts this same test program again, limited to the child test and with the
  // trace switch in its environment.
  child_result r = run_program({"/proc/self/exe", "--gtest_filter=IpcTrace.Child"},
                               {"VORN_TRACE_IPC=1", "VORN_TEST_TRACE_CHILD=1"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // This request is the GetService call that test_session makes before the child sends command 8.
  EXPECT_TRUE(r.has_line("[ipc] sm: cmd 1\n")) << r.output;
  EXPECT_TRUE(r.has_line("[ipc] testsvc8 cmd 8\n")) << r.output;
  EXPECT_TRUE(r.has_line("[ipc]   testsvc8 cmd 8 -> copy handle 4321\n")) << r.output;
}

TEST(IpcTable, EveryNameOnce) {
  std::vector<std::string> names;
  for (const service_def *d = services_begin(); d < services_end(); d++) names.push_back(d->name);
  std::sort(names.begin(), names.end());
  // Sorting puts equal names next to each other, so adjacent_find reports any duplicate.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  EXPECT_NE(service_def_find("sm:"), nullptr);
  EXPECT_EQ(service_def_find("SM:"), nullptr);
  // The 20 services of the runtime (this program adds its own test service).
  std::vector<std::string> want = {"acc:u0", "aoc:u",  "apm",    "appletOE", "audout:u", "audren:u", "fsp-srv", "hid",    "hid:sys",
                                   "lm",     "pctl",   "pctl:a", "pctl:r",   "pctl:s", "set",
                                   "set:sys", "sm:",   "time:a", "time:s",   "time:u"};
  std::vector<std::string> runtime;
  for (const std::string &n : names)
    if (n != "testsvc8") runtime.push_back(n);
  // Both lists are compared in order, so the expected names above must stay in std::sort's byte
  // order, and a service added to or removed from the runtime needs the same change there.
  EXPECT_EQ(runtime, want);
}

}  // namespace
