#include "capture_devices.h"

#include <portaudio.h>

namespace kelmora {

bool list_capture_devices(std::vector<capture_device> &devices, std::string &error)
{
    devices.clear();
    const PaError err = Pa_Initialize();
    if (err != paNoError) {
        error = std::string("Das Audiosystem lässt sich nicht starten (PortAudio: ") +
                Pa_GetErrorText(err) + ").";
        return false;
    }
    const PaHostApiInfo *api = Pa_GetHostApiInfo(0);
    if (api == nullptr) {
        error = "Das Audiosystem meldet keine Geräteschnittstelle (PortAudio: Host-API 0 fehlt).";
        return false;
    }
    const int numdevices = api->deviceCount;
    for (int i = 0; i < numdevices; ++i) {
        const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(0, i);
        const PaDeviceInfo *info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
        if (info == nullptr) {
            error = "Das Audiosystem liefert zu Gerät " + std::to_string(i) +
                    " keine Angaben (PortAudio: " +
                    (index < 0 ? Pa_GetErrorText(index) : "keine Geräteinformation") + ").";
            return false;
        }
        if (info->maxInputChannels > 0)
            devices.push_back({i, info->name != nullptr ? info->name : ""});
    }
    return true;
}

} // namespace kelmora
