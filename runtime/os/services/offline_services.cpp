// Offline answers for the game's online features and system applets: the profanity filter, the delivery
// cache, the friends service (filled from the multiplayer friends list), the error, web and shop applets
// and the network interface manager. Each is a host replacement registered under the guest symbol.
#include <cstring>

#include "core/hle.h"
#include "net/ldn.h"
#include "os/kernel/kernel.h"
#include "os/services/services.h"
#include "shell/log.h"

// Replaces guest library calls with host functions that work on the guest's registers: arguments
// come from ctx->r, or the stack past the fourth word, and an answer goes back in r0.
// HLE_IMPL_NAMED ties a handler to a mangled symbol, so one small handler can serve many symbols.
// Online requests end at once with a failure code, a zero or a cleared object, and nothing waits.
// The friends lists alone carry real data, copied from the ldn layer into guest memory. Guest
// pointers are range-checked before use, and an out-pointer held in r0 must be used before the
// result overwrites that register.
enum : uint32_t {
  BCAT_NO_CACHE = 0x27A,
  FRIENDS_REQUEST_REFUSED = 0x479,
  NIFM_NO_NETWORK = 0x2586E,
  FRIEND_RECORD = 0x200,
  FRIENDS_MAX = 64,
};

// length zero bytes at a guest pointer; nothing for null or a range past the window.
static void zero_at(uint32_t address, uint64_t length) {
  if (address && kernel_range_ok(address, length)) memset(kmem(address), 0, length);
}
// For out-parameters: a null or unmapped pointer is skipped without an error, and the caller still
// sets its own result in r0.
static void put_u32(uint32_t address, uint32_t value) {
  if (address && kernel_range_ok(address, 4)) kmem_write32(address, value);
}
// The first stack argument.
static uint32_t stack_arg0(const guest_cpu *ctx) {
  // The ARM calling convention passes the first four argument words in r0 to r3, so the fifth is
  // at sp on entry. An unreadable stack gives 0, which the caller takes as an empty count.
  uint32_t sp = ctx->r[13];
  return kernel_range_ok(sp, 4) ? kmem_read32(sp) : 0;
}

// Fits constructors and destructors as well as void functions: 32-bit ARM constructors return this
// in r0, so leaving the register alone already gives the right answer.
static void keep_r0(guest_cpu *) {}
// The zero means success where the symbol returns a result and false where it returns a bool.
static void answer_0(guest_cpu *ctx) { ctx->r[0] = 0; }
static void answer_1(guest_cpu *ctx) { ctx->r[0] = 1; }
// Only the object's memory changes; r0 still holds this when the constructor returns.
static void zero_this_16(guest_cpu *ctx) { zero_at(ctx->r[0], 16); }
static void zero_this_32(guest_cpu *ctx) { zero_at(ctx->r[0], 32); }

// ---- Profanity filter: nothing is flagged, nothing masked ----

static void ngc_check_words(guest_cpu *ctx) {
  // With this in r0, the results array is r1 and the word count is the fifth argument, on the
  // stack. The words themselves are never read.
  uint32_t results = ctx->r[1], count = stack_arg0(ctx);
  // One 32-bit result per word. The product is taken in 64 bits so that a huge count cannot wrap
  // to a small length: 0x40000001 words give 0x100000004 bytes, not 4.
  zero_at(results, 4ull * count);
  ctx->r[0] = 0;
}

static void ngc_mask_text(guest_cpu *ctx) {
  // r1 points to the number of masked words; the text in r2 is left as the game wrote it.
  put_u32(ctx->r[1], 0);
  ctx->r[0] = 0;
}

HLE_IMPL_NAMED("_ZN2nn3ngc15ProfanityFilterC1Ev", keep_r0);
HLE_IMPL_NAMED("_ZN2nn3ngc15ProfanityFilterC2Ev", keep_r0);
HLE_IMPL_NAMED("_ZN2nn3ngc15ProfanityFilterD1Ev", keep_r0);
HLE_IMPL_NAMED("_ZN2nn3ngc15ProfanityFilterD2Ev", keep_r0);
HLE_IMPL_NAMED("_ZN2nn3ngc15ProfanityFilter10InitializeEPvj", answer_0);
// Decision: MaskMode is the class's own enum (the table names the members relative to the class).
HLE_IMPL_NAMED("_ZN2nn3ngc15ProfanityFilter11SetMaskModeENS1_8MaskModeE", keep_r0);
HLE_IMPL_NAMED("_ZN2nn3ngc15ProfanityFilter17GetContentVersionEv", answer_1);
HLE_IMPL_NAMED("_ZN2nn3ngc15ProfanityFilter19CheckProfanityWordsEPjjPPKcj", ngc_check_words);
HLE_IMPL_NAMED("_ZN2nn3ngc15ProfanityFilter24MaskProfanityWordsInTextEPiPcj", ngc_mask_text);

