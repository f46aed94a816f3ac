// The parallel frame: loops over index ranges on POSIX threads that live
// inside one call. Threads are created and joined before the loop returns,
// so nothing outlives a call (a host may unload the plug-in right after it).
//
// Workers never call the host: scratch for all of them is obtained on the
// calling thread before the loop and messages are given after it. Results
// must not depend on the number of workers: a kernel splits its work so that
// every output value is computed by one worker with the operations and the
// order of the one-worker run.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <climits>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// The thread entry points of the oldest glibc the plug-ins support: the
// default versions of this glibc's pthread_create, pthread_join and
// pthread_attr_setstacksize are newer than the plug-ins may import. (The sanitizers intercept the plain names.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__x86_64__)
__asm__(".symver pthread_create,pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join,pthread_join@GLIBC_2.2.5");
__asm__(".symver pthread_attr_setstacksize,pthread_attr_setstacksize@GLIBC_2.2.5");
#elif defined(__i386__)
__asm__(".symver pthread_create,pthread_create@GLIBC_2.1");
__asm__(".symver pthread_join,pthread_join@GLIBC_2.0");
__asm__(".symver pthread_attr_setstacksize,pthread_attr_setstacksize@GLIBC_2.1");
#endif
#endif

// Most workers one loop starts.
constexpr unsigned par_most = 256;

// CPUs this process may run on: its affinity mask, so that taskset and
// cgroup limits count.
inline unsigned par_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int c = CPU_COUNT(&set);
        return c > 0 ? static_cast<unsigned>(c) : 1u;
    }
    // a mask wider than cpu_set_t: the online CPUs
    const long c = sysconf(_SC_NPROCESSORS_ONLN);
    return c > 0 ? static_cast<unsigned>(c < static_cast<long>(par_most) ? c : par_most) : 1u;
}

// OMP_NUM_THREADS when it is a positive decimal integer (blanks around it
// allowed), else 0. Read at every call.
inline unsigned par_env_workers() {
    const char* s = getenv("OMP_NUM_THREADS");
    if (!s)
        return 0;
    while (*s == ' ' || *s == '\t')
        ++s;
    unsigned long v = 0;
    bool digits = false;
    for (; *s >= '0' && *s <= '9'; ++s) {
        digits = true;
        v = v * 10 + static_cast<unsigned long>(*s - '0');
        if (v > par_most)
            v = par_most;
    }
    while (*s == ' ' || *s == '\t')
        ++s;
    if (!digits || *s != '\0' || v == 0)
        return 0;
    return static_cast<unsigned>(v);
}

// Workers for a call with `work` units of which each worker should get at
// least `grain`: the smallest of the CPUs of the affinity mask,
// OMP_NUM_THREADS when set, and work / grain; at least 1.
inline unsigned par_workers(std::size_t work, std::size_t grain) {
    unsigned w = par_cpus();
    const unsigned env = par_env_workers();
    if (env != 0 && env < w)
        w = env;
    const std::size_t cap = grain == 0 ? work : work / grain;
    if (cap < w)
        w = static_cast<unsigned>(cap);
    if (w > par_most)
        w = par_most;
    return w == 0 ? 1u : w;
}

// Stack of every thread the frame starts (2 MiB; our workers' frames are
// small). glibc keeps the stacks of ended threads for reuse up to a bound
// that seven default stacks of 8 MiB exceed, so with the default some were
// unmapped and mapped again at every call.
constexpr std::size_t par_stack_bytes = std::size_t(2) << 20;

using par_spawn_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Moves the calling thread to CPU c, then lets it run anywhere in `mask`
// again: the system keeps it on c until it has a reason to move it.
inline void par_move_to(int c, const cpu_set_t& mask) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(c, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0)
        sched_setaffinity(0, sizeof mask, &mask);
}

// The CPUs that the threads of one loop run on. The scheduler of a virtual
// machine often starts a new thread on its creator's CPU and moves it only
// milliseconds later, so two threads of a loop share a CPU while another
// CPU of the mask idles; a thread that starts on a CPU one of the others
// has moves to a CPU that none has, then may run anywhere in the mask again.
struct par_place {
    static constexpr unsigned word_bits = 8 * sizeof(unsigned long);
    cpu_set_t mask;
    bool known;
    std::atomic<unsigned long> taken[CPU_SETSIZE / word_bits];

    // the process's mask, and the calling thread's CPU taken
    par_place() : known(sched_getaffinity(0, sizeof mask, &mask) == 0) {
        for (std::atomic<unsigned long>& t : taken)
            t.store(0, std::memory_order_relaxed);
        if (known)
            claim(sched_getcpu());
    }

