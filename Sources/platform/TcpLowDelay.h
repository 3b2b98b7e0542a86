#pragma once

// Qt's HTTP client leaves Nagle's algorithm on: the last part of an upload waits for the
// peer's acknowledgement of the rest, and a peer that delays it (40 ms on Linux) holds the
// whole request. Every request of ours is answered before the next is written, so each
// connection sends at once.
namespace TcpLowDelay {

// Switches Nagle's algorithm off on every TCP connection the process has open.
void applyToOpenConnections();

}