// ---- Delivery cache: there is none ----

static void bcat_initialize(guest_cpu *) {
  if (LOG_FIRST_TIME()) log_printf("[offline] bcat: no delivery cache\n");
}
// Serves the calls that would start something (mount, sync, open) and also the progress object's
// GetResult, so all of them report the same code.
static void bcat_no_cache(guest_cpu *ctx) { ctx->r[0] = BCAT_NO_CACHE; }
// A constant that does not look at the progress object, so the status is the same before and after
// a sync request and Update has nothing to do.
static void bcat_progress_status(guest_cpu *ctx) { ctx->r[0] = 9; }
static void bcat_file_read(guest_cpu *ctx) {
  // The byte count is cleared as well as the error returned, so a caller that looks only at the
  // count sees an empty read. The destination buffer is not touched.
  put_u32(ctx->r[1], 0);
  ctx->r[0] = BCAT_NO_CACHE;
}

HLE_IMPL_NAMED("_ZN2nn4bcat10InitializeEv", bcat_initialize);
HLE_IMPL_NAMED("_ZN2nn4bcat25MountDeliveryCacheStorageEv", bcat_no_cache);
HLE_IMPL_NAMED("_ZN2nn4bcat27UnmountDeliveryCacheStorageEv", keep_r0);
HLE_IMPL_NAMED("_ZN2nn4bcat21DeliveryCacheProgressC1Ev", zero_this_32);
HLE_IMPL_NAMED("_ZN2nn4bcat21DeliveryCacheProgressC2Ev", zero_this_32);
HLE_IMPL_NAMED("_ZN2nn4bcat21DeliveryCacheProgressD1Ev", keep_r0);
HLE_IMPL_NAMED("_ZN2nn4bcat21DeliveryCacheProgressD2Ev", keep_r0);
HLE_IMPL_NAMED("_ZN2nn4bcat21DeliveryCacheProgress6UpdateEv", keep_r0);
HLE_IMPL_NAMED("_ZNK2nn4bcat21DeliveryCacheProgress9GetStatusEv", bcat_progress_status);
HLE_IMPL_NAMED("_ZNK2nn4bcat21DeliveryCacheProgress9GetResultEv", bcat_no_cache);
// The request fails without writing to the progress object passed in; that object's getters return
// constants, so nothing has to be recorded in it.
HLE_IMPL_NAMED("_ZN2nn4bcat24RequestSyncDeliveryCacheEPNS0_21DeliveryCacheProgressE", bcat_no_cache);
HLE_IMPL_NAMED("_ZN2nn4bcat17DeliveryCacheFileC1Ev", zero_this_16);
HLE_IMPL_NAMED("_ZN2nn4bcat17DeliveryCacheFileC2Ev", zero_this_16);
HLE_IMPL_NAMED("_ZN2nn4bcat17DeliveryCacheFileD1Ev", keep_r0);
HLE_IMPL_NAMED("_ZN2nn4bcat17DeliveryCacheFileD2Ev", keep_r0);
HLE_IMPL_NAMED("_ZN2nn4bcat17DeliveryCacheFile4OpenEPKc", bcat_no_cache);
HLE_IMPL_NAMED("_ZN2nn4bcat17DeliveryCacheFile4ReadEPjxPvj", bcat_file_read);
HLE_IMPL_NAMED("_ZN2nn4bcat17DeliveryCacheFile5CloseEv", keep_r0);

// ---- Friends: the multiplayer layer's confirmed friends ----

static void friends_initialize(guest_cpu *) {
  if (LOG_FIRST_TIME()) log_printf("[offline] friends: none\n");
}

