#pragma once

#include <cstdint>

class QProcess;

namespace kelmora::testbench {

// Now on CLOCK_MONOTONIC, in ns: the clock the line recorder stamps with, so
// times taken here and logged line changes can be compared.
std::int64_t monotonic_ns();

// Asks a child process to end, and kills it if it has not within a while.
void stop_process(QProcess &process);

} // namespace kelmora::testbench
