// bench-links: storage dl -rdynamic
// The archive plug-in's store and retrieve of a 1 MiB object, without
// syncing (ZEL_SMS_FSYNC=0), against the same file work done directly in
// the same loop: a temporary file written and renamed over the object, the
// previous version kept by a hard link as the plug-in keeps it, and open +
// pread + close into a new buffer. "ratio" is the plug-in's time
// over the direct time (target: at most 1.2). The plug-in is loaded from
// the tree's bin/exits with dlopen and takes the archive classes from this
// program, which exports them (-rdynamic), as the server does.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "storage/zelsmsms.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSize = 1 << 20;
constexpr int kNames = 16;  // objects stored in turn

// The plug-in started on a scratch root, with one session.
struct Plugin {
    std::string root;
    KovSMSPFuncs f{};
    KovSMSPlugin record{};
    std::unique_ptr<SMS> sms;
    std::string data = std::string(kSize, 'x');

    Plugin() {
        char dir[] = "/tmp/zelsmkesta_bench.XXXXXX";
        if (!mkdtemp(dir)) abort();
        root = dir;
        setenv("ZEL_SMS_ROOT", dir, 1);
        setenv("ZEL_SMS_FSYNC", "0", 1);
        // The plug-in sits in the tree's bin/exits, beside this bench/ folder.
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string tree = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : ".";
        tree = tree.substr(0, tree.rfind('/'));
        void* lib = dlopen((tree + "/../bin/exits/zelsmkesta").c_str(), RTLD_NOW);
        if (!lib) {
            std::fprintf(stderr, "%s\n", dlerror());
            abort();
        }
        reinterpret_cast<KovSMSP_GetFuncsFn>(dlsym(lib, "KovSMSP_GetFuncs"))(&f);
        static char instance[] = "BENCH";
        record.instance = instance;
        SMSError error;
        f.KovSMSP_Startup(&error, &record);
        sms.reset(f.KovSMSP_BuildSMS(0, "node", "", "", &error, "U", &record));
        if (!sms) abort();
        std::filesystem::create_directories(root + "/raw");
    }
    ~Plugin() {
        sms.reset();
        SMSError error;
        f.KovSMSP_Shutdown(&error, &record);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // "1FAAA" to "1FAAP": document names, which the server files under DOC.
    static std::string Object(int i) { return "1FAA" + std::string(1, char('A' + i % kNames)); }
    static ObjectName Name(int i) { return ObjectName("AAA", "DOC", Object(i).c_str()); }
    std::string RawPath(int i) const { return root + "/raw/" + Object(i); }
};

Plugin& ThePlugin() {
    static Plugin plugin;
    return plugin;
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// What the plug-in does on disk for a store, done directly: the new
// version written under a temporary name, the previous one kept by a hard
// link (`n` numbers it), the new one renamed into place.
void RawStore(const std::string& path, const std::string& data, int n) {
    const std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) abort();
    fchmod(fd, 0400);
    close(fd);
    link(path.c_str(), (path + "." + std::to_string(n)).c_str());
    if (rename(tmp.c_str(), path.c_str()) != 0) abort();
}

// What the plug-in does for a retrieve of the whole object, done directly.
void RawRetrieve(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    char* data = static_cast<char*>(std::malloc(kSize));
    if (fd < 0 || pread(fd, data, kSize, 0) != static_cast<ssize_t>(kSize)) abort();
    close(fd);
    std::free(data);
}

// The seconds `work` takes.
template <typename Work>
double Timed(Work work) {
    auto t = Clock::now();
    work();
    return Seconds(t);
}

// Drops the previous versions that RawStore kept.
void RawPurge(const std::string& root) {
    for (const auto& entry : std::filesystem::directory_iterator(root + "/raw"))
        if (entry.path().extension() != "") std::filesystem::remove(entry.path());
}

void BM_PluginStore(benchmark::State& state) {
    Plugin& p = ThePlugin();
    double own = 0, base = 0;
    int i = 0;
    for (auto _ : state) {
        // Whichever goes second finds the page cache warmer: they take turns.
        double raw = i % 2 ? Timed([&] { RawStore(p.RawPath(i), p.data, i); }) : 0;
        auto t = Clock::now();
        if (p.sms->store("Statements", Plugin::Name(i), p.data.data(), kSize, 1).error().rc() != 0)
            abort();
        const double s = Seconds(t);
        state.SetIterationTime(s);
        own += s;
        if (i % 2 == 0) raw = Timed([&] { RawStore(p.RawPath(i), p.data, i); });
        base += raw;
        // The superseded versions go now and then, outside the timing.
        if (++i % kNames == 0) {
            p.sms->remove("Statements", ObjectName("AAA", "DOC", ""), "", nullptr);
            RawPurge(p.root);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
    state.counters["ratio"] = base > 0 ? own / base : 0;
}
BENCHMARK(BM_PluginStore)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PluginRetrieve(benchmark::State& state) {
    Plugin& p = ThePlugin();
    for (int i = 0; i < kNames; ++i) {
        p.sms->store("Statements", Plugin::Name(i), p.data.data(), kSize, 1);
        RawStore(p.RawPath(i), p.data, i);
    }
    double own = 0, base = 0;
    int i = 0;
    for (auto _ : state) {
        double raw = i % 2 ? Timed([&] { RawRetrieve(p.RawPath(i)); }) : 0;
        char* data = nullptr;
        auto t = Clock::now();
        if (p.sms->retrieve("Statements", Plugin::Name(i), &data, 0, 0, 0).retrievedBytes() !=
            kSize)
            abort();
        const double s = Seconds(t);
        std::free(data);
        state.SetIterationTime(s);
        own += s;
        if (i % 2 == 0) raw = Timed([&] { RawRetrieve(p.RawPath(i)); });
        base += raw;
        ++i;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
    state.counters["ratio"] = base > 0 ? own / base : 0;
}
BENCHMARK(BM_PluginRetrieve)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