    // Marks CPU c taken: false when another thread of the loop had it.
    bool claim(int c) {
        if (c < 0 || c >= CPU_SETSIZE)
            return true;
        const unsigned long bit = 1ul << (static_cast<unsigned>(c) % word_bits);
        return (taken[static_cast<unsigned>(c) / word_bits].fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
    }

    // On a started thread: keeps its CPU when it is its own, else moves to
    // the first CPU of the mask that no thread of the loop has (none free:
    // it stays).
    void settle() {
        if (!known || claim(sched_getcpu()))
            return;
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (!CPU_ISSET(c, &mask) || !claim(c))
                continue;
            par_move_to(c, mask);
            return;
        }
    }
};

template <class F>
struct par_task {
    F* body;
    unsigned w;
    par_place* place;
};

template <class F>
void* par_entry(void* p) {
    par_task<F>* t = static_cast<par_task<F>*>(p);
    t->place->settle();
    (*t->body)(t->w);
    return nullptr;
}

// Thread attributes of the frame: stacks of par_stack_bytes, or the
// defaults when they cannot be set (null).
struct par_attr {
    pthread_attr_t attr;
    bool ok;
    par_attr() : ok(pthread_attr_init(&attr) == 0) {
        if (ok && pthread_attr_setstacksize(&attr, par_stack_bytes) != 0) {
            pthread_attr_destroy(&attr);
            ok = false;
        }
    }
    ~par_attr() {
        if (ok)
            pthread_attr_destroy(&attr);
    }
    const pthread_attr_t* get() const { return ok ? &attr : nullptr; }
};

// Runs body(w) once for every w in [0, workers): worker 0 on the calling
// thread, the others on threads joined before the return. A thread that
// cannot be started has its body run on the calling thread after its own.
// The threads start with every signal blocked, so the host's signal
// handlers run on the calling thread only, and each settles on a CPU of
// its own where there are enough (see par_place). body must not throw.
// `spawn` creates the threads (replaceable to test creation failures).
template <class F>
void par_run(unsigned workers, F&& body, par_spawn_fn spawn = pthread_create) {
    using B = std::remove_reference_t<F>;
    if (workers > par_most)
        workers = par_most;
    if (workers <= 1) {
        body(0u);
        return;
    }
    const par_attr attr;
    par_place place;
    pthread_t tid[par_most];
    par_task<B> task[par_most];
    bool started[par_most];
    sigset_t all, old;
    sigfillset(&all);
    const bool masked = sigprocmask(SIG_SETMASK, &all, &old) == 0;
    for (unsigned w = 1; w < workers; ++w) {
        task[w] = par_task<B>{&body, w, &place};
        started[w] = spawn(&tid[w], attr.get(), par_entry<B>, &task[w]) == 0;
    }
    if (masked)
        sigprocmask(SIG_SETMASK, &old, nullptr);
    body(0u);
    for (unsigned w = 1; w < workers; ++w) {
        if (started[w])
            pthread_join(tid[w], nullptr);
        else
            body(w);
    }
}

// Start of range w when [0, n) is cut into `workers` contiguous ranges whose
// lengths differ by at most one (the longer ones first).
inline std::size_t par_begin(std::size_t n, unsigned workers, unsigned w) {
    const std::size_t q = n / workers, r = n % workers;
    return q * w + (w < r ? w : r);
}

// body(w, begin, end) on each of the static ranges of [0, n).
template <class F>
void par_for(unsigned workers, std::size_t n, F&& body) {
    if (workers == 0)
        workers = 1;
    par_run(workers, [&](unsigned w) {
        const std::size_t b = par_begin(n, workers, w), e = par_begin(n, workers, w + 1);
        if (b < e)
            body(w, b, e);
    });
}

// body(w, begin, end) on the chunks [k·chunk, min(n, (k+1)·chunk)) of [0, n),
// handed out in increasing order to whichever worker asks next; w tells the
// body whose scratch to use.
template <class F>
void par_chunks(unsigned workers, std::size_t n, std::size_t chunk, F&& body) {
    if (chunk == 0)
        chunk = 1;
    std::atomic<std::size_t> next{0};
    par_run(workers, [&](unsigned w) {
        for (;;) {
            const std::size_t b = next.fetch_add(chunk, std::memory_order_relaxed);
            if (b >= n)
                break;
            const std::size_t e = n - b < chunk ? n : b + chunk;
            body(w, b, e);
        }
    });
}

