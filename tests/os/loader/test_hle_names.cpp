// Every guest symbol the service replacements register must demangle, with c++filt, to the signature of
// the guest function it replaces: a wrong mangling would bind the game's import to a stub that returns 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/hle.h"
#include "support/child.h"

extern "C" {
// The linker defines such __start_ and __stop_ symbols around a section whose name is a valid C
// identifier, here hle_impls. Being weak, they resolve to null instead of failing the link when no
// object contributes to that section.
extern const hle_impl __start_hle_impls[] __attribute__((weak));
// Marks the address one past the last entry, so the table needs no count or closing entry.
extern const hle_impl __stop_hle_impls[] __attribute__((weak));
}

namespace {

// The signatures, as the guest's functions are declared.
const char *const k_signatures[] = {
    "nn::time::StandardUserSystemClock::GetCurrentTime(nn::time::PosixTime*)",
    "nn::vi::Initialize()",
    "nn::vi::Finalize()",
    "nn::vi::OpenDefaultDisplay(nn::vi::Display**)",
    "nn::vi::ListDisplays(nn::vi::DisplayInfo*, int)",
    "nn::vi::CloseDisplay(nn::vi::Display*)",
    "nn::vi::CreateLayer(nn::vi::Layer**, nn::vi::Display*)",
    "nn::vi::DestroyLayer(nn::vi::Layer*)",
    "nn::vi::SetLayerCrop(nn::vi::Layer*, int, int, int, int)",
    "nn::vi::SetLayerScalingMode(nn::vi::Layer*, nn::vi::ScalingMode)",
    "nn::vi::GetNativeWindow(void**, nn::vi::Layer*)",
    "nn::vi::GetDisplayVsyncEvent(nn::os::SystemEventType*, nn::vi::Display*)",
    "nv::InitializeGraphics(void*, unsigned int)",
    "nv::FinalizeGraphics()",
    "nv::SetGraphicsAllocator(void* (*)(unsigned int, unsigned int, void*), void (*)(void*, void*), void* (*)(void*, "
    "unsigned int, void*), void*)",
    "nv::SetGraphicsDevtoolsAllocator(void* (*)(unsigned int, unsigned int, void*), void (*)(void*, void*), void* "
    "(*)(void*, unsigned int, void*), void*)",
    "nn::ngc::ProfanityFilter::ProfanityFilter()",
    "nn::ngc::ProfanityFilter::~ProfanityFilter()",
    "nn::ngc::ProfanityFilter::Initialize(void*, unsigned int)",
    "nn::ngc::ProfanityFilter::SetMaskMode(nn::ngc::ProfanityFilter::MaskMode)",
    "nn::ngc::ProfanityFilter::GetContentVersion()",
    "nn::ngc::ProfanityFilter::CheckProfanityWords(unsigned int*, unsigned int, char const**, unsigned int)",
    "nn::ngc::ProfanityFilter::MaskProfanityWordsInText(int*, char*, unsigned int)",
    "nn::bcat::Initialize()",
    "nn::bcat::MountDeliveryCacheStorage()",
    "nn::bcat::UnmountDeliveryCacheStorage()",
    "nn::bcat::DeliveryCacheProgress::DeliveryCacheProgress()",
    "nn::bcat::DeliveryCacheProgress::~DeliveryCacheProgress()",
    "nn::bcat::DeliveryCacheProgress::Update()",
    "nn::bcat::DeliveryCacheProgress::GetStatus() const",
    "nn::bcat::DeliveryCacheProgress::GetResult() const",
    "nn::bcat::RequestSyncDeliveryCache(nn::bcat::DeliveryCacheProgress*)",
    "nn::bcat::DeliveryCacheFile::DeliveryCacheFile()",
    "nn::bcat::DeliveryCacheFile::~DeliveryCacheFile()",
    "nn::bcat::DeliveryCacheFile::Open(char const*)",
    "nn::bcat::DeliveryCacheFile::Read(unsigned int*, long long, void*, unsigned int)",
    "nn::bcat::DeliveryCacheFile::Close()",
    "nn::friends::Initialize()",
    "nn::friends::SetAllocator(void* (*)(unsigned int), void (*)(void*, unsigned int))",
    "nn::friends::UserPresence::UserPresence()",
    "nn::friends::UserPresence::Initialize()",
    "nn::friends::UserPresence::SetAppValue(char const*, char const*)",
    "nn::friends::UserPresence::Commit()",
    "nn::friends::GetFriendList(int*, nn::friends::Friend*, int, int, nn::friends::FriendFilter const&)",
    "nn::friends::GetFriendList(int*, nn::account::NetworkServiceAccountId*, int, int, nn::friends::FriendFilter const&)",
    "nn::friends::UpdateFriendInfo(nn::friends::Friend*, nn::account::NetworkServiceAccountId const*, int)",
    "nn::friends::Friend::Friend()",
    "nn::friends::Friend::IsValid() const",
    "nn::friends::AsyncContext::AsyncContext()",
    "nn::friends::AsyncContext::~AsyncContext()",
    "nn::friends::AsyncContext::HasDone(bool*)",
    "nn::friends::SendFriendRequest(nn::friends::AsyncContext*, nn::account::Uid const&, "
    "nn::account::NetworkServiceAccountId, nn::friends::InAppScreenName const&, nn::friends::InAppScreenName const&)",
    "nn::friends::GetFacedFriendRequestRegistrationKey(nn::friends::FacedFriendRequestRegistrationKey*, "
    "nn::account::Uid const&)",
    "nn::friends::GetPlayHistoryRegistrationKey(nn::friends::PlayHistoryRegistrationKey*, nn::account::Uid const&, bool)",
    "nn::friends::DeclareOpenOnlinePlaySession(nn::account::Uid const&)",
    "nn::friends::DeclareCloseOnlinePlaySession(nn::account::Uid const&)",
    "nn::err::ShowError(nn::Result)",
    "nn::err::ShowError(nn::err::ErrorCode)",
    "nn::err::ShowNetworkServiceError(nn::err::ErrorCode)",
    "nn::err::ShowApplicationError(nn::err::ApplicationErrorArg const&)",
    "nn::web::ShowWebPage(nn::web::WebPageReturnValue*, nn::web::ShowWebPageArg const&)",
    "nn::web::ShowOfflineHtmlPage(nn::web::OfflineHtmlPageReturnValue*, nn::web::ShowOfflineHtmlPageArg const&)",
    "nn::ec::ShowShopApplicationInformation(nn::ApplicationId)",
    "nn::nifm::Initialize()",
    "nn::nifm::IsNetworkAvailable()",
    "nn::nifm::SetLocalNetworkMode(bool)",
    "nn::nifm::SubmitNetworkRequestAndWait()",
    "nn::nifm::CancelNetworkRequest()",
    "nn::nifm::HandleNetworkRequestResult()",
    "nn::nifm::GetCurrentIpConfigInfo(in_addr*, in_addr*, in_addr*, in_addr*, in_addr*)",
    "nn::nifm::GetCurrentProxySetting(nn::nifm::ProxySetting*)",
    "nn::nifm::GetCurrentPrimaryIpAddress(in_addr*)",
    "nn::ldn::Initialize()",
    "nn::ldn::Finalize()",
    "nn::ldn::GetState()",
    "nn::ldn::GetDisconnectReason()",
    "nn::ldn::AttachStateChangeEvent(nn::os::SystemEventType*)",
    "nn::ldn::GetNetworkInfo(nn::ldn::NetworkInfo*)",
    "nn::ldn::GetIpv4Address(nn::ldn::Ipv4Address*, nn::ldn::SubnetMask*)",
    "nn::ldn::GetSecurityParameter(nn::ldn::SecurityParameter*)",
    "nn::ldn::GetNetworkConfig(nn::ldn::NetworkConfig*)",
    "nn::ldn::OpenAccessPoint()",
    "nn::ldn::CloseAccessPoint()",
    "nn::ldn::CreateNetwork(nn::ldn::NetworkConfig const&, nn::ldn::SecurityConfig const&, nn::ldn::UserConfig const&)",
    "nn::ldn::CreateNetworkPrivate(nn::ldn::NetworkConfig const&, nn::ldn::SecurityConfig const&, "
    "nn::ldn::SecurityParameter const&, nn::ldn::UserConfig const&, int, nn::ldn::AddressEntry const*)",
    "nn::ldn::DestroyNetwork()",
    "nn::ldn::SetAdvertiseData(void const*, unsigned int)",
    "nn::ldn::SetStationAcceptPolicy(nn::ldn::AcceptPolicy)",
    "nn::ldn::Reject(nn::ldn::Ipv4Address)",
    "nn::ldn::OpenStation()",
    "nn::ldn::CloseStation()",
    "nn::ldn::Scan(nn::ldn::NetworkInfo*, int*, int, nn::ldn::ScanFilter const&, int)",
    "nn::ldn::Connect(nn::ldn::NetworkInfo const&, nn::ldn::SecurityConfig const&, nn::ldn::UserConfig const&, int, "
    "nn::ldn::ConnectOption)",
    "nn::ldn::Connect(nn::ldn::NetworkInfo const&, nn::ldn::SecurityConfig const&, nn::ldn::UserConfig const&, int)",
    "nn::ldn::ConnectPrivate(nn::ldn::NetworkConfig const&, nn::ldn::SecurityConfig const&, "
    "nn::ldn::SecurityParameter const&, nn::ldn::UserConfig const&, int)",
    "nn::ldn::Disconnect()",
    "nvnBootstrapLoader",
    "nvnDeviceGetProcAddress",
};

// Every registered name with what c++filt makes of it.
std::map<std::string, std::string> demangled_table() {
  // Declared first, so this object lives until the function returns, after the pipe that reads the
  // names file has been closed.
  temp_dir dir;
  std::string names;
  // Keeps the names in the sequence they are written to the file. c++filt answers with one line
  // for each input line, so output line i belongs to order[i].
  std::vector<std::string> order;
  // With no table the start is null and the loop ends at once. Entries without a name are skipped,
  // and the comma joins both appends under that one test, so the file and order cannot drift
  // apart.
  for (const hle_impl *r = __start_hle_impls; r && r < __stop_hle_impls; r++)
    if (r->name) names += std::string(r->name) + "\n", order.push_back(r->name);
  // The input goes through a file because popen connects just one direction, and that one is
  // needed for the output. It must be complete before the command starts.
  write_file(dir / "names", names);
  // The / operator binds tighter than +, so the path is built first and then appended to the
  // command text.
  FILE *p = popen(("c++filt < " + dir / "names").c_str(), "r");
  // The key is the registered name, so a name registered twice ends up as one entry.
  std::map<std::string, std::string> out;
  // A demangled line has to fit here with its newline; fgets would hand over a longer one in
  // pieces, and every later name would be paired with the wrong text.
  char line[4096];
  // If the command cannot be started, p is null and the map stays empty, which the first test
  // below reports. The bound on i keeps surplus output from indexing past order.
  for (size_t i = 0; p && fgets(line, sizeof line, p) && i < order.size(); i++) {
    std::string s(line);
    // fgets keeps the newline, which would make every comparison with the signature list fail.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    // c++filt passes on unchanged what it cannot decode, so a plain C name such as
    // nvnBootstrapLoader maps to itself. Both tests depend on this.
    out[order[i]] = s;
  }
  if (p) pclose(p);
  return out;
}

// Checks one direction: each listed signature must come from some registered name. A registered
// name whose signature is not in the list does not fail here, so a new replacement needs its own
// line in k_signatures to be covered.
TEST(HleNames, EverySignatureIsRegisteredUnderItsMangledName) {
  std::map<std::string, std::string> table = demangled_table();
  // Stops with a single failure when there is no table at all, instead of reporting every
  // signature as missing.
  ASSERT_FALSE(table.empty());
  // Different mangled names can demangle to the same text, as the C1 and C2 variants of a
  // constructor do. The set merges them, so one registered variant is enough to satisfy the check.
  std::set<std::string> signatures;
  for (auto &[name, text] : table) signatures.insert(text);
  // The match is on exact text, so entries must use c++filt's spelling, such as "char const*" and
  // not "const char*". This is what exposes a wrong parameter type: a size mangled as m reads
  // "unsigned long" and misses an entry with "unsigned int", which is mangled as j.
  for (const char *sig : k_signatures) EXPECT_TRUE(signatures.count(sig)) << "not registered: " << sig;
}

// Covers the whole table, including names whose signatures are not listed above, but shows only
// that each can be decoded, not that it names the intended function.
TEST(HleNames, EveryMangledNameDemangles) {
  for (auto &[name, text] : demangled_table())
    if (name.rfind("_Z", 0) == 0) {
      // Unchanged text means that decoding failed. The prefix test above keeps plain C names out,
      // since for them unchanged text is the correct result.
      EXPECT_NE(name, text) << "c++filt cannot read " << name;
    }
}

}  // namespace
