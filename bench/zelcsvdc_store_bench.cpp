// bench-links: client Threads::Threads
// Storing one 64 MiB file with CsvStoreDoc over TCP to the real zelsockd
// (bench/sockdbench.h): the library reads the file in 32,000-byte pieces
// and uploads them, the server writes them to the instance's disk cache
// and adds the index row. The raw baseline reads the same file in pieces
// of the same size and sends them on one loopback connection to a reader
// in a process of its own that takes them all and answers one byte: what
// moving the bytes costs at least on this machine.
//
// Every iteration times one store and one raw send, their order
// alternating, so both see the same load of the machine. Counters:
//   vs_raw   median raw time / median store time (target: at least 0.4);
//   store_ms, raw_ms  median milliseconds of each;
//   mib_per_s  MiB stored per second in the median store;
//   srv_cpu_ms  CPU time of the server per store (the client's thread's
//             is the CPU column).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/alternate.h"
#include "bench/sockdbench.h"
#include "request/zelcs_storage.h"
#include "zelcsv/zelcsv.h"

namespace {

constexpr std::size_t kFileSize = 64u << 20;
constexpr std::size_t kPiece = 32000;

using alternate::Median;

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

CsvInitParms Parms(const char* install) {
    CsvInitParms p{};
    p.gui_type = 'A';
    p.folders_supported = 1;
    p.gui_codepage = 819;
    std::strcpy(p.date_format, "%m/%d/%y");
    std::strcpy(p.time_format, "%H:%M:%S");
    std::strcpy(p.timestamp_format, "%m/%d/%y %H:%M:%S");
    std::strcpy(p.time_zone, "UTC0");
    p.decimal_char = '.';
    p.install_path = install;
    return p;
}

// The group "Bench Docs" (Account, Date) of the instance's storage set,
// its application "Text" and the folder "Bench" over it; false when any
// step fails.
bool AddFixture(CsvServer* s) {
    static KovSid sid;
    sid = 0;
    KovCS_StorageSetQuery(CsvGetKovServer(s), [](void*, void* row) {
        auto* set = static_cast<KovStorageSet*>(row);
        sid = set->sid;
        KovCS_StorageSetFree(set);
        return 0;
    });
    CsvApplGroupField fields[2] = {};
    std::strcpy(fields[0].name, "Account");
    fields[0].type = 'S';
    fields[0].string.type = 'V';
    fields[0].string.length = 20;
    fields[0].string.string_case = 'M';
    fields[0].mask = 0x1;
    std::strcpy(fields[1].name, "Date");
    fields[1].type = 'I';
    fields[1].qual = 'D';
    fields[1].string.type = 'F';
    fields[1].string.string_case = 'M';
    fields[1].mask = 0x1 | 0x4;
    CsvApplGroupInfo group{};
    std::strcpy(group.name, "Bench Docs");
    group.db_seg = 'M';
    group.ann_type = 'N';
    group.exp_type = 'S';
    group.sid = sid;
    group.seg_rows = 10000;
    group.sm_cache_doc = 30;
    group.mgrt_cache_date = -1;
    group.obj_size = 100000;
    group.id_perms = 0x1;
    group.doc_perms = 0x1 | 0x2 | 0x4;
    group.field_count = 2;
    group.fields = fields;
    if (CsvApplGroupAdd(s, &group).rc != 0) return false;
    CsvApplGroupEntry* entry = CsvGetLastApplGroup(s);
    CsvApplInfo appl{};
    std::strcpy(appl.name, "Text");
    appl.doc_type = 'T';
    appl.doc_comp_type = 'N';
    appl.res_comp_type = 'N';
    appl.idx_type = 'N';
    if (entry == nullptr || CsvApplAdd(s, entry, &appl).rc != 0) return false;
    CsvFolderFieldInfo criteria[2] = {};
    const char* names[2] = {"Account", "Date"};
    for (int i = 0; i < 2; ++i) {
        std::strcpy(criteria[i].name, names[i]);
        criteria[i].type = fields[i].type;
        criteria[i].qual = fields[i].qual;
        criteria[i].map_type = 1;
        criteria[i].query_order = criteria[i].dspl_order = criteria[i].sort_order = i + 1;
        criteria[i].sort_type = 'A';
        criteria[i].ops = 0x1;
        criteria[i].def_op = 0x1;
    }
    std::strcpy(criteria[1].limits.integer.date_fmt, "%m/%d/%y");
    std::strcpy(criteria[1].limits.integer.dspl_date_fmt, "%m/%d/%y");
    criteria[1].limits.integer.max = INT32_MAX;
    CsvFolderDefinition folder{};
    std::strcpy(folder.name, "Bench");
    folder.perms = 0x1;
    folder.field_count = 2;
    folder.fields = criteria;
    if (CsvAddFolder(s, 0, &folder).rc != 0) return false;
    const CsvFolderFieldMap maps[2] = {{0, 65535}, {1, 65535}};
    if (CsvAddApplGroupToFolder(s, "Bench", entry, 2, maps).rc != 0) return false;
    CsvDestroyFoldersList(s);
    return true;
}

// Sends the file in pieces to a reader that answers one byte once it has
// every byte; the seconds, or -1.
double RawSend(std::FILE* file, std::uint16_t port) {
    const int fd = sockdbench::ConnectTo(port);
    if (fd < 0) return -1;
    const auto start = std::chrono::steady_clock::now();
    std::rewind(file);
    std::vector<char> piece(kPiece);
    bool ok = true;
    for (std::size_t n; ok && (n = std::fread(piece.data(), 1, kPiece, file)) > 0;) {
        for (std::size_t sent = 0; ok && sent < n;) {
            const ssize_t w = send(fd, piece.data() + sent, n - sent, MSG_NOSIGNAL);
            ok = w > 0;
            sent += ok ? static_cast<std::size_t>(w) : 0;
        }
    }
    char answer = 0;
    ok = ok && recv(fd, &answer, 1, MSG_WAITALL) == 1;
    const double seconds = Seconds(start);
    close(fd);
    return ok ? seconds : -1;
}

void BM_StoreDoc(benchmark::State& state) {
    sockdbench::Instance inst;
    if (!inst.ok) {
        state.SkipWithError("the server did not start");
        return;
    }
    const CsvInitParms parms = Parms(inst.root.c_str());
    if (CsvInit(&parms) != 1) {
        state.SkipWithError("the library did not start");
        return;
    }
    CsvServer* s = nullptr;
    CsvFolder* folder = nullptr;
    std::FILE* file = std::tmpfile();
    if (CsvLogon(inst.instance.c_str(), "127.0.0.1", "admin", sockdbench::kPassword, 'T', inst.port,
                 nullptr, &s)
                .rc != 0 ||
        !AddFixture(s) || CsvOpenFolder(s, "Bench", &folder).rc != 0 || file == nullptr) {
        state.SkipWithError("no fixture");
        CsvTerm();
        return;
    }
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 % 251);
    for (std::size_t i = 0; i < kFileSize / block.size(); ++i)
        std::fwrite(block.data(), 1, block.size(), file);
    std::fflush(file);

