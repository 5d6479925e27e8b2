#include "ptt_cat.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <pthread.h>

namespace kelmora {

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int attempts_for_the_lock = 100;

const char running_fault_note[] =
    " Sendet es noch, bitte am Funkgerät auf Empfang schalten; neuer Versuch jede Sekunde.";
// For a rig lost while its PTT was confirmed off: nothing to switch off.
const char idle_fault_note[] = " Neuer Versuch jede Sekunde.";
const char ptt_advice[] = " Bitte prüfen, ob dieses Modell PTT über CAT schalten kann (bei "
                          "rigctld auch die PTT-Art, Schalter -P).";

void block_sigpipe()
{
    // A rigctld that went away turns the next write to its socket into a
    // SIGPIPE, which would end Kelmora. Hamlib 4.5 ignores the signal for
    // the whole process as it opens a network rig; blocked in this thread,
    // the only one that talks to the rig, such a write fails with EPIPE
    // whatever Hamlib does about it.
    sigset_t pipe{};
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

clock_type::time_point in_ms(int ms)
{
    return clock_type::now() + milliseconds(ms);
}

} // namespace

struct cat_link {
    explicit cat_link(cat_rig rig) : session(std::move(rig)) {}

    cat_session session; // the worker's alone

    std::atomic<bool> wanted{false}; // set by the loop, and by the watchdog
    std::atomic<bool> faulty{false}; // set by the worker while the rig fails
    // The rig confirmed PTT off, and no PTT on has gone to it since: what a
    // rig that stops answering was left at.
    std::atomic<bool> surely_off{true};
    std::atomic<bool> stopping{false};
    // The rig confirmed PTT off and read it back (where it can tell), and
    // nothing has been sent since: what release_now() waits for.
    std::atomic<bool> rig_off{false};

    // Held for moments only, never around a Hamlib call: the loop takes it
    // to wake the worker.
    std::mutex mutex;
    std::condition_variable wake;     // the loop to the worker
    std::condition_variable progress; // the worker to open() and the destructor
    std::string fault;                // what key() and unkey() report
    bool opened = false;              // the first open is over
    bool open_ok = false;
    bool finished = false;   // PTT off as far as the rig answered, rig closed
    bool off_at_end = false; // the rig confirmed the last PTT off

    void wake_worker()
    {
        // Taken once, so that the worker is either waiting or will see the
        // new state before it waits.
        {
            std::lock_guard lock(mutex);
        }
        wake.notify_one();
    }
    void set_fault(const std::string &text)
    {
        std::lock_guard lock(mutex);
        fault = text;
        faulty = true;
    }
    void clear_fault()
    {
        std::lock_guard lock(mutex);
        faulty = false;
    }
    void tell(bool first_open_ok, const std::string &error)
    {
        {
            std::lock_guard lock(mutex);
            opened = true;
            open_ok = first_open_ok;
            fault = first_open_ok ? std::string() : error;
            finished = !first_open_ok;
        }
        progress.notify_all();
    }
    void tell_finished(bool off)
    {
        {
            std::lock_guard lock(mutex);
            finished = true;
            off_at_end = off;
        }
        progress.notify_all();
    }
};

namespace {

enum class readback { agrees, disagrees, silent };

// The worker thread: opens the rig, then sends each change of the wanted
// state, asks now and then whether the rig is still there and keeps the PTT
// Kelmora commanded, and reopens it after a fault.
class cat_worker {
public:
    explicit cat_worker(cat_link &link) : link_(link) {}

    void run()
    {
        block_sigpipe();
        const bool ok = open_with_ptt_off();
        link_.tell(ok, error_);
        if (!ok)
            return;
        while (next())
            ;
        // On the way out: PTT off, as far as the rig still answers, and
        // said to be off only when the rig reads back off.
        bool off = false;
        link_.rig_off = false;
        if (link_.session.is_open()) {
            off = link_.session.set_ptt(false, error_) && read_back(false) == readback::agrees;
            link_.session.close();
        }
        link_.rig_off = off;
        link_.tell_finished(off);
    }

private:
    // Waits for a change or for the time to look again, and does what is
    // due; false once the program wants the worker to end.
    bool next()
    {
        {
            std::unique_lock lock(link_.mutex);
            link_.wake.wait_until(lock, due_, [this] {
                return link_.stopping || (link_.session.is_open() && link_.wanted != confirmed_on_);
            });
        }
        if (link_.stopping)
            return false;
        if (!link_.session.is_open()) {
            if (clock_type::now() >= due_)
                reopen();
            return true;
        }
        if (link_.wanted != confirmed_on_) {
            // Before the look that decides: release_now() must not take an
            // earlier off for the one it asks for.
            link_.rig_off = false;
            if (!send(link_.wanted))
                fail();
        } else if (clock_type::now() >= due_ && !check()) {
            fail();
        }
        return true;
    }

