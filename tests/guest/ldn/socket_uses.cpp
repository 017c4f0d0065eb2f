// Takes the address of every declaration in socket_decls.h, so that the ARM compiler's object file lists
// each name as an undefined symbol; the runtime's registered set is checked against that list.
#include "socket_decls.h"

using namespace nn::socket;

void *socket_uses[] = {
    (void *)Initialize,   (void *)Finalize,     (void *)GetLastErrno, (void *)Socket,
    (void *)Close,        (void *)Bind,         (void *)Listen,       (void *)Accept,
    (void *)Connect,      (void *)Send,         (void *)SendTo,       (void *)Recv,
    (void *)RecvFrom,     (void *)Shutdown,     (void *)Poll,         (void *)Fcntl,
    (void *)SetSockOpt,   (void *)GetSockOpt,   (void *)GetSockName,  (void *)GetPeerName,
    (void *)GetAddrInfo,  (void *)FreeAddrInfo, (void *)GetHostByName,
    (void *)nnsocketGetLastErrno, (void *)nnsocketSetLastErrno, (void *)nnsocketSocket,
    (void *)nnsocketClose, (void *)nnsocketBind, (void *)nnsocketConnect, (void *)nnsocketSend,
    (void *)nnsocketRecv, (void *)nnsocketPoll, (void *)nnsocketFcntl, (void *)nnsocketSetSockOpt,
    (void *)nnsocketGetSockOpt, (void *)nnsocketGetSockName, (void *)nnsocketGetPeerName,
    (void *)nnsocketGetHostByNameWithOptions, (void *)nnsocketRequestCancelHandle, (void *)nnsocketCancel,
};