// The chunks of one worker in par_ranges, [front, back) in chunk numbers,
// both in one word: the worker takes its next chunk at the front and an idle
// worker takes half of what is left at the back, each by one
// compare-exchange, so every chunk is run once.
struct alignas(64) par_range_slot {
    std::atomic<uint64_t> span;
};

inline uint64_t par_span(uint32_t front, uint32_t back) { return uint64_t(back) << 32 | front; }
inline uint32_t par_front(uint64_t span) { return static_cast<uint32_t>(span); }
inline uint32_t par_back(uint64_t span) { return static_cast<uint32_t>(span >> 32); }

// body(w, begin, end) on the chunks [k·chunk, min(n, (k+1)·chunk)) of [0, n).
// Worker w first runs the chunks of its own contiguous range (par_begin) in
// increasing order, so that neighbouring chunks, which often read the same
// input lines, stay on one worker; once its range is done it takes the back
// half of what the worker with the most chunks left has not started, and goes
// on with that as its own range.
template <class F>
void par_ranges(unsigned workers, std::size_t n, std::size_t chunk, F&& body) {
    if (chunk == 0)
        chunk = 1;
    if (workers > par_most)
        workers = par_most;
    const std::size_t chunks = n / chunk + (n % chunk != 0);
    if (workers <= 1 || chunks > UINT32_MAX) {
        par_chunks(workers, n, chunk, body);
        return;
    }
    par_range_slot slot[par_most];
    for (unsigned w = 0; w < workers; ++w)
        slot[w].span.store(par_span(static_cast<uint32_t>(par_begin(chunks, workers, w)),
                                    static_cast<uint32_t>(par_begin(chunks, workers, w + 1))),
                           std::memory_order_relaxed);
    par_run(workers, [&](unsigned w) {
        std::atomic<uint64_t>& mine = slot[w].span;
        for (;;) {
            uint64_t v = mine.load(std::memory_order_relaxed);
            while (par_front(v) < par_back(v)) {
                if (!mine.compare_exchange_weak(v, par_span(par_front(v) + 1, par_back(v)), std::memory_order_relaxed))
                    continue;
                const std::size_t b = static_cast<std::size_t>(par_front(v)) * chunk;
                body(w, b, n - b < chunk ? n : b + chunk);
                v = mine.load(std::memory_order_relaxed);
            }
            // the worker with the most chunks left gives up its back half
            unsigned from = w;
            uint32_t most = 0;
            for (unsigned k = 0; k < workers; ++k) {
                const uint64_t s = slot[k].span.load(std::memory_order_relaxed);
                if (par_front(s) < par_back(s) && par_back(s) - par_front(s) > most) {
                    most = par_back(s) - par_front(s);
                    from = k;
                }
            }
            if (from == w)
                return;
            uint64_t s = slot[from].span.load(std::memory_order_relaxed);
            uint32_t half = 0;
            while (par_front(s) < par_back(s)) {
                half = par_front(s) + (par_back(s) - par_front(s)) / 2;
                if (slot[from].span.compare_exchange_weak(s, par_span(par_front(s), half), std::memory_order_relaxed))
                    break;
            }
            // s still holds the span taken from (the loop ends with it
            // non-empty only on a successful exchange); only this worker
            // writes its own slot once it is empty
            if (par_front(s) < par_back(s))
                mine.store(par_span(half, par_back(s)), std::memory_order_relaxed);
        }
    });
}

// ------------------------------------------------------------------ teams

// Barrier of a team of `size` threads: wait() returns on every member once
// all of them have called it. A waiter polls for a while, yielding its CPU
// now and then, then sleeps on a futex, so that a team on a busy machine
// gives its CPUs away while it waits.
// The last arrival releases the others; its writes before wait() and theirs
// are visible to every member after it.
struct par_barrier {
    std::atomic<unsigned> arrived{0};
    std::atomic<unsigned> generation{0};
    std::atomic<unsigned> sleepers{0};
    unsigned size = 1;

