// Syncing files and directories, group commit, and the sync log
// (zelsync.h).

#include "platform/zelsync.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "platform/zelsettings.h"

namespace {

// Writes one line to the sync log, when there is one. The line goes out
// with one write to a file opened for appending, so lines of concurrent
// threads and processes never mix.
void LogLine(const std::string& line) {
    const char* log = KovSET_Text(kKovSetSyncLog);
    if (log == nullptr || *log == '\0') return;
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

void LogData(int fd) {
    if (KovSET_Text(kKovSetSyncLog) == nullptr) return;
    char path[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), path, sizeof path - 1);
    struct stat st {};
    ::fstat(fd, &st);
    LogLine("data " + std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0) + " " +
            std::to_string(st.st_size));
}

// The groups of the files this process syncs, by file identity. A child
// process starts with an empty table: a lock a thread of its parent held
// at the fork would never open.
struct Registry {
    std::mutex mu;
    std::map<std::pair<dev_t, ino_t>, std::unique_ptr<ZelSyncGroup>> groups;
    Registry* inherited = nullptr;  // the parent's, left as it was
};
Registry* g_registry = new Registry;
__attribute__((constructor)) void RenewRegistryInChildren() {
    pthread_atfork(nullptr, nullptr, [] {
        Registry* renewed = new Registry;
        renewed->inherited = g_registry;
        g_registry = renewed;
    });
}

// Groups kept before idle ones are let go: one per file, and an archive
// writes to a few files at a time.
constexpr std::size_t kKeptGroups = 1024;

ZelSyncGroup* GroupOf(const struct stat& st) {
    Registry* r = g_registry;
    std::lock_guard<std::mutex> hold(r->mu);
    if (r->groups.size() >= kKeptGroups) {
        for (auto it = r->groups.begin(); it != r->groups.end();) {
            ZelSyncGroup& g = *it->second;
            std::lock_guard<std::mutex> idle(g.mu);
            it = g.held == 0 ? r->groups.erase(it) : std::next(it);
        }
    }
    auto& group = r->groups[{st.st_dev, st.st_ino}];
    if (!group) group = std::make_unique<ZelSyncGroup>();
    // Counted in under the table's lock, so that no clean-up frees it
    // before the caller joins it.
    std::lock_guard<std::mutex> count(group->mu);
    ++group->held;
    return group.get();
}

}  // namespace

bool ZelSync_Wanted() {
    long on = 1;
    KovSET_Number(kKovSetSyncCommit, &on);
    return on != 0;
}

int ZelSync_Data(int fd) {
    int rc;
    while ((rc = ::fdatasync(fd)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return errno;
    LogData(fd);
    return 0;
}

int ZelSync_Dir(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int rc;
    while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    const int err = rc != 0 ? errno : 0;
    ::close(fd);
    if (err == 0) LogLine(std::string("dir ") + path);
    return err;
}

int ZelSync_Grouped(ZelSyncGroup* group, int (*sync)(void* arg), void* arg) {
    group->waiting.fetch_add(1);
    std::unique_lock<std::mutex> hold(group->mu);
    if (!group->next) group->next = std::make_shared<ZelSyncRound>();
    // The round that starts after every sync running now: it covers what
    // the caller wrote before it came here.
    const std::shared_ptr<ZelSyncRound> mine = group->next;
    // The first to join a round while another runs waits for that one to
    // end and then starts its own, unless a caller that came after the end
    // started it first; the others only wait for theirs to end.
    if (group->running && !mine->starter) {
        mine->starter = true;
        const std::shared_ptr<ZelSyncRound> before = group->current;
        hold.unlock();
        before->done.wait(0);
        hold.lock();
    }
    if (!mine->started && !group->running) {
        // Nobody syncs: this caller runs the round it belongs to, and
        // whoever comes meanwhile gathers in the one after.
        mine->started = true;
        group->running = true;
        group->current = mine;
        group->next = std::make_shared<ZelSyncRound>();
        hold.unlock();
        const int rc = sync(arg);
        hold.lock();
        mine->rc = rc;
        group->running = false;
        group->current.reset();
        ++group->syncs;
        hold.unlock();
        mine->done.store(1);
        mine->done.notify_all();
    } else {
        hold.unlock();
        mine->done.wait(0);
    }
    group->waiting.fetch_sub(1);
    return mine->rc;
}

int ZelSync_DataGrouped(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    ZelSyncGroup* group = GroupOf(st);
    // The process's round is one caller of the instance's.
    struct File {
        int fd;
        const struct stat& st;
    } file{fd, st};
    const int rc = ZelSync_Grouped(
        group,
        [](void* arg) {
            auto* f = static_cast<File*>(arg);
            return ZelSync_SharedGrouped(
                f->st.st_dev, f->st.st_ino,
                [](void* fd) { return ZelSync_Data(*static_cast<int*>(fd)); }, &f->fd);
        },
        &file);
    std::lock_guard<std::mutex> hold(group->mu);
    --group->held;
    return rc;
}