// The last count each GetFriendList form gave, so that only changes are logged.
static int friends_given_last[2] = {-1, -1};

// The atomic exchange stores the new count and returns the old one in one step, so threads
// reporting the same change at once log it only once. The initial -1 matches no real count, so a
// first answer of 0 friends is logged too.
static void friends_given(int form, int count) {
  if (__atomic_exchange_n(&friends_given_last[form], count, __ATOMIC_RELAXED) != count)
    log_printf("[offline] friends: GetFriendList (%s): %d friend(s) given\n", form ? "ids" : "records", count);
}

// r0 count pointer, r1 array, r2 offset, r3 maximum; the filter on the stack is not used.
static void friends_list(guest_cpu *ctx) {
  uint64_t ids[FRIENDS_MAX];
  char names[FRIENDS_MAX][33];
  int n = ldn_game_friends(ids, names, FRIENDS_MAX);
  // Offset and maximum are signed in the guest's signature. A negative offset counts as 0, and a
  // maximum of 0 or less leaves the loop without a pass.
  int offset = (int32_t)ctx->r[2] < 0 ? 0 : (int32_t)ctx->r[2], most = (int32_t)ctx->r[3];
  uint32_t array = ctx->r[1];
  int written = 0;
  // Copies the window [offset, offset + most) cut at n. With n = 5, offset = 3 and most = 10,
  // entries 3 and 4 go to slots 0 and 1 and written ends at 2. The local arrays hold FRIENDS_MAX
  // entries, so n must not exceed that.
  for (int i = 0; offset + i < n && i < most; i++) {
    uint32_t at = array + FRIEND_RECORD * (uint32_t)i;
    // at < array catches an address that wrapped past 32 bits. The first slot that does not fit
    // ends the list, and the count then covers only the records really written.
    if (!array || !kernel_range_ok(at, FRIEND_RECORD) || at < array) break;
    // The record is built on the host and copied whole, so every byte not set below reaches the
    // guest as zero instead of keeping old memory.
    uint8_t record[FRIEND_RECORD] = {};
    memcpy(record, k_local_user_id, 16);
    memcpy(record + 0x10, &ids[offset + i], 8);
    // At most 32 bytes are copied, to 0x18 through 0x37; the byte at 0x38 stays zero and ends even
    // a name of full length.
    memcpy(record + 0x18, names[offset + i], strnlen(names[offset + i], 32));
    // The byte friends_friend_valid reads: set here, and zero in a record that has only been
    // constructed.
    record[0x128] = 1;
    memcpy(kmem(at), record, sizeof record);
    written++;
  }
  // r0 is still the count pointer here; the result may replace it only after this write.
  put_u32(ctx->r[0], (uint32_t)written);
  ctx->r[0] = 0;
  friends_given(0, written);
}

// The overload that wants bare account ids: the same window rules as friends_list, but 8 bytes per
// entry and a separate source in the ldn layer.
static void friends_list_ids(guest_cpu *ctx) {
  uint64_t ids[FRIENDS_MAX];
  int n = ldn_friend_account_ids(ids, FRIENDS_MAX);
  int offset = (int32_t)ctx->r[2] < 0 ? 0 : (int32_t)ctx->r[2], most = (int32_t)ctx->r[3];
  uint32_t array = ctx->r[1];
  int written = 0;
  for (int i = 0; offset + i < n && i < most; i++) {
    uint32_t at = array + 8 * (uint32_t)i;
    // Stops at a null array, a slot outside guest memory or a wrapped address, as in friends_list.
    if (!array || !kernel_range_ok(at, 8) || at < array) break;
    kmem_write64(at, ids[offset + i]);
    written++;
  }
  put_u32(ctx->r[0], (uint32_t)written);
  ctx->r[0] = 0;
  friends_given(1, written);
}

