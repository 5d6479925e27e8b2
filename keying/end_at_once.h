#pragma once

namespace kelmora {

// Ends the process on the spot, from any thread, when an orderly end can no
// longer be waited for; the caller has cleared PTT first. Nothing of the
// program runs after it: no destructors, no exit handlers, no flushing.
// On Linux it is _exit. On Windows it is TerminateProcess: _exit there runs
// every DLL's detach code first, which waits for the loader lock that a hung
// thread may hold.
[[noreturn]] void end_at_once(int code) noexcept;

} // namespace kelmora
