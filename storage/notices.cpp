/*
 * A single queue, shared by the whole process and guarded by a mutex, collects data notices posted
 * from any thread. Taking notices empties the queue in one step under the lock, so each notice is
 * handed out once. A notice is described by building the sentence for its kind.
 */
#include "storage/notices.h"

#include <mutex>

#include "base/trace.h"

namespace zepho7::storage {

namespace {

// The process-wide queue: notices come from whichever thread found the damage.
struct NoticeQueue {
    std::mutex mutex;
    std::vector<DataNotice> notices;
};

// A function-local static is created once, on first use, even when several threads reach it.
NoticeQueue& Queue() {
    static NoticeQueue queue;
    return queue;
}

}  // namespace

// The notice is traced before the lock is taken, so tracing never holds the queue.
void PostDataNotice(DataNotice notice) {
    Z7_TRACE("storage: notice: %s", DescribeDataNotice(notice).c_str());
    NoticeQueue& q = Queue();
    std::lock_guard lock(q.mutex);
    q.notices.push_back(std::move(notice));
}

std::vector<DataNotice> TakeDataNotices() {
    NoticeQueue& q = Queue();
    std::lock_guard lock(q.mutex);
    std::vector<DataNotice> taken;
    // Swapping hands over every queued notice and leaves the queue empty.
    taken.swap(q.notices);
    return taken;
}

// The reason appears in brackets only when it is non-empty. The count reads "1 profile" or, for
// example, "3 profiles".
std::string DescribeDataNotice(const DataNotice& n) {
    const std::string reason = n.reason.empty() ? std::string() : " (" + n.reason + ")";
    const std::string count =
        std::to_string(n.profiles) + (n.profiles == 1 ? " profile" : " profiles");
    switch (n.kind) {
        case DataNotice::Kind::kListRebuilt:
            return "the profile list " + n.file.string() + " was damaged" + reason +
                   " and has been rebuilt from " + count + "; the damaged file is kept as " +
                   n.kept_as.string();
        case DataNotice::Kind::kListMissingRebuilt:
            return "the profile list " + n.file.string() +
                   " was missing and has been rebuilt from " + count;
        // This kind falls through to the sentence after the switch.
        case DataNotice::Kind::kFileSetAside:
            break;
    }
    return "the file " + n.file.string() + " was damaged" + reason +
           " and has been replaced; the damaged file is kept as " + n.kept_as.string();
}

}  // namespace zepho7::storage
