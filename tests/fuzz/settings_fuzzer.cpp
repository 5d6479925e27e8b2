// libFuzzer target for the settings parser. Every input must either be
// accepted with every value in range and every text UTF-8, or rejected with
// UTF-8 reports that each name a line or the missing key.
#include "settings.h"
#include "text_decoding.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view file_name = "config";

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool starts_with(const std::string &text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

void check_decimal(const kelmora::decimal &d)
{
    require(std::isfinite(d.value) && std::fabs(d.value) <= 1e15);
    require(d.text == kelmora::decimal_text(d.value));
    require(d.text.find('e') == std::string::npos);
}

void check_text(const std::string &text)
{
    require(text.find('\0') == std::string::npos && kelmora::valid_utf8(text));
}

// Stands in for Hamlib: knows the odd model numbers and 2 (rigctld).
bool odd_rig_known(int model)
{
    require(model > 0);
    return model % 2 == 1 || model == 2;
}

void check(const kelmora::settings_result &result, bool rigs_checked)
{
    if (result.value) {
        require(result.problems.empty());
        const kelmora::settings &v = *result.value;
        for (const std::string *text : {&v.p, &v.t, &v.c_name, &v.rig_port})
            check_text(*text);
        require(v.c >= 0 && (v.c_name.empty() || v.c == 0));
        require(std::llabs(v.x) <= 1'000'000'000'000'000 &&
                std::llabs(v.y) <= 1'000'000'000'000'000);
        check_decimal(v.i);
        require(v.i.value > 0); // silence must never key
        check_decimal(v.s);
        check_decimal(v.a);
        require(v.tot >= 0 && v.tot <= 86400);
        if (v.ptt == kelmora::ptt_output::lines) {
            require(!v.p.empty() && (v.dtr || v.rts));
            require(v.rig == 0 && v.rig_port.empty() && v.rig_speed == 0);
        } else {
            require(v.ptt == kelmora::ptt_output::cat && v.dtr && v.rts);
            require(v.rig > 0 && v.rig_speed >= 0 && (v.rig != 2 || !v.rig_port.empty()));
            require(!rigs_checked || odd_rig_known(v.rig));
        }
        return;
    }
    require(!result.problems.empty());
    for (const std::string &problem : result.problems) {
        require(starts_with(problem, "config, Zeile ") || starts_with(problem, "config: »"));
        check_text(problem);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const kelmora::settings_result any_rig = kelmora::parse_settings(text, file_name);
    check(any_rig, false);
    const kelmora::settings_result known_rigs =
        kelmora::parse_settings(text, file_name, odd_rig_known);
    check(known_rigs, true);
    // Checking the model can only take a file away, never let one through.
    require(!known_rigs.value || any_rig.value);
    return 0;
}