static void friends_friend_ctor(guest_cpu *ctx) { zero_at(ctx->r[0], FRIEND_RECORD); }
static void friends_friend_valid(guest_cpu *ctx) {
  uint32_t self = ctx->r[0];
  // The range of 0x129 bytes reaches just past the flag at 0x128, so the flag itself is covered.
  // An unreadable object counts as not valid.
  ctx->r[0] = kernel_range_ok(self, 0x129) ? *kmem(self + 0x128) : 0;
}
// Reports completion on the first poll, since no friends operation runs in the background; a loop
// waiting on HasDone therefore ends at once.
static void friends_async_done(guest_cpu *ctx) {
  uint32_t flag = ctx->r[1];
  if (flag && kernel_range_ok(flag, 1)) *kmem(flag) = 1;
  ctx->r[0] = 0;
}
// The refusal is immediate and the async context stays as its constructor left it.
static void friends_send_req(guest_cpu *ctx) { ctx->r[0] = FRIENDS_REQUEST_REFUSED; }
// Shared by both registration-key getters, whose first argument is the key to fill. Success is
// returned even when the pointer was unusable and nothing was written.
static void friends_zero_key(guest_cpu *ctx) {
  zero_at(ctx->r[0], 64);
  ctx->r[0] = 0;
}

HLE_IMPL_NAMED("_ZN2nn7friends10InitializeEv", friends_initialize);
HLE_IMPL_NAMED("_ZN2nn7friends12SetAllocatorEPFPvjEPFvS1_jE", keep_r0);
HLE_IMPL_NAMED("_ZN2nn7friends12UserPresenceC1Ev", zero_this_32);
HLE_IMPL_NAMED("_ZN2nn7friends12UserPresenceC2Ev", zero_this_32);
HLE_IMPL_NAMED("_ZN2nn7friends12UserPresence10InitializeEv", answer_0);
HLE_IMPL_NAMED("_ZN2nn7friends12UserPresence11SetAppValueEPKcS3_", answer_0);
HLE_IMPL_NAMED("_ZN2nn7friends12UserPresence6CommitEv", answer_0);
// Both GetFriendList overloads differ only in the type of the array element, so the mangled names
// decide which record size is written.
HLE_IMPL_NAMED("_ZN2nn7friends13GetFriendListEPiPNS0_6FriendEiiRKNS0_12FriendFilterE", friends_list);
HLE_IMPL_NAMED("_ZN2nn7friends13GetFriendListEPiPNS_7account23NetworkServiceAccountIdEiiRKNS0_12FriendFilterE",
               friends_list_ids);
// Success without touching the array: the records passed in keep their contents.
HLE_IMPL_NAMED("_ZN2nn7friends16UpdateFriendInfoEPNS0_6FriendEPKNS_7account23NetworkServiceAccountIdEi", answer_0);
HLE_IMPL_NAMED("_ZN2nn7friends6FriendC1Ev", friends_friend_ctor);
HLE_IMPL_NAMED("_ZN2nn7friends6FriendC2Ev", friends_friend_ctor);
HLE_IMPL_NAMED("_ZNK2nn7friends6Friend7IsValidEv", friends_friend_valid);
HLE_IMPL_NAMED("_ZN2nn7friends12AsyncContextC1Ev", zero_this_16);
HLE_IMPL_NAMED("_ZN2nn7friends12AsyncContextC2Ev", zero_this_16);
HLE_IMPL_NAMED("_ZN2nn7friends12AsyncContextD1Ev", keep_r0);
HLE_IMPL_NAMED("_ZN2nn7friends12AsyncContextD2Ev", keep_r0);
HLE_IMPL_NAMED("_ZN2nn7friends12AsyncContext7HasDoneEPb", friends_async_done);
// The two adjacent literals are joined into one symbol, so neither may gain a space or lose a
// character at the split.
HLE_IMPL_NAMED("_ZN2nn7friends17SendFriendRequestEPNS0_12AsyncContextERKNS_7account3UidENS3_23NetworkServiceAccountIdERKNS0_"
               "15InAppScreenNameESA_",
               friends_send_req);
HLE_IMPL_NAMED("_ZN2nn7friends36GetFacedFriendRequestRegistrationKeyEPNS0_33FacedFriendRequestRegistrationKeyERKNS_7account3UidE",
               friends_zero_key);
HLE_IMPL_NAMED("_ZN2nn7friends29GetPlayHistoryRegistrationKeyEPNS0_26PlayHistoryRegistrationKeyERKNS_7account3UidEb",
               friends_zero_key);
