// The scripted loopback peer of the remote protocol's tests, built into the
// cursor's remote tests too (test support is taken from a test's own
// directory).
#include "engine/storage/remote/tests/loopback_peer.cpp"
