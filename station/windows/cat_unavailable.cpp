// Kelmora for Windows is built without Hamlib: ptt = cat is wrong in the
// settings file there, with a message that says so and what to use instead.
// The rig numbers are Hamlib's, which is not there to ask; the output
// refuses to open should it be asked all the same.
#include "ptt_cat.h"

namespace kelmora {

struct cat_link {};

namespace {
const char *const not_on_windows =
    "PTT über CAT (ptt = cat) gibt es in Kelmora für Windows nicht: es ist ohne Hamlib gebaut. "
    "Bitte den Sender über DTR und RTS einer COM-Schnittstelle tasten (in der Datei config die "
    "Zeilen ptt, rig, rig_port und rig_speed entfernen und p = COM3 mit der Nummer aus dem "
    "Geräte-Manager eintragen) oder Kelmora unter Linux benutzen.";
} // namespace

bool cat_session::model_exists(int model)
{
    return model > 0;
}

std::string cat_session::model_name(int)
{
    return {};
}

// Without Hamlib nothing is known of the port a model takes.
bool cat_session::model_on_serial_line(int)
{
    return false;
}

std::string ptt_cat::missing_from_this_build()
{
    return not_on_windows;
}

ptt_cat::ptt_cat(cat_rig rig) : rig_(std::move(rig)) {}

ptt_cat::~ptt_cat() = default;

bool ptt_cat::open(std::string &error)
{
    error = not_on_windows;
    return false;
}

bool ptt_cat::key(std::string &error)
{
    error = not_on_windows;
    return false;
}

bool ptt_cat::unkey(std::string &error)
{
    error = not_on_windows;
    return false;
}

bool ptt_cat::release_now() noexcept
{
    return false;
}

bool ptt_cat::off_despite_fault() const
{
    return false;
}

bool ptt_cat::close()
{
    return false;
}

} // namespace kelmora
