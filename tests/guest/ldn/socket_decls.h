// The console SDK's socket functions that the runtime replaces, declared as the game's code calls them,
// so that the ARM compiler spells their names (the runtime's registered set is checked against them).
#pragma once

// Gives the ARM compiler just enough of the socket interface to name its functions: types and
// prototypes, with no bodies. C++ encodes parameter types into a symbol, so a changed type in the
// namespace yields a different name, while the extern "C" group contributes plain names alone. The
// socket structures can stay incomplete because they are used only through pointers, and they sit
// at global scope so that no namespace enters their encoding.
struct sockaddr;
struct pollfd;
struct addrinfo;
struct hostent;
typedef unsigned int socklen_t;
typedef unsigned int size_t;
typedef int ssize_t;
// This must stay unsigned long: on 32-bit ARM it is as wide as unsigned int, but a symbol spells
// the two as m and j, so swapping them would rename Poll.
typedef unsigned long nfds_t;

namespace nn {
namespace socket {
int Initialize(void *pool, size_t pool_size, size_t allocator_size, int concurrency);
int Finalize();
int GetLastErrno();
int Socket(int domain, int type, int protocol);
int Close(int socket);
int Bind(int socket, const sockaddr *address, socklen_t length);
int Listen(int socket, int backlog);
int Accept(int socket, sockaddr *address, socklen_t *length);
int Connect(int socket, const sockaddr *address, socklen_t length);
ssize_t Send(int socket, const void *data, size_t length, int flags);
ssize_t SendTo(int socket, const void *data, size_t length, int flags, const sockaddr *to, socklen_t to_length);
ssize_t Recv(int socket, void *buffer, size_t length, int flags);
ssize_t RecvFrom(int socket, void *buffer, size_t length, int flags, sockaddr *from, socklen_t *from_length);
int Shutdown(int socket, int how);
int Poll(pollfd *entries, nfds_t count, int timeout);
// The ellipsis is encoded too, as a final z: the parameters here become iiz, and dropping it would
// name another function.
int Fcntl(int socket, int command, ...);
int SetSockOpt(int socket, int level, int name, const void *value, socklen_t length);
int GetSockOpt(int socket, int level, int name, void *value, socklen_t *length);
int GetSockName(int socket, sockaddr *address, socklen_t *length);
int GetPeerName(int socket, sockaddr *address, socklen_t *length);
int GetAddrInfo(const char *node, const char *service, const addrinfo *hints, addrinfo **result);
void FreeAddrInfo(addrinfo *list);
hostent *GetHostByName(const char *name);
}  // namespace socket
}  // namespace nn

extern "C" {
// With C linkage a mistaken parameter type leaves the symbol unchanged, so comparing names cannot
// reveal it.
int nnsocketGetLastErrno();
void nnsocketSetLastErrno(int value);
int nnsocketSocket(int domain, int type, int protocol);
int nnsocketClose(int socket);
int nnsocketBind(int socket, const sockaddr *address, socklen_t length);
int nnsocketConnect(int socket, const sockaddr *address, socklen_t length);
ssize_t nnsocketSend(int socket, const void *data, size_t length, int flags);
ssize_t nnsocketRecv(int socket, void *buffer, size_t length, int flags);
int nnsocketPoll(pollfd *entries, nfds_t count, int timeout);
int nnsocketFcntl(int socket, int command, ...);
int nnsocketSetSockOpt(int socket, int level, int name, const void *value, socklen_t length);
int nnsocketGetSockOpt(int socket, int level, int name, void *value, socklen_t *length);
int nnsocketGetSockName(int socket, sockaddr *address, socklen_t *length);
int nnsocketGetPeerName(int socket, sockaddr *address, socklen_t *length);
hostent *nnsocketGetHostByNameWithOptions(const char *name, const void *options);
int nnsocketRequestCancelHandle();
int nnsocketCancel(int handle);
}
