#include "paced_sound.h"
#include "process_tools.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace kelmora::testbench {

namespace {
constexpr std::int64_t ns_per_s = 1'000'000'000;

timespec as_timespec(std::int64_t ns)
{
    return {static_cast<time_t>(ns / ns_per_s), static_cast<long>(ns % ns_per_s)};
}
} // namespace

paced_sound::~paced_sound()
{
    stop();
}

bool paced_sound::start(const QString &fifo, QString &error, card_format format, int chunk_frames)
{
    rate_ = format.rate;
    frame_bytes_ = format.frame_bytes();
    chunk_frames_ = chunk_frames > 0
                        ? chunk_frames
                        : (chunk_frames_at_22000 * rate_ + testbench::rate / 2) / testbench::rate;
    // A reader that went away must not kill this process with SIGPIPE; the
    // write then fails with EPIPE and the chunk is dropped.
    std::signal(SIGPIPE, SIG_IGN);
    // Non-blocking: fails at once (ENXIO) if nobody reads, and a stalled
    // reader costs dropped chunks instead of a hung feeder.
    fd_ = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error = QStringLiteral("cannot open the sound FIFO %1: %2").arg(fifo, std::strerror(errno));
        return false;
    }
    started_ns_ = monotonic_ns();
    stopping_ = false;
    feeder_ = std::thread([this] { feed(); });
    return true;
}

void paced_sound::stop()
{
    stopping_ = true;
    if (feeder_.joinable())
        feeder_.join();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::int64_t paced_sound::play(const QByteArray &raw)
{
    const std::lock_guard lock(mutex_);
    // The feeder may be writing the current chunk right now: start one later.
    audio_frame_ = written_frames_.load() + chunk_frames_;
    audio_ = raw;
    return audio_frame_;
}

bool paced_sound::playing() const
{
    const std::lock_guard lock(mutex_);
    return written_frames_.load() < audio_frame_ + std::int64_t(audio_.size()) / frame_bytes_;
}

std::int64_t paced_sound::due_ns(std::int64_t frame) const
{
    return started_ns_ + frame * ns_per_s / rate_;
}

void paced_sound::feed()
{
    std::vector<char> chunk(static_cast<std::size_t>(chunk_frames_ * frame_bytes_));
    for (std::int64_t frame = 0; !stopping_; frame += chunk_frames_) {
        // Written when its last frame is due, as a sound card delivers a
        // period; a late wake-up writes the backlog at once and keeps pace.
        const timespec due = as_timespec(due_ns(frame + chunk_frames_));
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);

        std::fill(chunk.begin(), chunk.end(), '\0');
        {
            const std::lock_guard lock(mutex_);
            const std::int64_t first = std::max(frame, audio_frame_);
            const std::int64_t last = std::min<std::int64_t>(
                frame + chunk_frames_, audio_frame_ + audio_.size() / frame_bytes_);
            if (first < last)
                std::memcpy(chunk.data() + (first - frame) * frame_bytes_,
                            audio_.constData() + (first - audio_frame_) * frame_bytes_,
                            (last - first) * frame_bytes_);
        }
        if (!paused_ &&
            ::write(fd_, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
            ++dropped_;
        written_frames_ = frame + chunk_frames_;
    }
}

} // namespace kelmora::testbench
