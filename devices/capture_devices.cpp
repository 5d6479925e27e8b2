/*
 * Finds the sound devices that can capture, either as a full list or as the one device whose name
 * contains a given text. Both entry points hold a start of PortAudio for the whole call and read
 * host API 0 through the same function; the search then test-opens only the devices whose name
 * matched. Device numbers are positions within host API 0 and are turned into PortAudio's global
 * index just before use. Results leave as copied numbers and strings, so they outlive the stop at
 * the end of the call.
 */
#include "capture_devices.h"

#include "capture_format.h"
#include "name_text.h"

#include <portaudio.h>

namespace kelmora {

namespace {

// What level_input opens: 16 bit, in Kelmora's format or the card's own. A
// device that takes neither is no use.
constexpr PaSampleFormat sample_format = paInt16;
// Used in the search's error texts, so it has to agree with first_format and with the fallback in
// open_in_some_format.
const char *const capture_format_text =
    "2 Kanälen, 16 Bit und 22000 Hz oder mit 16 Bit in ihrem eigenen Format";

// One start of PortAudio, stopped again at the end of the scope. Starts nest:
// only the last stop of all closes streams and forgets the devices.
class portaudio_start {
public:
    portaudio_start() : err_(Pa_Initialize()) {}
    ~portaudio_start()
    {
        // A start that failed must not be paired with a stop: the stop would count against a start
        // held elsewhere in the process.
        if (err_ == paNoError)
            Pa_Terminate();
    }
    // A copy would stop PortAudio twice for one start.
    portaudio_start(const portaudio_start &) = delete;
    portaudio_start &operator=(const portaudio_start &) = delete;

