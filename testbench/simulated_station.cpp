/*
 * Builds a complete surrounding for a program under test and runs the program in it: a run
 * directory, a sound card fed with audio, a display if wanted, and a follower that reads the
 * keying from a log. prepare() must come first, as it starts the card and fills environment_ and
 * the configuration that start() relies on. After start(), play() queues audio while
 * wait_for_changes() and new_messages() collect what the program did and said. stop() ends the
 * program only; the card and its feeder run until the destructor.
 */
#include "simulated_station.h"
#include "process_tools.h"

#include <QDeadlineTimer>

#include <csignal>
#include <ctime>

namespace kelmora::testbench {

// The match is exact and case-sensitive; any other name, the empty one included, gives no value.
std::optional<card_kind> card_kind_named(const QString &name)
{
    if (name == QLatin1String("server"))
        return card_kind::sound_server;
    if (name == QLatin1String("direct"))
        return card_kind::direct;
    return std::nullopt;
}

// A chosen format counts only for the direct card; the sound server keeps the default one. The
// other members are built from run_'s paths and direct_ from format_, so run_ and format_ have to
// be declared ahead of them.
simulated_station::simulated_station(card_kind card, card_format format)
    : card_kind_(card), format_(card == card_kind::direct ? format : card_format{}),
      pulse_(run_.dir()), direct_(run_.dir(), format_),
      follower_(run_.file(QStringLiteral("lines.log")))
{
}

// The program ends first, while its card still exists, then the feeder, and last the servers that
// own the FIFOs it writes to.
simulated_station::~simulated_station()
{
    stop(3000);
    sound_.stop();
    pulse_.stop();
    direct_.stop();
}

bool simulated_station::prepare(screen_kind screen, const QMap<QString, QString> &settings,
                                QString &error)
{
    kind_ = screen;
    if (!run_.prepare(error))
        return false;
    QProcessEnvironment &env = environment_;
    if (card_kind_ == card_kind::sound_server) {
        // The order matters: the server's start() returns once its FIFO is there, and only then
        // can the feeder be pointed at it.
        if (!pulse_.start(error) || !sound_.start(pulse_.fifo_path(), error))
            return false;
        card_ = run_.sound().add_custom(QStringLiteral("Mikrofon"), pulse_.alsa_definition());
        pulse_.add_client_environment(env);
    } else {
        if (!direct_.start(error) ||
            !sound_.start(direct_.fifo_path(), error, format_, feed_chunk_))
            return false;
        run_.sound().add_pcm_type(direct_card::pcm_type(), direct_card::library());
        card_ = run_.sound().add_custom(QStringLiteral("Mikrofon"), direct_.alsa_definition());
    }
    if (screen == screen_kind::virtual_x) {
        screen_ = std::make_unique<virtual_display>();
        if (!screen_->start(error))
            return false;
        env.insert(QStringLiteral("DISPLAY"), screen_->name());
    }
    // Both kinds of real window use X11; only the virtual one gets its own DISPLAY above.
    if (screen != screen_kind::offscreen)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    // Port and card are inserted after the caller's settings and so replace any "p" or "c" among
    // them.
    QMap<QString, QString> values = settings;
    values.insert(QStringLiteral("p"), run_.port().path());
    values.insert(QStringLiteral("c"), QString::number(card_));
    return run_.write_config(values, error) && run_.copy_picture(error);
}

bool simulated_station::start(const QString &program, QString &error, bool released_loop,
                              int timeout_ms)
{
    // Taken before the launch, so times counted from it include the program's own startup.
    started_ns_ = monotonic_ns();
    // Through setpriv (util-linux): the program gets SIGTERM should this
    // process die before it could end it, so no Kelmora is left behind.
    if (!run_.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--pdeathsig"), QStringLiteral("TERM"), program}, environment_,
                    error))
        return false;
    // Two DTR requests: cleared after opening the port, then cleared again
    // by the first released loop, which shows that audio comes in.
    const QDeadlineTimer deadline(timeout_ms);
    // Polling comes before the check for a dead program, so its output is followed up to the end.
    // On a timeout the program is left running, for stop() or the destructor to end.
    while (follower_.dtr_requests() < (released_loop ? 2u : 1u)) {
        for (const ptt_change &change : follower_.poll())
            (void)change; // silence only: nothing can key yet
        if (!running() || deadline.hasExpired()) {
            error =
                QStringLiteral("%1 %2 (exit code %3); it said:\n%4")
                    .arg(
                        program,
                        running()
                            ? QStringLiteral("did not start listening within %1 ms").arg(timeout_ms)
                            : QStringLiteral("ended"))
                    .arg(run_.exit_code())
                    .arg(run_.std_err().trimmed());
            return false;
        }
        // Paces the loop at about 10 ms and returns sooner if the program ends.
        run_.wait_for_finished(10);
    }
    return true;
}

std::int64_t simulated_station::play(const QByteArray &raw)
{
    return sound_.due_ns(sound_.play(raw));
}

// Looks at least once, even with a wait of 0, and returns an empty list when the time runs out
// without a change.
std::vector<ptt_change> simulated_station::wait_for_changes(int wait_ms)
{
    const QDeadlineTimer deadline(wait_ms);
    for (;;) {
        std::vector<ptt_change> changes = follower_.poll();
        if (!changes.empty() || deadline.hasExpired())
            return changes;
        if (!running())
            return follower_.poll(); // the last lines, written as it ended
        // Also drains the program's output, so it never blocks on a full pipe.
        run_.wait_for_finished(std::min<qint64>(5, std::max<qint64>(1, deadline.remainingTime())));
    }
}

QStringList simulated_station::new_messages()
{
    // Only whole lines are handed out. From "ab\ncd" the first call returns "ab" and sets
    // messages_read_ to 3; "cd" waits for its newline. Without any newline, lastIndexOf() gives
    // -1, so end is 0 and nothing is returned.
    const QString all = run_.std_err();
    const qsizetype end = all.lastIndexOf(QLatin1Char('\n')) + 1;
    if (end <= messages_read_)
        return {};
    const QString fresh = all.mid(messages_read_, end - messages_read_);
    messages_read_ = end;
    return fresh.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// True means the program had already ended or obeyed SIGTERM in time; false means SIGKILL was
// needed, so a caller can tell a program that hung on exit.
bool simulated_station::stop(int timeout_ms)
{
    if (!running())
        return true;
    if (run_.stop(SIGTERM, timeout_ms))
        return true;
    run_.stop(SIGKILL, 3000);
    return false;
}

} // namespace kelmora::testbench
