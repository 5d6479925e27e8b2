// kelmora-devices: prints the capture devices of a fresh start of PortAudio
// for the list window of Kelmora's "Suchen" button. Kelmora's own PortAudio
// stays started for its capture and so keeps the device list of its start;
// this short-lived process sees the cards plugged in since, as the next
// start of Kelmora will.
#include "capture_devices.h"
#include "device_lines.h"

#include <cstdio>

#if defined(__linux__)
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

using namespace kelmora;

namespace {
// Kelmora gives up waiting after 5 s and kills it; this is for the case that
// nobody is left to do so.
constexpr unsigned int own_time_limit_s = 20;
} // namespace

int main()
{
#if defined(__linux__)
    // Ends with Kelmora, and in any case after a while: a driver that hangs
    // the scan must not leave a process behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(own_time_limit_s);
#endif
    device_listing listing;
    if (!list_capture_devices(listing.devices, listing.failure) && listing.failure.empty())
        listing.failure = "Das Audiosystem meldet einen Fehler ohne Text.";
    const std::string text = device_lines(listing);
    const bool written =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    return written && listing.failure.empty() ? 0 : 1;
}
