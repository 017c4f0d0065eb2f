// Takes the address of every declaration in ldn_decls.h, so that the ARM compiler's object file lists
// each mangled name as an undefined symbol; the runtime's registered set is checked against that list.
#include "ldn_decls.h"

using namespace nn::ldn;

void *ldn_uses[] = {
    (void *)Initialize,
    (void *)Finalize,
    (void *)GetState,
    (void *)GetDisconnectReason,
    (void *)AttachStateChangeEvent,
    (void *)GetNetworkInfo,
    (void *)GetIpv4Address,
    (void *)GetSecurityParameter,
    (void *)GetNetworkConfig,
    (void *)OpenAccessPoint,
    (void *)CloseAccessPoint,
    (void *)CreateNetwork,
    (void *)CreateNetworkPrivate,
    (void *)DestroyNetwork,
    (void *)SetAdvertiseData,
    (void *)SetStationAcceptPolicy,
    (void *)Reject,
    (void *)OpenStation,
    (void *)CloseStation,
    (void *)Scan,
    (void *)(nn::Result(*)(NetworkInfo const &, SecurityConfig const &, UserConfig const &, int, ConnectOption))Connect,
    (void *)(nn::Result(*)(NetworkInfo const &, SecurityConfig const &, UserConfig const &, int))Connect,
    (void *)ConnectPrivate,
    (void *)Disconnect,
};
