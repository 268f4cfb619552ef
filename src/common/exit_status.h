#pragma once

// How the programs of the product end, as their supervisors read it: the
// systemd units restart a program that ends with kExitStatusRestart (or is
// killed by a signal it did not ask for), and so does the self-supervisor
// of a session without systemd. Any other status means "stay stopped".
namespace lumeport {

inline constexpr int kExitStatusStop = 0;
// EX_TEMPFAIL of sysexits.h: the program ended itself so that it is started again.
inline constexpr int kExitStatusRestart = 75;

} // namespace lumeport
