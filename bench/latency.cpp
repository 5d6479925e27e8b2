/*
 * Works out how long after each burst's sound fell due the PTT line switched, and condenses a list
 * of such delays into three figures. delays_of pairs each burst with one switch on and one off,
 * scores every buffer phase against all the pairs, and only then computes the delays, since the
 * floors depend on the phase chosen. Frame numbers become times through due_ns alone, so it must
 * use the clock of the recorded changes.
 */
#include "latency.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelmora::bench {

namespace {
// End (exclusive) of the buffer holding `frame`, buffers starting at `phase`.
std::int64_t end_of_buffer_with(std::int64_t frame, int phase, std::int64_t buffer)
{
    // The remainder is normalised because % goes negative for a frame before `phase`: frame 1000,
    // phase 1020, buffer 1024 gives -20, then 1004, and the end is 1020.
    return frame - ((frame - phase) % buffer + buffer) % buffer + buffer;
}

// End of the first buffer that starts at or after `frame`.
std::int64_t end_of_buffer_from(std::int64_t frame, int phase, std::int64_t buffer)
{
    // A buffer begun before `frame` also holds earlier frames, so it is passed over: with phase 0
    // and buffer 1024, frames 1000 and 1024 both give 2048.
    const std::int64_t into = ((frame - phase) % buffer + buffer) % buffer;
    return frame + (into == 0 ? 0 : buffer - into) + buffer;
}

double ms(std::int64_t ns)
{
    return double(ns) / 1e6;
}
} // namespace

spread spread_of(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const auto rank = [&](double q) {
        // Nearest rank: 50 values at q = 0.99 give ceil(49.5) - 1 = 49, the largest. A q of 0
        // would index before the start.
        return values[std::size_t(std::ceil(q * double(values.size()))) - 1];
    };
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, rank(0.99), values.back()};
}

burst_delays delays_of(const std::vector<std::int64_t> &onsets,
                       const std::vector<std::int64_t> &releases,
                       const std::vector<testbench::ptt_change> &changes,
                       const std::function<std::int64_t(std::int64_t)> &due_ns, std::int64_t buffer)
{
    burst_delays out;
    std::vector<std::int64_t> on_ns, off_ns;
    std::vector<std::size_t> matched;
    for (std::size_t k = 0; k < onsets.size(); ++k) {
        const std::int64_t from = due_ns(onsets[k]);
        // The next onset bounds the search, so a burst without a switch cannot take its
        // successor's.
        const std::int64_t until = k + 1 < onsets.size() ? due_ns(onsets[k + 1])
                                                         : std::numeric_limits<std::int64_t>::max();
        auto on = std::find_if(changes.begin(), changes.end(),
                               [&](const auto &c) { return c.on && c.ns >= from && c.ns < until; });
        auto off = on == changes.end() ? changes.end()
                                       : std::find_if(on, changes.end(), [&](const auto &c) {
                                             return !c.on && c.ns < until;
                                         });
        if (off == changes.end()) {
            ++out.missed;
            continue;
        }
        matched.push_back(k);
        on_ns.push_back(on->ns);
        off_ns.push_back(off->ns);
    }

    std::int64_t best_margin = std::numeric_limits<std::int64_t>::min();
    for (int phase = 0; phase < buffer; ++phase) {
        std::int64_t margin = std::numeric_limits<std::int64_t>::max();
        for (std::size_t n = 0; n < matched.size(); ++n) {
            const std::size_t k = matched[n];
            margin =
                std::min({margin, on_ns[n] - due_ns(end_of_buffer_with(onsets[k], phase, buffer)),
                          off_ns[n] - due_ns(end_of_buffer_from(releases[k], phase, buffer))});
        }
        // Strictly greater, so the lowest phase wins a tie, and phase 0 stands when nothing
        // matched.
        if (margin > best_margin) {
            best_margin = margin;
            out.phase = phase;
        }
    }

    for (std::size_t n = 0; n < matched.size(); ++n) {
        const std::size_t k = matched[n];
        const std::int64_t key_end = due_ns(end_of_buffer_with(onsets[k], out.phase, buffer));
        const std::int64_t release_end = due_ns(end_of_buffer_from(releases[k], out.phase, buffer));
        // Each delay splits in two: a switch 60 ms after the onset fell due, with the buffer's end
        // at 40 ms, gives a floor of 40 and 20 after the buffer.
        out.keying.push_back(ms(on_ns[n] - due_ns(onsets[k])));
        out.release.push_back(ms(off_ns[n] - due_ns(releases[k])));
        out.key_floor.push_back(ms(key_end - due_ns(onsets[k])));
        out.release_floor.push_back(ms(release_end - due_ns(releases[k])));
        out.key_after_buffer.push_back(ms(on_ns[n] - key_end));
        out.release_after_buffer.push_back(ms(off_ns[n] - release_end));
    }
    return out;
}

} // namespace kelmora::bench
