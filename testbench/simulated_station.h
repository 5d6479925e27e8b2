#pragma once

#include "direct_card.h"
#include "paced_sound.h"
#include "ptt_follower.h"
#include "pulse_server.h"
#include "station_run.h"
#include "virtual_display.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kelmora::testbench {

// Where the program under test draws its window.
enum class screen_kind {
    offscreen, // nowhere (Qt's offscreen platform)
    virtual_x, // an Xvfb of its own, for screenshots
    own,       // the user's screen ($DISPLAY)
};

// How the station's sound card reaches the program.
enum class card_kind {
    sound_server, // a PulseAudio source, through the ALSA pulse plugin
    direct,       // a card that ALSA reads itself (direct_card)
};
// The kind a command line names: "server" or "direct"; nothing otherwise.
std::optional<card_kind> card_kind_named(const QString &name);

// The station Kelmora is run on for the demo and the benchmarks: the test
// bench's pty with recorded DTR/RTS as serial port, and as sound card a
// PulseAudio source or a direct card fed in real time (paced_sound), listed
// by PortAudio as device 0. Unlike the bench's file devices, audio arrives
// as from a real microphone, so timings mean something.
class simulated_station {
public:
    // `format`: the one format a direct card takes (the sound server's
    // source is always Kelmora's own).
    explicit simulated_station(card_kind card = card_kind::sound_server, card_format format = {});
    ~simulated_station(); // ends Kelmora, the sound server and the screen

    // Starts the sound server, its feed (silence) and the screen, and
    // writes `config` from `settings` (t, i, s, a, x, y) with p and c set to
    // this station's port and sound card.
    bool prepare(screen_kind screen, const QMap<QString, QString> &settings, QString &error);

    // How many frames a direct card's feed writes at a time (before
    // prepare()): 0, 5.8 ms as a card's period; a USB card delivers 1 ms.
    void set_feed_chunk(int frames) { feed_chunk_ = frames; }

    // Adds to or overrides the program's environment (before start()).
    void set_environment(const QString &name, const QString &value)
    {
        environment_.insert(name, value);
    }

    // Starts `program` and waits until it is listening: its first loops
    // have reported (it set the lines after opening the port and again on a
    // released loop), or with `released_loop` false (settings under which
    // no loop reports) until it has opened the port. False (error set, with
    // what it said) otherwise.
    bool start(const QString &program, QString &error, bool released_loop = true,
               int timeout_ms = 20000);

    // Plays raw S16_LE audio in the card's format; returns the due time
    // (CLOCK_MONOTONIC ns) of its first frame.
    std::int64_t play(const QByteArray &raw);
    bool playing() const { return sound_.playing(); }
    // The card stops delivering (true), or delivers again.
    void pause_sound(bool paused) { sound_.pause(paused); }
    const paced_sound &sound() const { return sound_; }

    // Waits up to `wait_ms` for PTT changes and returns those since the last
    // call (none once the program has ended and they are all read).
    std::vector<ptt_change> wait_for_changes(int wait_ms);
    bool keyed() const { return follower_.keyed(); }
    // Keyed and released loops so far (each sets DTR), as far as read.
    std::size_t loops_reported() const { return follower_.dtr_requests(); }
    // Lines the program wrote to stderr since the last call.
    QStringList new_messages();

    // Ends the program the ordinary way (SIGTERM) and waits; false if it
    // had to be killed.
    bool stop(int timeout_ms = 5000);
    bool running() const { return run_.running(); }
    int exit_code() const { return run_.exit_code(); }

    station_run &run() { return run_; }
    std::int64_t started_ns() const { return started_ns_; } // when start() began
    QString display() const { return screen_ ? screen_->name() : QString(); }
    int sound_card() const { return card_; }

private:
    station_run run_;
    card_kind card_kind_;
    card_format format_;
    int feed_chunk_ = 0;
    pulse_server pulse_;
    direct_card direct_;
    paced_sound sound_;
    ptt_follower follower_;
    std::unique_ptr<virtual_display> screen_;
    QProcessEnvironment environment_; // sound server and screen, for the program
    screen_kind kind_ = screen_kind::offscreen;
    int card_ = -1;
    std::int64_t started_ns_ = 0;
    qsizetype messages_read_ = 0;
};

} // namespace kelmora::testbench