    // PTT off right after the open, confirmed by the rig's answer and read
    // back: it may have been left keyed, and a backend may report success
    // for a command nothing answered.
    bool open_with_ptt_off()
    {
        if (!link_.session.open(error_))
            return false;
        if (!link_.session.set_ptt(false, error_)) {
            error_ += ptt_advice;
            link_.session.close();
            return false;
        }
        if (read_back(false) != readback::agrees) {
            link_.session.close();
            return false;
        }
        link_.surely_off = true;
        confirmed_on_ = false;
        disagreed_ = false;
        link_.rig_off = true;
        due_ = in_ms(ptt_cat::check_every_ms);
        return true;
    }

    // The rig is back: PTT off before anything else, then it follows the
    // wanted state.
    void reopen()
    {
        if (open_with_ptt_off()) {
            link_.clear_fault();
            return;
        }
        link_.set_fault(error_ + note());
        due_ = in_ms(ptt_cat::reopen_every_ms);
    }

    // A PTT off is read back at once (release_now() and the end wait for
    // it); a PTT on at the next look, so that it delays nothing.
    bool send(bool on)
    {
        // From the moment PTT on is sent the rig may carry it out, answer
        // or not.
        if (on)
            link_.surely_off = false;
        if (!link_.session.set_ptt(on, error_))
            return false;
        confirmed_on_ = on;
        due_ = in_ms(ptt_cat::check_every_ms);
        if (!on)
            return agreed(read_back(false));
        return true;
    }

    // Nothing changed for a while: a rig that went away, or one that keeps
    // a PTT other than the one commanded, shows here.
    bool check()
    {
        due_ = in_ms(ptt_cat::check_every_ms);
        return agreed(read_back(confirmed_on_));
    }

    // What the rig reads back after a command or at a look; false if it
    // stopped answering.
    bool agreed(readback answer)
    {
        switch (answer) {
        case readback::silent:
            return false;
        case readback::disagrees:
            disagree();
            return true;
        case readback::agrees:
            break;
        }
        if (!confirmed_on_) {
            link_.rig_off = true;
            link_.surely_off = true;
        }
        if (std::exchange(disagreed_, false))
            link_.clear_fault();
        return true;
    }

    // Asks the rig for its PTT; one that does not show what was commanded
    // yet is asked twice more, a moment apart (a rig may take that long to
    // switch).
    readback read_back(bool commanded_on)
    {
        for (int attempt = 1;; ++attempt) {
            std::optional<bool> on_air;
            if (!link_.session.answers(on_air, error_))
                return readback::silent;
            // A rig that cannot tell is taken at its word.
            if (!on_air || *on_air == commanded_on)
                return readback::agrees;
            if (attempt == readback_attempts) {
                error_ = link_.session.disagreement(commanded_on);
                return readback::disagrees;
            }
            std::this_thread::sleep_for(milliseconds(readback_pause_ms));
        }
    }

    // The rig answers but keeps a PTT other than the one commanded: a fault
    // (reported once, the loop releases), and PTT off commanded again at
    // once and at every look, about once a second, until it reads back off.
    void disagree()
    {
        link_.set_fault(error_ + running_fault_note);
        disagreed_ = true;
        link_.rig_off = false;
        link_.surely_off = false;
        std::string ignored;
        link_.session.set_ptt(false, ignored);
        confirmed_on_ = false;
        due_ = in_ms(ptt_cat::check_every_ms);
    }

    void fail()
    {
        link_.rig_off = false;
        disagreed_ = false;
        // Reported first: what follows may wait out two more time-outs.
        // What PTT was stays as the last read back said: a command taken
        // now, with its read unanswered, proves nothing.
        link_.set_fault(error_ + note());
        // PTT off as far as the rig still answers (a rig that missed one
        // answer may take the next command), then closed.
        std::string ignored;
        link_.session.set_ptt(false, ignored);
        link_.session.close();
        due_ = in_ms(ptt_cat::reopen_every_ms);
    }

    // What the operator is to do while the rig fails.
    const char *note() const { return link_.surely_off ? idle_fault_note : running_fault_note; }

    static constexpr int readback_attempts = 3;
    static constexpr int readback_pause_ms = 100;

