// Connection caps: how many connections the server holds at once, in all
// and from one client address.
//
// Every connection holds a thread (or a process) and a few descriptors
// for as long as it stays open, whether its client sends anything or not.
// The request loop ends a connection whose client takes too long over a
// request (zelsrvr_request.h); the caps keep the connections open at once
// below what the server can hold while that runs its course, and keep one
// address from taking all of them. A connection over a cap is closed as
// soon as it is accepted. Refusals are counted, and logged (message 1014)
// when the first one comes and then at most once a second, with the number
// refused since the last message.
//
// The accepting process keeps the count: in thread mode its connection
// threads give their places back as they end, in process mode the
// accepting loop gives back the place of each connection process it finds
// ended. The caps are read from the settings when the accept loop starts
// (KovSERVP_ConnectionCapsInit).

#ifndef SERVER_ZELSRVR_ADMIT_H_
#define SERVER_ZELSRVR_ADMIT_H_

#include <netdb.h>

#include <cstdint>
#include <string>

// The caps in force.
struct KovSERVPConnectionCaps {
    long total = 0;        // connections at once in all
    long per_address = 0;  // connections at once from one client address
};

// Reads ZEL_MAX_CONNECTIONS and ZEL_MAX_CONNECTIONS_PER_ADDRESS: a total of
// 0 is what the descriptor limit allows at three descriptors a connection
// (with 64 kept for the server itself), or with `processes` (a connection
// is a process) 1,000; a per-address cap of 0 a quarter of the total; each
// at least 1. Forgets every place taken.
KovSERVPConnectionCaps KovSERVP_ConnectionCapsInit(bool processes);

// A refusal to log: the cap that was full as the message names it, and
// the client's address.
struct KovSERVPRefusal {
    bool log = false;
    std::string cap;
    std::string address;
};

// Takes a place for a connection from `address` under `key` (unique among
// the places taken): true; or false when a cap is full, with *refusal set
// to what to log, if anything. Safe from several threads at once.
bool KovSERVP_ConnectionTake(const char* address, std::uint64_t key, KovSERVPRefusal* refusal);
// Gives the place of `key` back; nothing when it holds none.
void KovSERVP_ConnectionGive(std::uint64_t key);
// Moves the place of `from` to `to`.
void KovSERVP_ConnectionRekey(std::uint64_t from, std::uint64_t to);

// The numeric address of the peer of the connected socket `fd` into `out`;
// empty when it cannot be had. What connections and failed logons are
// counted by.
void KovSERVP_PeerAddress(int fd, char (&out)[NI_MAXHOST]);

#endif  // SERVER_ZELSRVR_ADMIT_H_
