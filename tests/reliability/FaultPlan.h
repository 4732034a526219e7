// The fault shim's control interface as a test sees it, and the systematic enumeration of fault
// points: count the calls of a clean run, then fail each call of each kind in turn with each
// error a user meets at that call.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace strovix::test {

inline constexpr int ShortTransfer = -1;

struct FaultRule {
    std::string call;
    long nth; // from 1; 0 every call
    int err;  // errno, or ShortTransfer
};

struct FaultScenario {
    std::vector<FaultRule> rules;
    std::size_t baseRules = 0; // the first rules hold in every case of a suite
    std::string Name() const {
        std::string name;
        for (const auto& r : rules) {
            if (!name.empty()) name += " + ";
            name += r.call + "#" + (r.nth ? std::to_string(r.nth) : std::string("*")) + " " +
                    (r.err == ShortTransfer ? std::string("short") : std::to_string(r.err));
        }
        return name;
    }
    // The errno a user should be told of, or 0 when the fault is one the routines survive.
    int Reported() const {
        for (auto it = rules.rbegin(); it != rules.rend(); ++it)
            if (it->nth != 0 && it->err != ShortTransfer) return it->err;
        return 0;
    }
};

class FaultShim {
  public:
    static FaultShim& Get() {
        static FaultShim shim;
        return shim;
    }
    bool Loaded() const { return reset_ && add_ && arm_ && count_ && fired_ && firedRule_; }
    void Reset() { reset_(); }
    void Add(const FaultRule& r) { add_(r.call.c_str(), r.nth, r.err); }
    void Arm(bool on) { arm_(on ? 1 : 0); }
    long Count(const std::string& call) { return count_(call.c_str()); }
    long Fired() { return fired_(); }
    long FiredByRule(int index) { return firedRule_(index); }

  private:
    FaultShim() {
        Bind(reset_, "strovix_fault_reset");
        Bind(add_, "strovix_fault_add");
        Bind(arm_, "strovix_fault_arm");
        Bind(count_, "strovix_fault_count");
        Bind(fired_, "strovix_fault_fired");
        Bind(firedRule_, "strovix_fault_fired_rule");
    }
    template <class F> static void Bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
    }
    void (*reset_)() = nullptr;
    int (*add_)(const char*, long, int) = nullptr;
    void (*arm_)(int) = nullptr;
    long (*count_)(const char*) = nullptr;
    long (*fired_)() = nullptr;
    long (*firedRule_)(int) = nullptr;
};

#define STROVIX_REQUIRE_SHIM()                                                                     \
    ASSERT_TRUE(FaultShim::Get().Loaded())                                                         \
        << "fault shim not loaded: run through ctest (LD_PRELOAD=libstrovix_faultshim.so)"

// The errors a user meets at each call.
inline const std::map<std::string, std::vector<int>>& ErrorsByCall() {
    static const std::map<std::string, std::vector<int>> errors = {
        {"open", {ENOSPC, EACCES, EROFS, EMFILE, EIO}},
        {"read", {EIO, EINTR, ShortTransfer}},
        {"write", {ENOSPC, EIO, EDQUOT, EINTR, ShortTransfer}},
        {"close", {EIO, ENOSPC}},
        {"fchmod", {EPERM, EROFS, EIO}},
        {"fchown", {EPERM, EIO}},
        {"rename", {EACCES, EROFS, ENOSPC, EIO}},
        {"renameat2", {EACCES, EROFS, EIO, EMLINK}},
        {"link", {EPERM, EMLINK, ENOSPC, EIO}},
        {"unlink", {EACCES, EROFS, EIO}},
        {"stat", {EIO, EACCES}},
        {"fstatat", {EIO, EACCES}},
        {"lstat", {EIO, EACCES}},
        {"fstat", {EIO}},
        {"access", {EIO, EROFS}},
        {"mmap", {ENOMEM, ENODEV}},
    };
    return errors;
}

// Runs `run` once armed under `base` alone to count its calls, then lists one scenario per call
// and error: base plus that one failure. A short write is also followed by ENOSPC on the next
// write, the way a disk fills up.
inline std::vector<FaultScenario> EnumerateFaults(const std::function<void()>& run,
                                                  const std::vector<FaultRule>& base = {}) {
    auto& shim = FaultShim::Get();
    shim.Reset();
    for (const auto& r : base)
        shim.Add(r);
    shim.Arm(true);
    run();
    shim.Arm(false);
    std::vector<FaultScenario> scenarios;
    for (const auto& [call, errors] : ErrorsByCall()) {
        // A call that the base fails every time has no other outcome to try. (Clang 14 cannot
        // capture a structured binding, hence the copy.)
        const std::string name = call;
        if (std::any_of(base.begin(), base.end(),
                        [&](const FaultRule& r) { return r.call == name && r.nth == 0; }))
            continue;
        long n = shim.Count(call);
        for (long k = 1; k <= n; ++k) {
            for (int err : errors) {
                FaultScenario s{base, base.size()};
                s.rules.push_back({call, k, err});
                scenarios.push_back(s);
                if (call == "write" && err == ShortTransfer) {
                    FaultScenario t = s;
                    t.rules.push_back({call, k + 1, ENOSPC});
                    scenarios.push_back(t);
                }
            }
        }
    }
    shim.Reset();
    return scenarios;
}

// Runs `run` (which catches what it expects) with the scenario's faults armed; returns how many
// failures the scenario's own rules injected (those of the suite's base rules not counted).
inline long RunWithFaults(const FaultScenario& s, const std::function<void()>& run) {
    auto& shim = FaultShim::Get();
    shim.Reset();
    for (const auto& r : s.rules)
        shim.Add(r);
    shim.Arm(true);
    run();
    shim.Arm(false);
    long fired = 0;
    for (std::size_t i = s.baseRules; i < s.rules.size(); ++i)
        fired += shim.FiredByRule(static_cast<int>(i));
    shim.Reset();
    return fired;
}

// The figures one suite measured, printed for the README.
struct FaultTally {
    std::string suite;
    long points = 0, scenarios = 0, injected = 0, survived = 0;
    void Print() const {
        std::printf("[reliability] %s: %ld fault points, %ld scenarios, %ld failures injected, "
                    "%ld survived\n",
                    suite.c_str(), points, scenarios, injected, survived);
    }
};

} // namespace strovix::test