HLE_IMPL_NAMED("_ZN2nn7friends28DeclareOpenOnlinePlaySessionERKNS_7account3UidE", answer_0);
HLE_IMPL_NAMED("_ZN2nn7friends29DeclareCloseOnlinePlaySessionERKNS_7account3UidE", answer_0);
// AddFacedFriendRequest and AddPlayHistory are not registered: their parameter lists, and so their
// symbols, are not known here.

// ---- Error, web and shop applets: logged, never shown ----

static void err_show_result(guest_cpu *ctx) { log_printf("[offline] error dialog: result %#x\n", ctx->r[0]); }
// The error code is a two-word value passed in r0 and r1, printed as its two halves.
static void err_show_code(guest_cpu *ctx) { log_printf("[offline] error dialog: %u-%u\n", ctx->r[0], ctx->r[1]); }
static void err_show_net(guest_cpu *ctx) { log_printf("[offline] network error dialog: %u-%u\n", ctx->r[0], ctx->r[1]); }
static void err_show_app(guest_cpu *) { log_printf("[offline] application error dialog\n"); }
// r0 points to the return-value object; it is cleared first so the caller reads zeros instead of
// uninitialised memory, and then r0 becomes the success result.
static void web_show(guest_cpu *ctx) {
  zero_at(ctx->r[0], 16);
  log_printf("[offline] web page not shown\n");
  ctx->r[0] = 0;
}
static void web_show_offline(guest_cpu *ctx) {
  zero_at(ctx->r[0], 16);
  log_printf("[offline] offline html page not shown\n");
  ctx->r[0] = 0;
}
static void ec_show_shop(guest_cpu *) { log_printf("[offline] shop page not shown\n"); }

HLE_IMPL_NAMED("_ZN2nn3err9ShowErrorENS_6ResultE", err_show_result);
HLE_IMPL_NAMED("_ZN2nn3err9ShowErrorENS0_9ErrorCodeE", err_show_code);
HLE_IMPL_NAMED("_ZN2nn3err23ShowNetworkServiceErrorENS0_9ErrorCodeE", err_show_net);
HLE_IMPL_NAMED("_ZN2nn3err20ShowApplicationErrorERKNS0_19ApplicationErrorArgE", err_show_app);
HLE_IMPL_NAMED("_ZN2nn3web11ShowWebPageEPNS0_18WebPageReturnValueERKNS0_14ShowWebPageArgE", web_show);
HLE_IMPL_NAMED("_ZN2nn3web19ShowOfflineHtmlPageEPNS0_26OfflineHtmlPageReturnValueERKNS0_22ShowOfflineHtmlPageArgE",
               web_show_offline);
HLE_IMPL_NAMED("_ZN2nn2ec30ShowShopApplicationInformationENS_13ApplicationIdE", ec_show_shop);

// ---- Network interface manager: no network ----

static void nifm_submit(guest_cpu *) {
  if (LOG_FIRST_TIME()) log_printf("[offline] internet connection requested: none\n");
}
static void nifm_no_network(guest_cpu *ctx) { ctx->r[0] = NIFM_NO_NETWORK; }

HLE_IMPL_NAMED("_ZN2nn4nifm10InitializeEv", answer_0);
// Here the 0 means false, whereas for Initialize above it means success.
HLE_IMPL_NAMED("_ZN2nn4nifm18IsNetworkAvailableEv", answer_0);
HLE_IMPL_NAMED("_ZN2nn4nifm19SetLocalNetworkModeEb", keep_r0);
HLE_IMPL_NAMED("_ZN2nn4nifm27SubmitNetworkRequestAndWaitEv", nifm_submit);
HLE_IMPL_NAMED("_ZN2nn4nifm20CancelNetworkRequestEv", keep_r0);
HLE_IMPL_NAMED("_ZN2nn4nifm26HandleNetworkRequestResultEv", nifm_no_network);
// The three address and proxy getters fail without writing their out-parameters, so those hold
// nothing useful after the call.
HLE_IMPL_NAMED("_ZN2nn4nifm22GetCurrentIpConfigInfoEP7in_addrS2_S2_S2_S2_", nifm_no_network);
HLE_IMPL_NAMED("_ZN2nn4nifm22GetCurrentProxySettingEPNS0_12ProxySettingE", nifm_no_network);
HLE_IMPL_NAMED("_ZN2nn4nifm26GetCurrentPrimaryIpAddressEP7in_addr", nifm_no_network);