    std::uint16_t raw_port = 0;
    const int listener = sockdbench::ListenLoopback(&raw_port);
    const pid_t reader = sockdbench::ServeInChild(listener, [listener] {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            std::size_t got = 0;
            for (ssize_t n; got < kFileSize && (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
                got += static_cast<std::size_t>(n);
            const char answer = 1;
            (void)send(fd, &answer, 1, MSG_NOSIGNAL);
            close(fd);
        }
    });
    close(listener);

    char account[] = "4711";
    char date[] = "01/15/24";
    char* values[2] = {account, date};
    sockdbench::Rounds rounds;
    const bool ok = sockdbench::Interleave(
        state, inst.server,
        [&] {
            const auto start = std::chrono::steady_clock::now();
            std::int32_t position = -1;
            const CsvStatus st =
                CsvStoreDoc(s, folder, "Bench Docs", "Text", values, 0, file, &position);
            return st.rc == 0 ? Seconds(start) : -1.0;
        },
        [&] { return RawSend(file, raw_port); }, &rounds);
    sockdbench::StopChild(reader);
    std::fclose(file);
    CsvLogoff(s, 0);
    CsvTerm();
    if (!ok) return;
    const double own = Median(rounds.own);
    const double raw = Median(rounds.raw);
    state.counters["vs_raw"] = own > 0 ? raw / own : 0;
    state.counters["store_ms"] = own * 1e3;
    state.counters["raw_ms"] = raw * 1e3;
    state.counters["mib_per_s"] = own > 0 ? 64 / own : 0;
    state.counters["srv_cpu_ms"] =
        rounds.own.empty() ? 0 : rounds.server_cpu * 1e3 / static_cast<double>(rounds.own.size());
}

BENCHMARK(BM_StoreDoc)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
