// libFuzzer target for the settings parser. Every input must either be
// accepted with all eight values in range, or rejected with reports that each
// name a line or the missing key.
#include "settings.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const kelmora::settings_result result = kelmora::parse_settings(text, file_name);
    if (result.value) {
        require(result.problems.empty());
        const kelmora::settings &v = *result.value;
        require(!v.p.empty());
        require(v.p.find('\0') == std::string::npos && v.t.find('\0') == std::string::npos);
        require(v.c >= 0);
        require(std::llabs(v.x) <= 1'000'000'000'000'000 &&
                std::llabs(v.y) <= 1'000'000'000'000'000);
        check_decimal(v.i);
        check_decimal(v.s);
        check_decimal(v.a);
        return 0;
    }
    require(!result.problems.empty());
    for (const std::string &problem : result.problems)
        require(starts_with(problem, "config, Zeile ") || starts_with(problem, "config: »"));
    return 0;
}