    void wait() {
        if (size <= 1)
            return;
        const unsigned g = generation.load(std::memory_order_acquire);
        if (arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == size) {
            arrived.store(0, std::memory_order_relaxed);
            generation.store(g + 1, std::memory_order_seq_cst);
            if (sleepers.load(std::memory_order_seq_cst) != 0)
                syscall(SYS_futex, reinterpret_cast<unsigned*>(&generation), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
                        nullptr, 0);
            return;
        }
        // polls, giving the CPU away now and then to a member still at work
        // that may share it
        for (unsigned poll = 1; poll <= par_polls; ++poll) {
            if (generation.load(std::memory_order_acquire) != g)
                return;
            if (poll % par_yield_every == 0)
                sched_yield();
            else
                par_pause();
        }
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        while (generation.load(std::memory_order_seq_cst) == g)
            syscall(SYS_futex, reinterpret_cast<unsigned*>(&generation), FUTEX_WAIT_PRIVATE, g, nullptr, nullptr, 0);
        sleepers.fetch_sub(1, std::memory_order_relaxed);
    }

    // Polls before a waiter sleeps (about half a millisecond), and polls
    // between two yields of its CPU.
    static constexpr unsigned par_polls = 16384;
    static constexpr unsigned par_yield_every = 256;

    static void par_pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
};

// What one member of a team is handed: its index, the team size and the
// team's barrier.
struct par_member {
    unsigned index;
    unsigned size;
    par_barrier* barrier;
    void sync() const { barrier->wait(); }
};

template <class F>
struct par_team_shared {
    F* body;
    par_barrier barrier;
    std::atomic<unsigned> size{0}; // 0 until every thread of the team is started
    par_place place;
};

template <class F>
struct par_team_task {
    par_team_shared<F>* shared;
    unsigned index;
};

template <class F>
void* par_team_entry(void* p) {
    par_team_task<F>* t = static_cast<par_team_task<F>*>(p);
    par_team_shared<F>* s = t->shared;
    s->place.settle();
    unsigned size;
    while ((size = s->size.load(std::memory_order_acquire)) == 0)
        sched_yield();
    (*s->body)(par_member{t->index, size, &s->barrier});
    return nullptr;
}

// Runs body(member) on a team of up to `workers` threads, the calling thread
// being member 0, and returns once all have returned. Unlike par_run, the
// members may wait for each other at member.sync(): the threads are created
// first, and the team is the calling thread and the threads that really
// started (a failed thread creation only makes it smaller), its size fixed
// before any body runs. Members are numbered 0 .. size-1 without gaps. The
// threads start with every signal blocked. body must not throw. `spawn`
// creates the threads (replaceable to test creation failures).
template <class F>
unsigned par_team(unsigned workers, F&& body, par_spawn_fn spawn = pthread_create) {
    using B = std::remove_reference_t<F>;
    if (workers > par_most)
        workers = par_most;
    if (workers <= 1) {
        par_barrier solo;
        body(par_member{0u, 1u, &solo});
        return 1;
    }
    par_team_shared<B> shared;
    shared.body = &body;
    const par_attr attr;
    pthread_t tid[par_most];
    par_team_task<B> task[par_most];
    unsigned size = 1;
    sigset_t all, old;
    sigfillset(&all);
    const bool masked = sigprocmask(SIG_SETMASK, &all, &old) == 0;
    for (unsigned w = 1; w < workers; ++w) {
        task[size] = par_team_task<B>{&shared, size};
        if (spawn(&tid[size], attr.get(), par_team_entry<B>, &task[size]) == 0)
            ++size;
    }
    if (masked)
        sigprocmask(SIG_SETMASK, &old, nullptr);
    shared.barrier.size = size;
    shared.size.store(size, std::memory_order_release);
    body(par_member{0u, size, &shared.barrier});
    for (unsigned w = 1; w < size; ++w)
        pthread_join(tid[w], nullptr);
    return size;
}

// ------------------------------------------------------------------ flags

// A one-shot flag that one thread sets and others wait for: set() makes the
// setter's writes before it visible to every waiter after wait(). A waiter
// polls as par_barrier does, then sleeps on a futex (state 2: someone
// sleeps, so set() wakes them).
struct par_flag {
    std::atomic<unsigned> state{0};

    void set() {
        if (state.exchange(1, std::memory_order_acq_rel) == 2)
            syscall(SYS_futex, reinterpret_cast<unsigned*>(&state), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }

    void wait() {
        for (unsigned poll = 1; poll <= par_barrier::par_polls; ++poll) {
            if (state.load(std::memory_order_acquire) == 1)
                return;
            if (poll % par_barrier::par_yield_every == 0)
                sched_yield();
            else
                par_barrier::par_pause();
        }
        unsigned s = 0;
        state.compare_exchange_strong(s, 2, std::memory_order_acq_rel);
        while (state.load(std::memory_order_acquire) != 1)
            syscall(SYS_futex, reinterpret_cast<unsigned*>(&state), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    }
};
