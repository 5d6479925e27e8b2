#include "soak_audio.h"

#include <algorithm>
#include <random>

namespace kelmora::bench {

namespace {
constexpr int lead_blocks = 40; // silence first: Kelmora settles released
constexpr int tail_blocks = 80; // and last, so the final release is heard
constexpr int frame_bytes = 4;

void put_block(QByteArray &raw, qsizetype block, bool loud, int amplitude, std::mt19937 &random)
{
    auto *out = reinterpret_cast<std::int16_t *>(raw.data()) + block * soak_audio::block_frames * 2;
    std::uniform_int_distribution<int> quiet(-soak_audio::quiet_at_most, soak_audio::quiet_at_most);
    std::uniform_int_distribution<int> level(soak_audio::loud_at_least, amplitude);
    std::bernoulli_distribution positive(0.5);
    for (int frame = 0; frame < soak_audio::block_frames; ++frame) {
        if (loud) {
            // Opposite signs in the two channels: one of them is the
            // frame's peak, at least loud_at_least, whatever the sign.
            const int sample = positive(random) ? level(random) : -level(random);
            out[2 * frame] = static_cast<std::int16_t>(sample);
            out[2 * frame + 1] = static_cast<std::int16_t>(-sample);
        } else {
            out[2 * frame] = static_cast<std::int16_t>(quiet(random));
            out[2 * frame + 1] = static_cast<std::int16_t>(quiet(random));
        }
    }
}
} // namespace

soak_audio make_soak_audio(double seconds, int key_after, int release_after, std::uint32_t seed)
{
    // Kelmora's buffers need not start where the blocks do: a buffer then
    // takes the end of one block and the start of the next, and sees a
    // burst of n blocks as n + 1 loud loops and a gap of n blocks as n - 1
    // quiet ones. The lengths keep clear of the rules' edges by that one
    // loop, so a burst keys and a pause releases either way, and a gap
    // never releases.
    const int shortest_burst = std::max(2, key_after + 1);
    const int longest_gap = std::max(0, release_after - 2);
    const int shortest_pause = release_after + 2;

    std::mt19937 random(seed);
    std::uniform_int_distribution<int> burst(shortest_burst, shortest_burst + 28); // to ~1.4 s
    std::uniform_int_distribution<int> gap(std::min(1, longest_gap), longest_gap);
    std::uniform_int_distribution<int> pause(shortest_pause, shortest_pause + 90); // to ~4.7 s
    std::uniform_int_distribution<int> bursts_a_sentence(1, 12);
    std::uniform_int_distribution<int> amplitude(3000, 26000);

    const auto total = static_cast<qsizetype>(seconds * 22000 / soak_audio::block_frames);
    soak_audio audio;
    audio.loud.assign(
        static_cast<std::size_t>(std::max<qsizetype>(total, lead_blocks + tail_blocks)), false);
    const qsizetype last_sound = qsizetype(audio.loud.size()) - tail_blocks;
    qsizetype at = lead_blocks;
    while (at < last_sound) {
        const int count = bursts_a_sentence(random);
        for (int n = 0; n < count && at < last_sound; ++n) {
            const qsizetype end = std::min(last_sound, at + burst(random));
            if (end - at < shortest_burst)
                break;
            std::fill(audio.loud.begin() + at, audio.loud.begin() + end, true);
            at = end + (n + 1 < count ? gap(random) : 0);
        }
        at += pause(random);
    }

    audio.raw.resize(qsizetype(audio.loud.size()) * soak_audio::block_frames * frame_bytes);
    int level = amplitude(random);
    for (qsizetype block = 0; block < qsizetype(audio.loud.size()); ++block) {
        if (audio.loud[block] && (block == 0 || !audio.loud[block - 1]))
            level = amplitude(random); // each burst its own loudness
        put_block(audio.raw, block, audio.loud[block], level, random);
    }
    return audio;
}

} // namespace kelmora::bench
