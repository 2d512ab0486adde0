// ordered_work.h - runs numbered pieces of work on a pool of threads and
// hands their results to the calling thread in order of number, so that a
// command writes the same bytes whatever the number of threads.  The
// container commands decode (tiff-strips) and compress (tiff-compress)
// strips and tiles with it.  With one thread the work runs on the calling
// thread, one piece after the other, and no thread is started.
#ifndef VORNLZW_TOOL_ORDERED_WORK_H
#define VORNLZW_TOOL_ORDERED_WORK_H

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vornlzw_tool {

// The machine's cores (at least 1): the default number of threads.
inline unsigned DefaultThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// Calls work(i, worker, result) for every i below `count`, on `threads`
// threads (worker is the thread's number, below `threads`, for state kept
// per thread), and take(i, result) on the calling thread for i = 0, 1, ...
// in order.  At most 2 * threads results wait to be taken, so memory stays
// bounded however many pieces there are.  When take returns false no
// further piece is taken (pieces already begun are finished and dropped)
// and RunInOrder returns false.  `work` must not throw; an exception from
// `take` passes on once the threads have ended.
template <class Result, class Work, class Take>
bool RunInOrder(size_t count, unsigned threads, Work&& work, Take&& take) {
    if (threads <= 1 || count <= 1) {
        Result result{};
        for (size_t i = 0; i < count; ++i) {
            work(i, 0u, result);
            if (!take(i, result)) return false;
        }
        return true;
    }
    const size_t window = size_t{threads} * 2;
    struct Slot {
        Result result{};
        bool ready = false;
    };
    std::vector<Slot> slots(window);
    std::mutex mutex;
    std::condition_variable workReady, slotFree;
    size_t next = 0;    // the next piece to begin
    size_t taken = 0;   // pieces taken so far
    bool stop = false;

    const auto worker = [&](unsigned id) {
        std::unique_lock lock(mutex);
        for (;;) {
            slotFree.wait(lock, [&] { return stop || next >= count || next < taken + window; });
            if (stop || next >= count) return;
            const size_t i = next++;
            Slot& slot = slots[i % window];
            lock.unlock();
            work(i, id, slot.result);
            lock.lock();
            slot.ready = true;
            workReady.notify_all();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned id = 0; id < threads; ++id) pool.emplace_back(worker, id);

    const auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            stop = true;
            slotFree.notify_all();
        }
        for (std::thread& t : pool) t.join();
    };
    bool ok = true;
    try {
        for (size_t i = 0; i < count && ok; ++i) {
            Slot& slot = slots[i % window];
            {
                std::unique_lock lock(mutex);
                workReady.wait(lock, [&] { return slot.ready; });
            }
            ok = take(i, slot.result);
            std::lock_guard lock(mutex);
            slot.ready = false;
            taken = i + 1;
            slotFree.notify_all();
        }
    } catch (...) {
        finish();  // the threads end before the exception leaves
        throw;
    }
    finish();
    return ok;
}

}  // namespace vornlzw_tool

#endif  // VORNLZW_TOOL_ORDERED_WORK_H
