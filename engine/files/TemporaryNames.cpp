// The record of named temporary files that a signal handler reads: fixed slots, each with an
// atomic state, so the handler needs no lock and no allocation.
#include "TemporaryNames.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "EndingSignals.h"

namespace strovix {
namespace {

// Free: unused. Busy: its thread is making or settling the file, with the signals held back
// there; a handler on another thread waits. Made: a file a handler removes. Removing: a
// handler has taken it; its owner's next step must not happen.
enum State : int { Free, Busy, Made, Removing };

struct Slot {
    std::atomic<int> state{Free};
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};

// One for each file being written: a run writes one at a time, the rest is room to spare.
constexpr int SlotCount = 64;
// What a handler may touch.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
Slot slots[SlotCount];
std::atomic<bool> ending{false};
// Threads between the look at `ending` and the record of what they made: a handler waits for
// them, and once it has set `ending` no thread starts making another.
std::atomic<int> making{0};

void OnEndingSignal(int signal) {
    const int saved = errno;
    ending.store(true);
    // Each is one system call from its record, on a thread where the signals wait.
    for (long waited = 0; making.load() > 0 && waited < 1000000; ++waited)
        ::sched_yield();
    for (Slot& slot : slots) {
        // A step under way on another thread is one system call: it ends soon.
        for (long waited = 0;; ++waited) {
            int state = slot.state.load();
            if (state == Busy && waited < 1000000) {
                ::sched_yield();
                continue;
            }
            if (state == Made && slot.state.compare_exchange_strong(state, Removing))
                ::unlinkat(slot.folder, slot.name, 0);
            break;
        }
    }
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    ::sigaction(signal, &deflt, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    errno = saved;
}

} // namespace

void RemoveTemporariesOnEndingSignals() {
    for (const int signal : EndingSignals) {
        struct sigaction was {};
        if (::sigaction(signal, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnEndingSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : EndingSignals)
            sigaddset(&action.sa_mask, other);
        ::sigaction(signal, &action, nullptr);
    }
}

// The holds open on this thread: only the outermost changes its mask.
namespace {
thread_local int holds = 0;
} // namespace

EndingSignalsHeld::EndingSignalsHeld() {
    if (holds++ > 0) return;
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : EndingSignals)
        sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, &was_);
}

EndingSignalsHeld::~EndingSignalsHeld() {
    if (--holds > 0) return;
    ::pthread_sigmask(SIG_SETMASK, &was_, nullptr);
}

bool NamedTemporary::Claim(int folder, const char* name) {
    making.fetch_add(1);
    if (ending.load()) {
        making.fetch_sub(1);
        return false;
    }
    if (std::strlen(name) > NAME_MAX) return true;
    for (int i = 0; i < SlotCount; ++i) {
        int state = Free;
        if (!slots[i].state.compare_exchange_strong(state, Busy)) continue;
        slots[i].folder = folder;
        std::strcpy(slots[i].name, name);
        slot_ = i;
        return true;
    }
    return true;
}

void NamedTemporary::Publish(bool made) {
    if (slot_ >= 0) {
        slots[slot_].state.store(made ? Made : Free);
        if (!made) slot_ = -1;
    }
    making.fetch_sub(1);
}

void NamedTemporary::Hold() {
    int state = Made;
    if (slots[slot_].state.compare_exchange_strong(state, Busy)) return;
    // A handler is removing the file and ends the program next.
    for (;;)
        ::pause();
}

void NamedTemporary::Release(bool settled) {
    slots[slot_].state.store(settled ? Free : Made);
    if (settled) slot_ = -1;
}

void NamedTemporary::Forget() {
    if (slot_ < 0) return;
    int state = Made;
    slots[slot_].state.compare_exchange_strong(state, Free);
    slot_ = -1;
}

} // namespace strovix
