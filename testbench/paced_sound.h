#pragma once

#include "capture_audio.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kelmora::testbench {

// Plays audio into a FIFO at the pace of a sound card: 5.8 ms at a time (128
// frames of 2 ch, S16_LE, 22000 Hz, or that time in another format: 279
// frames at 48000 Hz), each written when its last frame is due by
// CLOCK_MONOTONIC, silence whenever nothing is queued. Feeding starts with
// start() and goes on until stop(), so a reader of the other end is never
// left waiting for audio that does not come.
//
// Frame n of the feed is due at started_ns() + n / rate; play() puts
// audio at a known frame, so the due time of any of its frames is known.
class paced_sound {
public:
    static constexpr int chunk_frames_at_22000 = 128; // 5.8 ms

    paced_sound() = default;
    ~paced_sound();
    paced_sound(const paced_sound &) = delete;
    paced_sound &operator=(const paced_sound &) = delete;

    // Opens the FIFO (its reader must have it open) and starts feeding
    // silence in `format`, `chunk_frames` at a time (0: the 5.8 ms above).
    // False (error set) if it cannot be opened.
    bool start(const QString &fifo, QString &error, card_format format = {}, int chunk_frames = 0);
    void stop();

    // Queues raw S16_LE audio in the feed's format to begin at the next chunk not yet
    // written; returns that frame. Audio queued before is cut off there.
    std::int64_t play(const QByteArray &raw);
    // True until every frame queued by play() has been written.
    bool playing() const;
    // While paused nothing is written at all: a card that stops delivering
    // without an error. Time goes on, so the audio played meanwhile is lost.
    void pause(bool paused) { paused_ = paused; }

    std::int64_t started_ns() const { return started_ns_; }
    std::int64_t due_ns(std::int64_t frame) const;
    // Chunks that could not be written on time because the FIFO was full
    // (its reader stalled); they are dropped, as a sound card would.
    std::int64_t dropped_chunks() const { return dropped_.load(); }

private:
    void feed();

    int fd_ = -1;
    std::int64_t rate_ = testbench::rate;
    std::int64_t frame_bytes_ = 4;
    std::int64_t chunk_frames_ = chunk_frames_at_22000;
    std::thread feeder_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> paused_{false};
    std::atomic<std::int64_t> written_frames_{0};
    std::atomic<std::int64_t> dropped_{0};
    std::int64_t started_ns_ = 0;

    mutable std::mutex mutex_; // guards the queued audio
    QByteArray audio_;
    std::int64_t audio_frame_ = 0;
};

} // namespace kelmora::testbench
