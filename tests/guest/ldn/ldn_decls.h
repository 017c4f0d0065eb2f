// The console SDK's local-communication functions that the runtime replaces, declared as the game's code
// calls them, so that the ARM compiler spells their mangled names (the runtime's registered set is
// checked against the same names).
#pragma once

namespace nn {
class Result {
 public:
  int value;
};
namespace os {
struct SystemEventType;
}  // namespace os
namespace ldn {
struct NetworkInfo;
struct NetworkConfig;
struct SecurityConfig;
struct SecurityParameter;
struct UserConfig;
struct ScanFilter;
struct AddressEntry;
struct Ipv4Address {
  unsigned int raw;
};
struct SubnetMask {
  unsigned int raw;
};
struct ConnectOption {
  unsigned int raw;
};
enum State {};
enum DisconnectReason {};
enum AcceptPolicy {};

Result Initialize();
void Finalize();
State GetState();
DisconnectReason GetDisconnectReason();
void AttachStateChangeEvent(os::SystemEventType *event);
Result GetNetworkInfo(NetworkInfo *info);
Result GetIpv4Address(Ipv4Address *address, SubnetMask *mask);
Result GetSecurityParameter(SecurityParameter *parameter);
Result GetNetworkConfig(NetworkConfig *config);
Result OpenAccessPoint();
Result CloseAccessPoint();
Result CreateNetwork(NetworkConfig const &network, SecurityConfig const &security, UserConfig const &user);
Result CreateNetworkPrivate(NetworkConfig const &network, SecurityConfig const &security,
                            SecurityParameter const &parameter, UserConfig const &user, int count,
                            AddressEntry const *entries);
Result DestroyNetwork();
Result SetAdvertiseData(void const *data, unsigned int size);
Result SetStationAcceptPolicy(AcceptPolicy policy);
Result Reject(Ipv4Address address);
Result OpenStation();
Result CloseStation();
Result Scan(NetworkInfo *networks, int *count, int capacity, ScanFilter const &filter, int channel);
Result Connect(NetworkInfo const &network, SecurityConfig const &security, UserConfig const &user, int version,
               ConnectOption option);
Result Connect(NetworkInfo const &network, SecurityConfig const &security, UserConfig const &user, int version);
Result ConnectPrivate(NetworkConfig const &network, SecurityConfig const &security, SecurityParameter const &parameter,
                      UserConfig const &user, int version);
Result Disconnect();
}  // namespace ldn
}  // namespace nn
