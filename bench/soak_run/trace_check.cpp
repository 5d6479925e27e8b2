/*
 * Checks a recorded DTR/RTS trace against what the keying controller does with the same audio. The
 * trace and two replays, one with buffers aligned to the blocks and one with buffers lying across
 * two, are each reduced to alternating keyed and released runs, which are then compared index by
 * index. For that to work, all three begin at the first keyed run and drop a final released one.
 * Holds leave no mark in the trace, so their count comes from a replay.
 */
#include "trace_check.h"

#include <algorithm>

namespace kelmora::bench {

namespace {

struct run {
    bool keyed;
    std::int64_t loops;
};

// Keyed and released loops in a row, holds left out (they set no lines).
void add(std::vector<run> &runs, bool keyed)
{
    if (!runs.empty() && runs.back().keyed == keyed)
        ++runs.back().loops;
    else
        runs.push_back({keyed, 1});
}

// The runs from the first keyed one to the last, and the holds among them.
std::vector<run> replay(const std::vector<bool> &loud, keying_rules rules, bool straddled,
                        std::int64_t &holds)
{
    keying_controller controller(rules, 0, 0);
    // Kelmora has been released for a while before the audio starts.
    for (int n = 0; n < 100; ++n)
        controller.tick(0);
    std::vector<run> runs;
    std::int64_t holds_so_far = 0;
    holds = 0;
    for (std::size_t n = 0; n < loud.size(); ++n) {
        // A straddling buffer is loud if either of its two blocks is, so 3 loud blocks make 4 loud
        // loops, and a gap of 3 makes 2 quiet ones.
        const bool is_loud = loud[n] || (straddled && n + 1 < loud.size() && loud[n + 1]);
        const tick_outcome outcome = controller.tick(is_loud ? 32767 : 0);
        if (outcome == tick_outcome::hold) {
            if (!runs.empty())
                ++holds_so_far;
            continue;
        }
        if (runs.empty() && outcome == tick_outcome::released)
            continue;
        add(runs, outcome == tick_outcome::keyed);
        // Holds are taken over only at a keyed loop, which leaves out those after the last one:
        // keyed, hold, keyed, hold, released gives 1.
        if (outcome == tick_outcome::keyed)
            holds = holds_so_far;
    }
    if (!runs.empty() && !runs.back().keyed)
        runs.pop_back();
    return runs;
}

QString describe(const run &r)
{
    return QStringLiteral("%1 %2").arg(r.loops).arg(r.keyed ? "keyed" : "released");
}

} // namespace

trace_report check_trace(const std::vector<bool> &loud_blocks, keying_rules rules,
                         const std::vector<testbench::line_event> &events, std::int64_t end_ns)
{
    trace_report report;
    report.line_requests = std::int64_t(events.size());

    // Every keyed or released loop sets DTR, then RTS, to the same state.
    std::vector<run> seen;
    bool first_pair = true;
    // Pairs that start at or after end_ns stay out of the runs, though line_requests has counted
    // them.
    for (std::size_t n = 0; n < events.size() && events[n].ns < end_ns; n += 2) {
        const testbench::line_event &dtr = events[n];
        if (n + 1 >= events.size() || dtr.line != "DTR" || events[n + 1].line != "RTS" ||
            events[n + 1].on != dtr.on || dtr.failed || events[n + 1].failed) {
            report.problems.push_back(
                QStringLiteral("line request %1 is not a DTR, RTS pair of one state").arg(n));
            // After one broken pair the rest could be paired wrongly, so no runs are compared.
            return report;
        }
        if (first_pair) {
            first_pair = false; // the clearing right after opening the port
            if (dtr.on)
                report.problems.push_back(QStringLiteral("the port was not cleared after opening"));
            continue;
        }
        (dtr.on ? report.keyed_loops : report.released_loops) += 1;
        // This test must come before add, which would already have made the last run keyed.
        if (dtr.on && (seen.empty() || !seen.back().keyed))
            ++report.keyings;
        if (!seen.empty() || dtr.on)
            add(seen, dtr.on);
    }
    if (!seen.empty() && !seen.back().keyed)
        seen.pop_back(); // the last release lasts until the end

    std::int64_t holds_on = 0;
    std::int64_t holds_straddled = 0;
    const std::vector<run> on = replay(loud_blocks, rules, false, holds_on);
    const std::vector<run> straddled = replay(loud_blocks, rules, true, holds_straddled);
    if (on.size() != straddled.size()) {
        report.problems.push_back(QStringLiteral("the audio has bursts or gaps at a rule's edge"));
        return report;
    }
    // A differing count is reported, yet the leading runs are still compared, to show where the
    // two part.
    if (seen.size() != on.size()) {
        report.problems.push_back(
            QStringLiteral("the trace has %1 runs, the replay %2").arg(seen.size()).arg(on.size()));
    }
    int last_alignment = -1;
    for (std::size_t n = 0; n < std::min(seen.size(), on.size()); ++n) {
        const bool as_on = seen[n].keyed == on[n].keyed && seen[n].loops == on[n].loops;
        const bool as_straddled =
            seen[n].keyed == straddled[n].keyed && seen[n].loops == straddled[n].loops;
        ++report.runs_compared;
        if (!as_on && !as_straddled) {
            // The cap counts earlier problems too; runs_compared goes on counting past it.
            if (report.problems.size() < 10)
                report.problems.push_back(
                    QStringLiteral("run %1: %2 in the trace, the replay has "
                                   "%3 or %4")
                        .arg(n)
                        .arg(describe(seen[n]), describe(on[n]), describe(straddled[n])));
            continue;
        }
        if (as_on && as_straddled)
            continue; // says nothing about where the buffers fall
        const int alignment = as_straddled ? 1 : 0;
        report.runs_straddled += alignment;
        // Runs that fit both replays or neither leave last_alignment alone, so aligned, both,
        // straddled counts as one change.
        if (last_alignment >= 0 && alignment != last_alignment)
            ++report.alignment_changes;
        last_alignment = alignment;
    }
    // The holds of the whole trace are taken from the replay that the last decisive run fitted, or
    // from the aligned one if no run was decisive.
    report.hold_loops = last_alignment == 1 ? holds_straddled : holds_on;
    return report;
}

} // namespace kelmora::bench
