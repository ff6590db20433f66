// The result codes of the request operations (KovCS). Every operation returns
// one, the first member of every response carries it, and the client call
// returns the same numbers for what goes wrong on the way; the values are on
// the wire and never change. Operations name their results with these
// constants; a number outside them (a catalogue's or an exit's own) passes
// through the layers unchanged, but never onto the wire: the dispatcher
// answers it with 6.
#pragma once

#include <cstdint>

typedef std::int32_t KovCS;  // result code of a request

inline constexpr KovCS kKovCSOk = 0;
// The request was cancelled.
inline constexpr KovCS kKovCSCancelled = 1;
// No connection to the server (or the connection failed).
inline constexpr KovCS kKovCSNoConnection = 2;
// A text could not be converted between code pages.
inline constexpr KovCS kKovCSConvertFailed = 3;
// A library (the transport or the database driver) cannot be loaded or lacks an entry point.
inline constexpr KovCS kKovCSNoTransport = 4;
// Already exists, a duplicate key, or still referenced.
inline constexpr KovCS kKovCSExists = 5;
// General failure; the details are in the system log. Also the answer to a
// refused request.
inline constexpr KovCS kKovCSFailed = 6;
// The connection is busy with another exchange.
inline constexpr KovCS kKovCSBusy = 7;
// The request cannot be carried out with these arguments (also: a request
// code without an operation).
inline constexpr KovCS kKovCSNotPossible = 8;
inline constexpr KovCS kKovCSNoMemory = 9;
// Not applicable or not available (a stored object, an exit not in use, a
// segment not in the database).
inline constexpr KovCS kKovCSNotAvailable = 10;
// Not found, or no more rows (a query that ends on it reports 0).
inline constexpr KovCS kKovCSNotFound = 11;
// The password has expired; the logon still completes.
inline constexpr KovCS kKovCSPasswordExpired = 12;
inline constexpr KovCS kKovCSNotAuthorised = 13;
// The connection's inactivity limit was exceeded.
inline constexpr KovCS kKovCSTimedOut = 15;
// The request or protocol level is not supported by the peer.
inline constexpr KovCS kKovCSNotSupported = 16;
