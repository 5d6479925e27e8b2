#pragma once

#include "capture_audio.h"

#include <QString>

namespace kelmora::testbench {

// A capture card that ALSA reads straight from a FIFO (the fifo_card PCM
// type of fifo_card.c), with no sound server in between: audio written to
// the FIFO in real time (paced_sound) reaches the program as from a card
// with a period interrupt for each chunk. The simulated station's other
// kind of card besides the PulseAudio source.
//
// It keeps the FIFO open for reading itself, without ever reading, so that
// the feed can start before the program opens the card; the card throws
// away what piled up when it starts.
class direct_card {
public:
    // `format`: the only one the card takes, as a card read as itself.
    explicit direct_card(QString dir, card_format format = {});
    ~direct_card();
    direct_card(const direct_card &) = delete;
    direct_card &operator=(const direct_card &) = delete;

    // Makes the FIFO. False (error set) if it cannot.
    bool start(QString &error);
    void stop();

    QString fifo_path() const;
    // The PCM type to register (virtual_sound::add_pcm_type) and the body of
    // a PCM of it on this card's FIFO (virtual_sound::add_custom).
    static QString pcm_type();
    static QString library();
    QString alsa_definition() const;

private:
    QString dir_;
    card_format format_;
    int keeper_ = -1;
};

} // namespace kelmora::testbench