    bool failed(std::string &error) const
    {
        if (err_ == paNoError)
            return false;
        error = std::string("Das Audiosystem lässt sich nicht starten (PortAudio: ") +
                Pa_GetErrorText(err_) + ").";
        return true;
    }

private:
    PaError err_;
};

std::string pa_text(PaError err)
{
    std::string text = std::string("PortAudio: ") + Pa_GetErrorText(err);
    // The host's own error text belongs to this code only; for another code it could be left over
    // from an earlier failure.
    const PaHostErrorInfo *host =
        err == paUnanticipatedHostError ? Pa_GetLastHostErrorInfo() : nullptr;
    if (host != nullptr && host->errorText != nullptr && host->errorText[0] != '\0')
        text += std::string(", ") + host->errorText;
    return text;
}

// Fills `devices` in host API order. On false the devices read before the failing one stay in the
// vector, so a caller can still show them. PortAudio must be started.
bool read_capture_devices(std::vector<capture_device> &devices, std::string &error)
{
    devices.clear();
    const PaHostApiInfo *api = Pa_GetHostApiInfo(0);
    if (api == nullptr) {
        error = "Das Audiosystem meldet keine Geräteschnittstelle (PortAudio: Host-API 0 fehlt).";
        return false;
    }
    const int numdevices = api->deviceCount;
    for (int i = 0; i < numdevices; ++i) {
        const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(0, i);
        // A negative index is PortAudio's error code for the conversion, so it must not be looked
        // up as a device, and it supplies the error text below.
        const PaDeviceInfo *info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
        if (info == nullptr) {
            error = "Das Audiosystem liefert zu Gerät " + std::to_string(i) +
                    " keine Angaben (PortAudio: " +
                    (index < 0 ? Pa_GetErrorText(index) : "keine Geräteinformation") + ").";
            return false;
        }
        // Devices that only play are skipped but keep their number: with a playback device at 0
        // and a microphone at 1, the list holds just 1.
        if (info->maxInputChannels > 0)
            devices.push_back({i, info->name != nullptr ? info->name : ""});
    }
    return true;
}

// paNoError if device `index` of host API 0 takes a capture stream as
// level_input opens it. PortAudio opens the device to find out, and closes
// it again.
PaError opens_for_capture(int index)
{
    const PaDeviceIndex device = Pa_HostApiDeviceIndexToDeviceIndex(0, index);
    const PaDeviceInfo *info = device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
    // The caller takes paNoError as a match, so a missing device has to come back as an error: the
    // conversion's own code if there is one.
    if (info == nullptr)
        return device < 0 ? device : paInvalidDevice;
    PaStreamParameters input{};
    input.device = device;
    input.sampleFormat = sample_format;
    input.suggestedLatency = info->defaultLowInputLatency;
    capture_format opened;
    return open_in_some_format(
        *info,
        [&](const capture_format &format) {
            // The rate is passed separately, but the channel count travels in `input` and has to
            // be set anew for each format tried.
            input.channelCount = format.channels;
            return Pa_IsFormatSupported(&input, nullptr, format.rate);
        },
        opened);
}

// "3", "1 und 3", "1, 3 und 5"
std::string numbers_text(const std::vector<int> &numbers)
{
    std::string text;
    for (std::size_t n = 0; n < numbers.size(); ++n) {
        // For 1, 3 and 5 the comma goes before n = 1 and the "und" before n = 2, where n + 1
        // reaches the size.
        if (n > 0)
            text += n + 1 == numbers.size() ? " und " : ", ";
        text += std::to_string(numbers[n]);
    }
    return text;
}

// Why the search did not find exactly one device, with the list: `lines`
// has a line for each capture device, the matches marked; `opening` and
// `not_opening` hold the matches that take the stream and those that do not.
std::string search_failure(const std::string &quoted, const std::vector<std::string> &lines,
                           const std::vector<int> &opening, const std::vector<int> &not_opening)
{
    // `lines` has an entry for every capture device, matching or not, so empty means there is none
    // at all. Expects that `opening` does not hold exactly one number, since that is a success.
    if (lines.empty())
        return "Keine Soundkarte hat " + quoted +
               " im Namen: es ist keine Soundkarte vorhanden, die aufnehmen kann.";
    std::string error;
    if (opening.size() > 1) {
        error = quoted + " steht im Namen von " + std::to_string(opening.size()) +
                " Soundkarten, die aufnehmen können (" + numbers_text(opening) +
                "); Kelmora nimmt keine davon, damit es nicht vom falschen Eingang tastet.";
    } else if (not_opening.size() == 1) {
        error = quoted + " steht im Namen der Soundkarte " + numbers_text(not_opening) +
                ", aber sie lässt sich nicht mit " + capture_format_text + " zum Aufnehmen öffnen.";
    } else if (!not_opening.empty()) {
        error = quoted + " steht im Namen von " + std::to_string(not_opening.size()) +
                " Soundkarten (" + numbers_text(not_opening) +
                "), aber keine davon lässt sich mit " + capture_format_text +
                " zum Aufnehmen öffnen.";
    } else {
        error = "Keine Soundkarte, die aufnehmen kann, hat " + quoted + " im Namen.";
    }
    error += "\nSoundkarten, die aufnehmen können";
    // The legend explains only the marks that occur in the list; without a match it is left out.
    if (!opening.empty() || !not_opening.empty()) {
        error += " (";
        if (!opening.empty())
            error += "* = " + quoted + " steht im Namen";
        if (!opening.empty() && !not_opening.empty())
            error += "; ";
        if (!not_opening.empty())
            error += "- = steht im Namen, lässt sich aber nicht mit " +
                     std::string(capture_format_text) + " öffnen";
        error += ")";
    }
    error += ":";
    for (const std::string &line : lines)
        error += "\n" + line;
    return error;
}

} // namespace

bool list_capture_devices(std::vector<capture_device> &devices, std::string &error)
{
    devices.clear();
    const portaudio_start portaudio;
    // The devices are read only after a successful start, and before `portaudio` goes out of scope
    // and stops it.
    return !portaudio.failed(error) && read_capture_devices(devices, error);
}

bool find_capture_device(std::string_view part, capture_device &found, std::string &error)
{
    // Has to live until the return: the numbers in `devices` are looked up again by
    // opens_for_capture and hold only for this start.
    const portaudio_start portaudio;
    std::vector<capture_device> devices;
    if (portaudio.failed(error) || !read_capture_devices(devices, error))
        return false;

    // Each device's line in the list, and which of them the name picks.
    std::vector<std::string> lines;
    std::vector<int> opening, not_opening;
    // Points into `devices`, which must not change from here on.
    const capture_device *pick = nullptr;
    for (const capture_device &device : devices) {
        const std::string line = std::to_string(device.index) + " = " + name_utf8(device.name);
        // The name is checked first, so that cards nobody asked for are not opened; they still get
        // a line for the error text.
        if (!name_contains(device.name, part)) {
            lines.push_back("  " + line);
            continue;
        }
        const PaError err = opens_for_capture(device.index);
        if (err == paNoError) {
            lines.push_back("* " + line);
            opening.push_back(device.index);
            pick = &device;
        } else {
            // pa_text has to run before the next device is tried, because a later host error would
            // replace the details it reads.
            lines.push_back("- " + line + " (" + pa_text(err) + ")");
            not_opening.push_back(device.index);
        }
    }
    // Matches that do not open do not count against the one that does: with two matches of which
    // one opens, that one is taken. `found` is left alone on failure.
    if (opening.size() == 1) {
        found = *pick;
        return true;
    }

    error = search_failure("„" + name_utf8(part) + "“", lines, opening, not_opening);
    return false;
}

} // namespace kelmora
