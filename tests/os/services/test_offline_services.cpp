// The offline replacements on host-built contexts: each symbol with its registers and memory in and out,
// the friends lists from the multiplayer stand-in, and the graphics API's bootstrap lookup with its cap on
// unknown names.
#include "core/hle.h"
#include "os/ipc/ipc_fixture.h"
#include "net/friends_internal.h"
#include "net/ldn.h"
#include "support/child.h"
#include "os/services/nvn_bootstrap.h"
#include "os/services/services.h"

namespace {

// The first two addresses lie inside the 0x2000 bytes that run_calls refills before each case, and
// the stack lies outside them. Writes through either pointer therefore show up against the filler.
const uint32_t k_this = 0x7A00000, k_out = 0x7A01000, k_sp = 0x7A0F000;

// One call through a guest symbol. Registers that regs does not name are zero, so a short list
// also passes null for the later pointer arguments.
struct call_case {
  const char *symbol;
  std::vector<uint32_t> regs;  // r0, r1, ...
  // The word at the stack pointer, which is where the 32-bit ARM convention passes the fifth
  // argument.
  uint32_t stack0;
  uint32_t r0;                 // expected r0 after the call
  // One byte more than this must lie in the refilled area, since the byte after the zeroed range
  // is checked as well.
  uint32_t zeroed_at, zeroed;  // bytes that must be zero afterwards (0: none)
  const char *log;             // a line the call logs, or null
};

void run_calls(const std::vector<call_case> &cases) {
  kernel_boot();
  for (const call_case &c : cases) {
    host_fn fn = hle_lookup_impl(c.symbol);
    ASSERT_NE(fn, nullptr) << c.symbol;
    // Refilled for each case, so zeros left by an earlier call cannot satisfy a later one. The
    // results of the last case stay in memory for the test that called this.
    memset(kmem(k_this), 0xCC, 0x2000);
    guest_cpu ctx{};
    for (size_t i = 0; i < c.regs.size(); i++) ctx.r[i] = c.regs[i];
    ctx.r[13] = k_sp;
    kmem_write32(k_sp, c.stack0);
    stderr_capture cap;
    fn(&ctx);
    std::string log = cap.finish();
    // A function that returns nothing leaves r0 as it was, so its row expects its own first
    // argument back, as SetMaskMode does with k_this.
    EXPECT_EQ(ctx.r[0], c.r0) << c.symbol;
    for (uint32_t i = 0; i < c.zeroed; i++) ASSERT_EQ(kmem(c.zeroed_at)[i], 0) << c.symbol << " byte " << i;
    if (c.zeroed) {
      // Catches a call that clears too much, such as a 32-byte constructor that zeroes a larger
      // object.
      EXPECT_EQ(kmem(c.zeroed_at)[c.zeroed], 0xCC) << c.symbol << ": no more than that";
    }
    if (c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << c.symbol << "\n" << log;
    }
  }
}

TEST(OfflineServices, ProfanityFilter) {
  // CheckProfanityWords takes its word count from the stack: 5 words clear 5 * 4 = 20 bytes of
  // results at k_out. The next row passes a null result pointer, which must be skipped.
  // MaskProfanityWordsInText clears just the 4-byte count.
  run_calls({
      {"_ZN2nn3ngc15ProfanityFilterC1Ev", {k_this}, 0, k_this, 0, 0, nullptr},
      {"_ZN2nn3ngc15ProfanityFilterD1Ev", {k_this}, 0, k_this, 0, 0, nullptr},
      {"_ZN2nn3ngc15ProfanityFilter10InitializeEPvj", {k_this, 0, 0}, 0, 0, 0, 0, nullptr},
      {"_ZN2nn3ngc15ProfanityFilter11SetMaskModeENS1_8MaskModeE", {k_this, 1}, 0, k_this, 0, 0, nullptr},
      {"_ZN2nn3ngc15ProfanityFilter17GetContentVersionEv", {k_this}, 0, 1, 0, 0, nullptr},
      {"_ZN2nn3ngc15ProfanityFilter19CheckProfanityWordsEPjjPPKcj", {k_this, k_out, 0, 0x1234}, 5, 0, k_out, 20, nullptr},
      {"_ZN2nn3ngc15ProfanityFilter19CheckProfanityWordsEPjjPPKcj", {k_this, 0, 0, 0x1234}, 5, 0, 0, 0, nullptr},
      {"_ZN2nn3ngc15ProfanityFilter24MaskProfanityWordsInTextEPiPcj", {k_this, k_out, k_this + 64, 8}, 0, 0, k_out, 4, nullptr},
  });
}

TEST(OfflineServices, DeliveryCache) {
  // The constructors clear their objects and return them, while mounting, requesting a sync,
  // opening and reading answer 0x27A. A failed read still sets its byte count to 0, so a caller
  // that looks at the count alone sees no data.
  run_calls({
      {"_ZN2nn4bcat10InitializeEv", {7}, 0, 7, 0, 0, "[offline] bcat: no delivery cache\n"},
      {"_ZN2nn4bcat25MountDeliveryCacheStorageEv", {}, 0, 0x27A, 0, 0, nullptr},
      {"_ZN2nn4bcat21DeliveryCacheProgressC1Ev", {k_this}, 0, k_this, k_this, 32, nullptr},
      {"_ZNK2nn4bcat21DeliveryCacheProgress9GetStatusEv", {k_this}, 0, 9, 0, 0, nullptr},
      {"_ZNK2nn4bcat21DeliveryCacheProgress9GetResultEv", {k_this}, 0, 0x27A, 0, 0, nullptr},
      {"_ZN2nn4bcat24RequestSyncDeliveryCacheEPNS0_21DeliveryCacheProgressE", {k_this}, 0, 0x27A, 0, 0, nullptr},
      {"_ZN2nn4bcat17DeliveryCacheFileC1Ev", {k_this}, 0, k_this, k_this, 16, nullptr},
      {"_ZN2nn4bcat17DeliveryCacheFile4OpenEPKc", {k_this, k_out}, 0, 0x27A, 0, 0, nullptr},
      {"_ZN2nn4bcat17DeliveryCacheFile4ReadEPjxPvj", {k_this, k_out, 0, 0}, 0, 0x27A, k_out, 4, nullptr},
      {"_ZN2nn4bcat17DeliveryCacheFile5CloseEv", {k_this}, 0, k_this, 0, 0, nullptr},
  });
}

TEST(OfflineServices, AppletsAndNetwork) {
  // Many rows pass a nonzero r0 to tell an answer of 0 from an untouched register:
  // IsNetworkAvailable turns 5 into 0, while SubmitNetworkRequestAndWait leaves the 5. An error
  // code fills two registers, logged as "2110-1". A web page's return value is cleared over 16
  // bytes, and a null one is skipped.
  run_calls({
      {"_ZN2nn3err9ShowErrorENS_6ResultE", {0x2586E}, 0, 0x2586E, 0, 0, "[offline] error dialog: result 0x2586e\n"},
      {"_ZN2nn3err9ShowErrorENS0_9ErrorCodeE", {2110, 1}, 0, 2110, 0, 0, "[offline] error dialog: 2110-1\n"},
      {"_ZN2nn3err23ShowNetworkServiceErrorENS0_9ErrorCodeE", {2306, 7}, 0, 2306, 0, 0, "[offline] network error dialog: 2306-7\n"},
      {"_ZN2nn3err20ShowApplicationErrorERKNS0_19ApplicationErrorArgE", {k_this}, 0, k_this, 0, 0, "[offline] application error dialog\n"},
      {"_ZN2nn3web11ShowWebPageEPNS0_18WebPageReturnValueERKNS0_14ShowWebPageArgE", {k_this, k_out}, 0, 0, k_this, 16, "[offline] web page not shown\n"},
      {"_ZN2nn3web19ShowOfflineHtmlPageEPNS0_26OfflineHtmlPageReturnValueERKNS0_22ShowOfflineHtmlPageArgE", {0, k_out}, 0, 0, 0, 0, "[offline] offline html page not shown\n"},
      {"_ZN2nn2ec30ShowShopApplicationInformationENS_13ApplicationIdE", {1, 2}, 0, 1, 0, 0, "[offline] shop page not shown\n"},
      {"_ZN2nn4nifm10InitializeEv", {5}, 0, 0, 0, 0, nullptr},
      {"_ZN2nn4nifm18IsNetworkAvailableEv", {5}, 0, 0, 0, 0, nullptr},
      {"_ZN2nn4nifm27SubmitNetworkRequestAndWaitEv", {5}, 0, 5, 0, 0, "[offline] internet connection requested: none\n"},
      {"_ZN2nn4nifm26HandleNetworkRequestResultEv", {}, 0, 0x2586E, 0, 0, nullptr},
      {"_ZN2nn4nifm22GetCurrentIpConfigInfoEP7in_addrS2_S2_S2_S2_", {k_this, k_this, k_this, k_this}, 0, 0x2586E, 0, 0, nullptr},
      {"_ZN2nn4nifm22GetCurrentProxySettingEPNS0_12ProxySettingE", {k_this}, 0, 0x2586E, 0, 0, nullptr},
      {"_ZN2nn4nifm26GetCurrentPrimaryIpAddressEP7in_addr", {k_this}, 0, 0x2586E, 0, 0, nullptr},
  });
  // The memory of the nifm answers is left alone.
  EXPECT_EQ(kmem(k_this)[0], 0xCC);
}

TEST(OfflineServices, FriendsObjects) {
  // HasDone gets a null result pointer here and must still return 0; its write through a real
  // pointer is checked after the table. The two registration keys are cleared over 64 bytes and
  // reported as success.
  run_calls({
      {"_ZN2nn7friends10InitializeEv", {}, 0, 0, 0, 0, "[offline] friends: none\n"},
      {"_ZN2nn7friends6FriendC1Ev", {k_this}, 0, k_this, k_this, 512, nullptr},
      {"_ZN2nn7friends12UserPresenceC1Ev", {k_this}, 0, k_this, k_this, 32, nullptr},
      {"_ZN2nn7friends12AsyncContextC1Ev", {k_this}, 0, k_this, k_this, 16, nullptr},
      {"_ZN2nn7friends12AsyncContext7HasDoneEPb", {k_this, 0}, 0, 0, 0, 0, nullptr},
      {"_ZN2nn7friends12UserPresence11SetAppValueEPKcS3_", {k_this, 0, 0}, 0, 0, 0, 0, nullptr},
      {"_ZN2nn7friends17SendFriendRequestEPNS0_12AsyncContextERKNS_7account3UidENS3_23NetworkServiceAccountIdERKNS0_15InAppScreenNameESA_", {k_this}, 0, 0x479, 0, 0, nullptr},
      {"_ZN2nn7friends36GetFacedFriendRequestRegistrationKeyEPNS0_33FacedFriendRequestRegistrationKeyERKNS_7account3UidE", {k_this, k_out}, 0, 0, k_this, 64, nullptr},
      {"_ZN2nn7friends29GetPlayHistoryRegistrationKeyEPNS0_26PlayHistoryRegistrationKeyERKNS_7account3UidEb", {k_this, k_out, 1}, 0, 0, k_this, 64, nullptr},
  });
  host_fn done = hle_lookup_impl("_ZN2nn7friends12AsyncContext7HasDoneEPb");
  guest_cpu c{};
  c.r[1] = k_out;
  *kmem(k_out) = 0;
  // The flag was set to 0 just before, so the 1 must come from the call: an asynchronous request
  // counts as done at once.
  done(&c);
  EXPECT_EQ(*kmem(k_out), 1);
  host_fn valid = hle_lookup_impl("_ZNK2nn7friends6Friend7IsValidEv");
  *kmem(k_this + 0x128) = 1;
  // Byte 0x128 of the record, set just above, is what IsValid looks at. GetFriendList sets the
  // same byte in each record it gives, as FriendLists checks.
  c.r[0] = k_this;
  valid(&c);
  EXPECT_EQ(c.r[0], 1u);
}

TEST(OfflineServices, FriendLists) {
  kernel_boot();
  // Three confirmed friends and one that no hub server answer listed, from a friends.txt of the test's own;
  // the game sees the confirmed three in list order.
  temp_dir save;
  // The directory and the file in it are this test's own, and both are ready before the first list
  // is asked for.
  setenv("VORN_SAVE_DIR", save.path.c_str(), 1);
  // The last name has 32 characters and with its terminator fills the 33 bytes, which tests the
  // longest name that this array can hold.
  const char names[3][33] = {"Alpha", "Bravo", "a-name-of-exactly-thirty-two-cha"};
  uint8_t fid[4][10];
  // The answer starts with one byte, the number of entries, here 3.
  std::string file = "# friends\n", answer(1, 3);
  uint64_t ids[3];
  for (int i = 0; i < 4; i++) {
    // Ids that differ in every byte: the first friend has 0x10 to 0x19, the second 0x20 to 0x29,
    // and so on.
    for (int k = 0; k < 10; k++) fid[i][k] = (uint8_t)(0x10 * (i + 1) + k);
    char code[17];
    friend_code(fid[i], code);
    file += std::string(code) + " " + (i == 1 ? "unconfirmed" : names[i < 1 ? 0 : i - 1]) + "\n";
  }
  write_file(save / "friends.txt", file);
  const int confirmed[3] = {0, 2, 3};
  for (int k = 0; k < 3; k++) {
    // An entry is the 10-byte id, one byte and eight zero bytes. Three entries of 19 bytes and the
    // leading count make 58 bytes.
    answer += std::string((const char *)fid[confirmed[k]], 10) + '\x03' + std::string(8, 0);
    // The account ids that the game must see, worked out with the same function from the same
    // friend ids and kept in the order of the names.
    ids[k] = friend_account_of(fid[confirmed[k]]);
  }
  friends_test_reset();
  ldn_friends_test_answer((const uint8_t *)answer.data(), answer.size());
  host_fn records = hle_lookup_impl("_ZN2nn7friends13GetFriendListEPiPNS0_6FriendEiiRKNS0_12FriendFilterE");
  host_fn just_ids =
      hle_lookup_impl("_ZN2nn7friends13GetFriendListEPiPNS_7account23NetworkServiceAccountIdEiiRKNS0_12FriendFilterE");
  ASSERT_NE(records, nullptr);
  ASSERT_NE(just_ids, nullptr);
  // The order of the rows matters, because a line is logged only when the count differs from the
  // last call's. The second and third rows repeat a count of 2 and stay silent, and so does the
  // last, which repeats 0. A negative offset counts as 0, and an offset at the end gives nothing.
  struct row {
    int32_t offset, most;
    uint32_t count;
    bool logs;
  } rows[] = {{1, 10, 2, true}, {1, 10, 2, false}, {-5, 2, 2, false}, {0, 10, 3, true}, {3, 10, 0, true}, {0, 0, 0, false}};
  const uint32_t array = 0x7A10000, count = 0x7A0FF00;
  for (const row &r : rows) {
    // Room for four records, one more than the longest list here, so the slot after the last
    // record still holds filler.
    memset(kmem(array), 0xCC, 4 * 0x200);
    // A start value that no row expects, so a count of 0 has to be written by the call.
    kmem_write32(count, 0xDEAD);
    guest_cpu c{};
    c.r[0] = count, c.r[1] = array, c.r[2] = (uint32_t)r.offset, c.r[3] = (uint32_t)r.most;
    stderr_capture cap;
    records(&c);
    std::string log = cap.finish();
    EXPECT_EQ(c.r[0], 0u);
    EXPECT_EQ(kmem_read32(count), r.count) << r.offset << " " << r.most;
    EXPECT_EQ(!log.empty(), r.logs) << log;
    if (r.logs) {
      EXPECT_EQ(log, "[offline] friends: GetFriendList (records): " + std::to_string(r.count) + " friend(s) given\n");
    }
    // The same clamp the call makes, needed to find the first expected name and id: offset -5
    // starts at 0.
    int first = r.offset < 0 ? 0 : r.offset;
    for (uint32_t i = 0; i < r.count; i++) {
      // Records are 0x200 bytes apart: the local user's id at 0, the friend's account id at 0x10,
      // the name at 0x18 and the valid byte at 0x128.
      const uint8_t *rec = kmem(array + 0x200 * i);
      EXPECT_EQ(memcmp(rec, k_local_user_id, 16), 0);
      uint64_t id;
      memcpy(&id, rec + 0x10, 8);
      EXPECT_EQ(id, ids[first + i]);
      EXPECT_STREQ((const char *)rec + 0x18, names[first + i]);
      EXPECT_EQ(rec[0x128], 1);
      // The last byte of the record, zero although the array was filled with 0xCC, so the record
      // is written to its very end.
      EXPECT_EQ(rec[0x1FF], 0);
    }
    // With a count of 0 this is the first byte of the array, so an empty answer must leave it
    // alone.
    EXPECT_EQ(kmem(array + 0x200 * r.count)[0], 0xCC);
  }
  // The id form: u64 ids, with its own last count.
  guest_cpu c{};
  c.r[0] = count, c.r[1] = array, c.r[2] = 1, c.r[3] = 1;
  stderr_capture cap;
  just_ids(&c);
  EXPECT_EQ(cap.finish(), "[offline] friends: GetFriendList (ids): 1 friend(s) given\n");
  EXPECT_EQ(kmem_read32(count), 1u);
  uint64_t id;
  memcpy(&id, kmem(array), 8);
  // Offset 1 with one entry asked for is the second confirmed friend, written as a bare 8-byte id.
  EXPECT_EQ(id, ids[1]);
  // A null count pointer and a null array are skipped.
  c = guest_cpu{};
  c.r[3] = 10;
  records(&c);
  EXPECT_EQ(c.r[0], 0u);
  // Friends and the save directory belong to the whole process, so both are put back for the tests
  // that follow.
  friends_test_reset();
  unsetenv("VORN_SAVE_DIR");
}

// Asks for a function by name through either lookup symbol and returns the guest address it
// answers, or 0.
uint32_t bootstrap(const char *symbol, int name_reg, const char *name) {
  const uint32_t at = 0x7A20000;
  memcpy(kmem(at), name, strlen(name) + 1);
  guest_cpu c{};
  c.r[0] = 0x1234;  // the device for the second form
  // Comes after the device is set because the loader takes its name in r0: with name_reg 0 the
  // address replaces the device, with 1 both are passed.
  c.r[name_reg] = at;
  hle_lookup_impl(symbol)(&c);
  return c.r[0];
}

TEST(OfflineServices, BootstrapLookupByName) {
  kernel_boot();
  static int calls;
  hle_register("nvnTestRegisteredFunction", [](guest_cpu *) { calls++; });
  // Both lookup functions must obey the same rules, one with the name in r0 and the other with it
  // in r1.
  for (auto [symbol, reg] : {std::pair<const char *, int>{"nvnBootstrapLoader", 0}, {"nvnDeviceGetProcAddress", 1}}) {
    uint32_t a = bootstrap(symbol, reg, "nvnDeviceGetProcAddress");
    EXPECT_EQ(a, bootstrap(symbol, reg, "nvnDeviceGetProcAddress"));
    EXPECT_GE(a, (uint32_t)HLE_STUB_BASE);
    // An answer is the stub base plus 16 times the slot number, so slot 3 is at base + 48. The
    // division further down turns an address back into its slot.
    EXPECT_EQ((a - HLE_STUB_BASE) % 16, 0u);
    EXPECT_EQ(bootstrap(symbol, reg, ""), 0u);
    uint32_t unknown = bootstrap(symbol, reg, "nvnNoSuchFunction");
    EXPECT_NE(unknown, 0u);
    EXPECT_EQ(unknown, bootstrap(symbol, reg, "nvnNoSuchFunction"));
    // An unknown name still gets a slot and a stable address, but no host function stands behind
    // that slot.
    EXPECT_EQ(hle_slot_fn((unknown - HLE_STUB_BASE) / 16), nullptr);
  }
  EXPECT_EQ(nvn_proc_address(nullptr), 0u);
  guest_cpu c{};
  c.r[0] = 0;
  hle_lookup_impl("nvnBootstrapLoader")(&c);
  EXPECT_EQ(c.r[0], 0u);  // a null name pointer
  // An unterminated name at the top of the window answers 0.
  memset(kmem(0xFFFFFF00u), 'x', 256);
  // The 256 bytes from 0xFFFFFF00 end exactly at 4 GiB, so the search for a terminator runs into
  // the end of the guest's address space and must stop there.
  c.r[0] = 0xFFFFFF00u;
  hle_lookup_impl("nvnBootstrapLoader")(&c);
  EXPECT_EQ(c.r[0], 0u);
}

TEST(OfflineServices, UnknownNamesCannotExhaustTheStubTable) {
  // The loop uses up the allowance for unknown names, which lasts as long as the process, so it
  // runs in a child and later lookups are not affected.
  child_result r = run_child([] {
    kernel_boot();
    // Slots already taken at this point are subtracted, so the limit is checked against what the
    // made-up names used.
    uint32_t before = hle_count();
    uint32_t given = 0, refused = 0;
    for (uint32_t i = 0; i < 20000; i++) {
      char name[32];
      snprintf(name, sizeof name, "nvnMadeUp%u", i);
      (nvn_proc_address(name) ? given : refused)++;
    }
    uint32_t used = hle_count() - before;
    printf("given %u refused %u used %u\n", given, refused, used);
    // Names already handed out keep their address after the cap.
    bool same = nvn_proc_address("nvnMadeUp3") != 0;
    // With the cap of 256 named in the log line, at most 257 names get an address and at least
    // 19,743 of the 20,000 are refused. The 1 is slack at the boundary. "nvnMadeUp3" was the
    // fourth name, well inside the cap.
    return given <= NVN_UNKNOWN_MAX + 1 && refused >= 20000 - NVN_UNKNOWN_MAX - 1 && used <= NVN_UNKNOWN_MAX + 1 && same ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[offline] nvn: more than 256 unknown function names, answering 0")) << r.output;
}

}  // namespace