    cat_link &link_;
    std::string error_;
    bool confirmed_on_ = false;  // what the rig last confirmed
    bool disagreed_ = false;     // the fault in force is a rig that kept another PTT
    clock_type::time_point due_; // when to look again, or to reopen
};

void run_worker(std::shared_ptr<cat_link> link)
{
    // The shared pointer keeps the state alive even if ptt_cat has gone.
    cat_worker(*link).run();
}

} // namespace

ptt_cat::ptt_cat(cat_rig rig) : rig_(std::move(rig)) {}

ptt_cat::~ptt_cat()
{
    close();
}

bool ptt_cat::close()
{
    if (!link_ || closed_)
        return false;
    closed_ = true;
    cat_link &link = *link_;
    // On the way out PTT goes off: the worker sends it and closes the rig.
    link.wanted = false;
    link.stopping = true;
    link.wake_worker();
    std::unique_lock lock(link.mutex);
    const bool done = link.progress.wait_for(lock, milliseconds(close_wait_ms),
                                             [&link] { return link.finished; });
    const bool off = done && link.off_at_end;
    lock.unlock();
    // A rig stuck past Hamlib's time-outs is left to the worker, which
    // holds the shared state itself: the program is ending anyway.
    if (done)
        worker_.join();
    else
        worker_.detach();
    // link_ stays: a watchdog may still call release_now(), which then
    // changes nothing.
    return off;
}

// Built with Hamlib: CAT is there.
std::string ptt_cat::missing_from_this_build()
{
    return {};
}

bool ptt_cat::open(std::string &error)
{
    if (link_) {
        error = "Die CAT-Verbindung zum Funkgerät " + cat_session::describe(rig_, rig_.port) +
                " ist schon offen.";
        return false;
    }
    if (!model_exists(rig_.model)) {
        error = cat_session::unknown_model(rig_.model);
        return false;
    }
    auto link = std::make_shared<cat_link>(rig_);
    worker_ = std::thread(run_worker, link);
    std::unique_lock lock(link->mutex);
    if (!link->progress.wait_for(lock, milliseconds(open_wait_ms),
                                 [&link] { return link->opened; })) {
        lock.unlock();
        // It finishes the open by itself, switches PTT off if it got there
        // and closes the rig.
        link->stopping = true;
        link->wake_worker();
        worker_.detach();
        error = "Das Funkgerät " + cat_session::describe(rig_, rig_.port) +
                " antwortet beim Öffnen nicht (rig_open: nach " +
                std::to_string(open_wait_ms / 1000) +
                " s noch nicht fertig). Bitte prüfen, ob es eingeschaltet und erreichbar ist.";
        return false;
    }
    const bool ok = link->open_ok;
    if (!ok)
        error = link->fault;
    lock.unlock();
    if (!ok) {
        worker_.join();
        return false;
    }
    link_ = std::move(link);
    return true;
}

bool ptt_cat::key(std::string &error)
{
    return want(true, error);
}

bool ptt_cat::unkey(std::string &error)
{
    return want(false, error);
}

bool ptt_cat::want(bool on, std::string &error)
{
    cat_link *link = link_.get();
    if (link == nullptr) {
        error = "Die CAT-Verbindung zum Funkgerät " + cat_session::describe(rig_, rig_.port) +
                " ist nicht offen.";
        return false;
    }
    if (link->faulty) {
        // A call that reports a fault keys nothing; once the rig is back it
        // gets PTT off first anyway.
        link->wanted = false;
        std::lock_guard lock(link->mutex);
        error = link->fault; // the caller's reused string: no allocation once it is long enough
        return false;
    }
    // Only a change goes to the worker, and from there to the rig.
    if (link->wanted.exchange(on) != on)
        link->wake_worker();
    return true;
}

bool ptt_cat::off_despite_fault() const
{
    return link_ && link_->surely_off;
}

bool ptt_cat::release_now() noexcept
{
    cat_link *link = link_.get();
    if (link == nullptr)
        return false;
    link->wanted = false;
    // Never wait for the lock. The worker holds it only while it looks at
    // what to do, so a few tries get it; should they all miss, its next
    // look (at most a second away while the rig is open) sees PTT off.
    for (int attempt = 0; attempt < attempts_for_the_lock; ++attempt) {
        if (link->mutex.try_lock()) {
            link->mutex.unlock();
            break;
        }
        std::this_thread::yield();
    }
    link->wake.notify_one();
    // Released only once the rig confirmed it.
    const clock_type::time_point deadline = in_ms(release_wait_ms);
    while (!link->rig_off) {
        if (clock_type::now() >= deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

} // namespace kelmora
