// The named files a run makes beside the user's files before they take their final name, kept
// where a signal that ends the program (SIGINT, SIGTERM, SIGHUP) finds and removes them first.
#pragma once

#include <cerrno>
#include <csignal>

namespace strovix {

// Ends the program on SIGINT, SIGTERM and SIGHUP as their default would (the same signal, so
// the exit status stays 130, 143 and 129), after removing every NamedTemporary still made. A
// signal ignored at the start (nohup) stays ignored. For strovix-cli's replace and rename; the
// window holds these signals until its run has ended, and then closes.
void RemoveTemporariesOnEndingSignals();

// Holds the ending signals back on this thread for its lifetime; a hold within another costs
// no call, so a caller that makes and settles a temporary at once holds them once for both.
class EndingSignalsHeld {
  public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

  private:
    sigset_t was_;
};

// One named temporary file, from just before it is made until it is renamed into place or
// removed. While a thread makes it or settles it, the ending signals wait on that thread, and
// a handler on another thread waits for the step, so no signal falls between a call and the
// record of what it did.
class NamedTemporary {
  public:
    NamedTemporary() = default;
    NamedTemporary(const NamedTemporary&) = delete;
    NamedTemporary& operator=(const NamedTemporary&) = delete;
    ~NamedTemporary() { Forget(); }

    // Makes name in folder through make, which gives -1 with errno set where it made nothing.
    // Gives what make gave.
    // Once a signal is ending the program, nothing more is made (EINTR).
    template <class Call> int Make(int folder, const char* name, Call make) {
        Forget();
        const Held held;
        if (!Claim(folder, name)) {
            errno = EINTR;
            return -1;
        }
        const int made = make();
        const int code = errno;
        Publish(made >= 0);
        errno = code;
        return made;
    }
    // Runs step (a rename into place or a removal, -1 with errno set where it failed), after
    // which the name is no longer this file's to remove where step succeeded. Where a signal is
    // already removing the file, the step is not taken and the thread waits for the end.
    template <class Step> int Settle(Step step) {
        const Held held;
        if (slot_ < 0) return step();
        Hold();
        const int done = step();
        const int code = errno;
        Release(done == 0);
        errno = code;
        return done;
    }
    // Not to be removed by a signal any more (renamed into place, or removed by its owner).
    void Forget();

  private:
    using Held = EndingSignalsHeld;
    bool Claim(int folder, const char* name);
    void Publish(bool made);
    void Hold();
    void Release(bool settled);
    int slot_ = -1;
};

} // namespace strovix
