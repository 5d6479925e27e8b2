#include "cat_session.h"

#include <hamlib/rig.h>

#include <clocale>
#include <mutex>

namespace kelmora {

namespace {

void prepare_hamlib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Hamlib 4.5 sets LC_NUMERIC to "C" around its number parsing (as in
        // rig_open) and back to the name it saved, which that very switch
        // has freed: under a German locale it reads freed memory, and it
        // changes the whole process's locale from the worker thread. With
        // the process at "C" already, both switches change nothing. Kelmora
        // itself formats and parses numbers without the C library's locale.
        std::setlocale(LC_NUMERIC, "C");
        // Kelmora says what went wrong itself; Hamlib's trace on stderr would
        // bury the one line that matters.
        rig_set_debug(RIG_DEBUG_NONE);
        // Fills Hamlib's global list of models, once, before any thread
        // opens a rig: after this the list is only read.
        rig_load_all_backends();
    });
}

// Hamlib's own text for an error code. Hamlib 4.5's rigerror() appends its
// recent debug trace to it; rigerror2() gives the message alone.
std::string hamlib_text(int code)
{
    std::string text = rigerror2(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

int set_conf(RIG *rig, const char *name, const std::string &value)
{
    return rig_set_conf(rig, rig_token_lookup(rig, name), value.c_str());
}

} // namespace

cat_session::cat_session(cat_rig rig) : wanted_(std::move(rig)), port_(wanted_.port) {}

cat_session::~cat_session()
{
    close();
}

bool cat_session::model_exists(int model)
{
    prepare_hamlib();
    return rig_get_caps(model) != nullptr;
}

std::string cat_session::model_name(int model)
{
    prepare_hamlib();
    const rig_caps *caps = rig_get_caps(model);
    if (caps == nullptr)
        return {};
    return std::string(caps->mfg_name) + " " + caps->model_name;
}

std::string cat_session::unknown_model(int model)
{
    return "Hamlib kennt kein Funkgerät mit der Modellnummer " + std::to_string(model) +
           ". Bitte die Nummer (rig) in der Datei config berichtigen; „rigctl -l“ listet alle "
           "Modelle mit ihren Nummern.";
}

bool cat_session::open(std::string &error)
{
    prepare_hamlib();
    close();
    RIG *rig = rig_init(wanted_.model);
    if (rig == nullptr) {
        error = unknown_model(wanted_.model);
        return false;
    }
    int code = RIG_OK;
    if (!wanted_.port.empty())
        code = set_conf(rig, "rig_pathname", wanted_.port);
    port_ = rig->state.rigport.pathname;
    if (code == RIG_OK)
        code = set_conf(rig, "timeout", std::to_string(timeout_ms));
    if (code == RIG_OK)
        code = set_conf(rig, "retry", std::to_string(retries));
    // Only a serial line has a speed; a rig on the network ignores the setting.
    if (code == RIG_OK && wanted_.speed > 0 && rig->caps->port_type == RIG_PORT_SERIAL)
        code = set_conf(rig, "serial_speed", std::to_string(wanted_.speed));
    if (code != RIG_OK) {
        error = failure("nimmt die Einstellungen nicht an", "rig_set_conf", code) +
                " Bitte Anschluss (rig_port) und Geschwindigkeit (rig_speed) in der Datei config "
                "prüfen.";
        rig_cleanup(rig);
        return false;
    }
    code = rig_open(rig);
    if (code != RIG_OK) {
        error = failure("lässt sich über CAT nicht öffnen", "rig_open", code) + " " +
                (wanted_.model == netrigctl_model
                     ? "Bitte prüfen, ob rigctld läuft und unter dieser Adresse erreichbar ist "
                       "(rig_port = Rechner:Port, etwa localhost:4532)"
                     : "Bitte prüfen, ob das Funkgerät eingeschaltet und angeschlossen ist, ob "
                       "Modell (rig), Anschluss (rig_port) und Geschwindigkeit (rig_speed) "
                       "stimmen und ob Sie den Anschluss öffnen dürfen (unter Linux: Gruppe "
                       "dialout)") +
                "; „rigctl -l“ listet die Modellnummern.";
        rig_cleanup(rig);
        return false;
    }
    // Every question goes to the rig itself: a cached answer would hide a
    // rig that stopped answering.
    rig_set_cache_timeout_ms(rig, HAMLIB_CACHE_ALL, 0);
    rig_ = rig;
    return true;
}

bool cat_session::set_ptt(bool on, std::string &error)
{
    if (rig_ == nullptr) {
        error = "Die CAT-Verbindung zum Funkgerät " + rig_text() + " ist nicht offen.";
        return false;
    }
    const int code = rig_set_ptt(rig_, RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF);
    if (code != RIG_OK) {
        error =
            failure(on ? "bestätigt den Befehl PTT an nicht" : "bestätigt den Befehl PTT aus nicht",
                    "rig_set_ptt", code);
        return false;
    }
    return true;
}

bool cat_session::answers(std::optional<bool> &on, std::string &error)
{
    if (rig_ == nullptr) {
        error = "Die CAT-Verbindung zum Funkgerät " + rig_text() + " ist nicht offen.";
        return false;
    }
    ptt_t ptt = RIG_PTT_OFF;
    const int code = rig_get_ptt(rig_, RIG_VFO_CURR, &ptt);
    on.reset();
    if (code == RIG_OK)
        on = ptt != RIG_PTT_OFF;
    // A rig that cannot report PTT still answered, which is what this asks.
    if (code == RIG_OK || code == -RIG_ENAVAIL || code == -RIG_ENIMPL)
        return true;
    error = failure("antwortet nicht mehr", "rig_get_ptt", code);
    return false;
}

std::string cat_session::disagreement(bool commanded_on) const
{
    return "Das Funkgerät " + rig_text() +
           (commanded_on ? " meldet PTT aus, obwohl Kelmora PTT an befohlen hat"
                         : " meldet PTT an, obwohl Kelmora PTT aus befohlen hat") +
           " (rig_get_ptt).";
}

void cat_session::close()
{
    if (rig_ == nullptr)
        return;
    rig_close(rig_);
    rig_cleanup(rig_);
    rig_ = nullptr;
}

std::string cat_session::describe(const cat_rig &rig, const std::string &port)
{
    std::string name = model_name(rig.model);
    if (name.empty())
        name = "?";
    return "„" + name + "“ (Modell " + std::to_string(rig.model) + ") an „" + port + "“";
}

std::string cat_session::failure(const std::string &what, const char *call, int code) const
{
    return "Das Funkgerät " + rig_text() + " " + what + " (" + call + ": " + hamlib_text(code) +
           ").";
}

} // namespace kelmora
