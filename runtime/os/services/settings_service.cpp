// The settings services "set" and "set:sys": the game's language (VORN_LANG), the region (VORN_REGION),
// the language list and the firmware version block.
#include "os/services/services.h"

#include <cstdlib>
#include <cstring>

#include "shell/log.h"

// Serves two IPC services, each by running the command through its table; an id the table lacks is
// logged and answered with 16 zero bytes. Language codes travel as fixed 8-byte fields made by
// language_bytes, whether single or in a list. Row order is part of the interface: the guest picks
// a row by index, and the older list and count commands cover just the first 15 rows. A row added
// or moved must therefore keep the 15 and 18 in the handlers true.
static const char *const languages[SETTINGS_LANGUAGES] = {
    "ja", "en-US", "fr", "de", "it", "es", "zh-CN", "ko", "nl", "pt", "ru", "zh-TW", "en-GB", "fr-CA", "es-419",
    "zh-Hans", "zh-Hant", "pt-BR",
};

// The index comes straight from the guest, hence the bound; the null for a bad one turns into
// eight zero bytes in language_bytes.
const char *settings_language_code(uint32_t index) { return index < SETTINGS_LANGUAGES ? languages[index] : nullptr; }

// Reads the environment on each call and does not compare the value with the table, so any text is
// passed on. The pointer belongs to the environment or is a literal; callers must not free it.
const char *settings_language() {
  const char *lang = getenv("VORN_LANG");
  return lang && lang[0] ? lang : "en-US";
}

// A language code as the game receives it: 8 bytes, the text zero-padded (cut at 8 characters).
static void language_bytes(const char *code, uint8_t out[8]) {
  memset(out, 0, 8);
  // "en-US" gives 5 letters and 3 zeros. A code of 8 or more characters fills the field and leaves
  // no terminating zero.
  if (code) memcpy(out, code, strnlen(code, 8));
}

static void language_list(const ipc_request *rq, ipc_response *rs, uint32_t most) {
  ipc_buffer out = ipc_output_buffer(rq);
  uint32_t written = 0;
  if (out.size) {
    for (uint32_t i = 0; i < most && i < SETTINGS_LANGUAGES; i++) {
      uint8_t code[8];
      language_bytes(languages[i], code);
      // A refused write ends the list, so the count returned covers only codes that reached the
      // buffer; without a buffer it is 0.
      if (!ipc_buffer_write(out, 8ull * i, code, 8)) break;
      written++;
    }
  }
  ipc_out_u32(rs, written);
}

static void set_language(service *, const ipc_request *, ipc_response *rs) {
  uint8_t code[8];
  language_bytes(settings_language(), code);
  ipc_out(rs, 0, code, 8);
}
static void set_list_15(service *, const ipc_request *rq, ipc_response *rs) { language_list(rq, rs, 15); }
static void set_list_18(service *, const ipc_request *rq, ipc_response *rs) { language_list(rq, rs, 18); }
static void set_code_at(service *, const ipc_request *rq, ipc_response *rs) {
  uint8_t code[8];
  language_bytes(settings_language_code(ipc_in_u32(rq, 0)), code);
  ipc_out(rs, 0, code, 8);
}
static void set_count_15(service *, const ipc_request *, ipc_response *rs) { ipc_out_u32(rs, 15); }
static void set_count_18(service *, const ipc_request *, ipc_response *rs) { ipc_out_u32(rs, 18); }
static void set_region(service *, const ipc_request *, ipc_response *rs) {
  const char *region = getenv("VORN_REGION");
  // Unset or empty gives 2. strtoul stops at the first non-digit, so "3" gives 3 and a word gives
  // 0; the number is not checked against a range.
  ipc_out_u32(rs, region && region[0] ? (uint32_t)strtoul(region, nullptr, 10) : 2);
}
static void set_zero_u8(service *, const ipc_request *, ipc_response *rs) { ipc_out_u8(rs, 0); }

static const ipc_command set_commands[] = {
    {0, set_language, "GetLanguageCode"},
    {1, set_list_15, "GetAvailableLanguageCodes"},
    {2, set_code_at, "MakeLanguageCode"},
    {3, set_count_15, "GetAvailableLanguageCodeCount"},
    {4, set_region, "GetRegionCode"},
    {5, set_list_18, "GetAvailableLanguageCodes2"},
    {6, set_count_18, "GetAvailableLanguageCodeCount2"},
    {8, set_zero_u8, "GetQuestFlag"},
};

static void set(service *self, const ipc_request *rq, ipc_response *rs) {
  if (IPC_RUN(set_commands, self, rq, rs)) return;
  log_printf("[set] cmd %u (ok)\n", rq->command);
  ipc_out_zeros(rs, 16);
}
SERVICE_DEF("set", set);

static void sys_firmware_version(service *, const ipc_request *rq, ipc_response *) {
  // The leading bytes 8, 1, 0 repeat the version in the strings below, so the three must change
  // together; the rest of the block is zero.
  uint8_t block[0x100] = {8, 1, 0, 0, 8, 1, 0};
  // The lengths 6 and 10 include each string's terminating zero.
  memcpy(block + 0x68, "8.1.0", 6);
  memcpy(block + 0x80, "8.1.0-1.0", 10);
  ipc_buffer out = ipc_output_buffer(rq);
  // The block goes only to the output buffer, cut to its size: a buffer of 0x80 bytes gets the
  // first 0x80 and misses the second string.
  if (out.size) ipc_buffer_write(out, 0, block, out.size < sizeof block ? out.size : sizeof block);
}
static void sys_one(service *, const ipc_request *, ipc_response *rs) { ipc_out_u32(rs, 1); }

static const ipc_command set_sys_commands[] = {
    {3, sys_firmware_version, "GetFirmwareVersion"},
    {4, sys_firmware_version, "GetFirmwareVersion2"},
    {23, sys_one, "GetColorSetId"},
};

static void set_sys(service *self, const ipc_request *rq, ipc_response *rs) {
  if (IPC_RUN(set_sys_commands, self, rq, rs)) return;
  log_printf("[set:sys] cmd %u (ok)\n", rq->command);
  ipc_out_zeros(rs, 16);
}
SERVICE_DEF("set:sys", set_sys);
