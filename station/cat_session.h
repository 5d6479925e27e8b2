#pragma once

#include <optional>
#include <string>

struct s_rig; // Hamlib's RIG

namespace kelmora {

// Which radio, and where: a Hamlib model number (`rigctl -l` lists them),
// the serial device it hangs on, or "host:port" of a rigctld for model 2
// (NET rigctl), and the serial speed (0: the model's default).
struct cat_rig {
    int model = 0;
    std::string port;
    int speed = 0;
};

// One Hamlib connection to a radio, in plain blocking calls. Every call
// waits at most Hamlib's time-out for the rig's answer (half a second), so a
// rig that is off or a rigctld that stopped is found quickly. Used from one
// thread at a time: ptt_cat's worker.
class cat_session {
public:
    // Hamlib waits this long for an answer; a serial backend that retries
    // asks once more (rigctld's NET rigctl does not retry).
    static constexpr int timeout_ms = 500;
    static constexpr int retries = 1;
    static constexpr int netrigctl_model = 2;

    explicit cat_session(cat_rig rig);
    ~cat_session();
    cat_session(const cat_session &) = delete;
    cat_session &operator=(const cat_session &) = delete;

    // rig_init, the port and the time-outs, rig_open. PTT is left as the
    // rig had it: the caller switches it off.
    bool open(std::string &error);
    // One rig_set_ptt; true once the rig has answered that it did it.
    bool set_ptt(bool on, std::string &error);
    // One rig_get_ptt: true if the rig still answers; `on` is its PTT, or
    // empty for a rig that cannot tell.
    bool answers(std::optional<bool> &on, std::string &error);
    // What a rig that answered but keeps a PTT other than the one Kelmora
    // commanded is told: "Das Funkgerät … meldet PTT an, obwohl …".
    std::string disagreement(bool commanded_on) const;
    // rig_close and rig_cleanup; PTT is left as it is.
    void close();
    bool is_open() const { return rig_ != nullptr; }

    // Whether Hamlib knows the model number, and its name as Hamlib gives
    // it ("Yaesu FT-991"); empty if Hamlib does not know it.
    static bool model_exists(int model);
    static std::string model_name(int model);
    // "Hamlib kennt kein Funkgerät mit der Modellnummer …", for the
    // settings check and for open().
    static std::string unknown_model(int model);
    // "„Hamlib NET rigctl“ (Modell 2) an „localhost:4532“", for messages.
    static std::string describe(const cat_rig &rig, const std::string &port);

private:
    std::string rig_text() const { return describe(wanted_, port_); }
    std::string failure(const std::string &what, const char *call, int code) const;

    cat_rig wanted_;
    std::string port_; // as Hamlib uses it (its default if none was given)
    s_rig *rig_ = nullptr;
};

} // namespace kelmora
