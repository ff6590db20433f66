// An archive instance inside a fuzz target's process, served as the server
// serves it: an install tree staged under the build tree (links to the
// built zelinit and database driver, whose registry of databases is then
// the tree's own), an instance that zelinit makes there, and a server
// context started on it in this process the way the server's start-up
// starts its own (operation table and catalogue hooks of zelsockd, the
// database, message and storage subsystems, the system parameters, the
// sessions and the identity secret), in thread mode with every request run
// by its connection. Each exchange is one client connection: the client's
// bytes go into one end of a socket pair, and the connection loop
// (KovSERVP_WaitForRequest) reads and answers them on the other through the
// server-side transport, as a connection thread of the server does.
//
// Besides the administrator the instance has a plain user, "fuzzer", made
// once at start-up with every right on the documents of the system log; a target logs it on by
// beginning a session of its own and putting the session's token into the request headers of an
// exchange, where its seeds hold a mark in its place (ZelFuzzInstance::LogOn).
// The system log has one stored object in the disk cache and index rows of
// windows of it in its first segment table, so that searches find rows and
// retrievals read stored bytes.
//
// The tree is removed when the process ends; a tree whose process died
// without ending is removed by the next process that stages one.
#ifndef FUZZ_FUZZ_INSTANCE_H_
#define FUZZ_FUZZ_INSTANCE_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelcab.h"
#include "catalog/zelfol.h"
#include "catalog/zelid.h"
#include "catalog/zelid_logon.h"
#include "catalog/zelid_users.h"
#include "catalog/zelnq_reqs.h"
#include "catalog/zelprt.h"
#include "catalog/zelres.h"
#include "catalog/zelsm.h"
#include "content/zelparms.h"
#include "content/zelsrch.h"
#include "db/zelsys.h"
#include "distribution/zelrdcs.h"
#include "distribution/zelrdref.h"
#include "fuzz/fuzz_instance_names.h"
#include "platform/zelcfg.h"
#include "platform/zelcrypt.h"
#include "platform/zeldate.h"
#include "platform/zelicu.h"
#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_largeobjects.h"
#include "request/zelcs_resources.h"
#include "request/zelcs_session.h"
#include "request/zelcs_storage.h"
#include "server/zelcs_core.h"
#include "server/zelmsg.h"
#include "server/zelsrvr_catgen.h"
#include "server/zelsrvr_proc.h"
#include "server/zelsrvr_request.h"
#include "server/zelsrvr_session.h"
#include "server/zelsrvr_start.h"
#include "server/zelsrvr_token.h"
#include "services/zelservices.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_data.h"
#include "storage/zelcssm_print.h"
#include "storage/zelsmcac.h"
#include "wire/zelxport_disp.h"
#include "wire/zelxport_srv.h"

class ZelFuzzInstance {
  public:
    static constexpr const char* kUser = kZelFuzzUser;
    static constexpr const char* kPassword = kZelFuzzPassword;
    static constexpr const char* kAdminPassword = "Secr3t!x";
    static constexpr std::int32_t kUserNumber = kZelFuzzUserNumber;

    // The process's instance, made at the first call. A set-up that fails
    // ends the process: a target without its instance would fuzz nothing.
    static ZelFuzzInstance& Get() {
        static ZelFuzzInstance* instance = new ZelFuzzInstance();
        return *instance;
    }

    // Begins a session of "fuzzer" and gives its token (empty when none
    // could be had); LogOff ends it.
    std::string LogOn() {
        logon_time_ = static_cast<std::int64_t>(std::time(nullptr));
        char token[kKovTokenSize] = {};
        if (KovSERVP_SessionBegin(kUserNumber, logon_time_, 0, KovSERVP_SessionClock(),
                                  &session_) != 0) {
            session_ = kKovNoSession;
            return "";
        }
        if (KovSERVP_TokenIssue(kUserNumber, kUser, logon_time_, kKovLogonUser, session_, token) !=
            0) {
            LogOff();
            return "";
        }
        if (std::strlen(token) != static_cast<std::size_t>(kZelFuzzTokenLength)) {
            Die("tokens are no longer as long as the mark that stands for them in the seeds");
        }
        return token;
    }
    void LogOff() {
        if (session_ != kKovNoSession) KovSERVP_SessionEnd(session_, kUserNumber, logon_time_);
        session_ = kKovNoSession;
    }

    // One client connection that sends `bytes` and then ends its sending
    // side; what the server answers is read and dropped.
    void Serve(const std::vector<unsigned char>& bytes) { RunConnection(bytes); }

    // The stored document (see StoreDocument) and its bytes as stored.
    static constexpr const char* kStoredObject = "1AAA";
    // Its index rows in the system log: one a window of 400 bytes, an hour
    // apart from this time on (seconds since the epoch).
    static constexpr int kIndexedDocuments = 6;
    static constexpr std::int64_t kFirstLogTime = 1700000000;
    const std::string& StoredText() const { return stored_text_; }

    // Runs `body` on the server's own record with the database open, as a
    // request of the server does: its result.
    template <typename Body>
    int WithDatabase(Body body) {
        KovServer* own = &context_->own;
        if (KovCS_InitSubSystem(own, kKovCSSubDatabase) != 0) return 6;
        const int rc = body(own);
        KovCS_TermSubSystem(own, kKovCSSubDatabase);
        return rc;
    }

    // What stands for the token in the messages of a logged-on caller: as
    // long as a token, so that the texts' lengths on the wire stay right.
    static std::string TokenMark() { return std::string(kZelFuzzTokenLength, kZelFuzzTokenMark); }

    // Replaces every run of the token mark in `bytes`, in the peer's code
    // page (UCS-2, big-endian) or as plain bytes, by `token`.
    static void ReplaceMark(std::vector<unsigned char>* bytes, const std::string& token) {
        if (token.size() != static_cast<std::size_t>(kZelFuzzTokenLength)) return;
        const std::string mark = TokenMark();
        ReplaceAll(bytes, Ucs2(mark), Ucs2(token));
        ReplaceAll(bytes, mark, token);
    }

  private:
    ZelFuzzInstance() {
        signal(SIGPIPE, SIG_IGN);
        RemoveOrphanTrees();
        Stage();
        StartServer();
        AddPlainUser();
        StoreDocument();
        IndexDocuments();
    }

    [[noreturn]] static void Die(const std::string& what) {
        std::fprintf(stderr, "fuzz instance: %s\n", what.c_str());
        std::_Exit(1);
    }

    static std::string TreesDir() { return std::string(ZEL_BUILD_TREE) + "/fuzztmp"; }

    // Trees of processes that are gone (a crash ends a fuzzer without its
    // exit handlers).
    static void RemoveOrphanTrees() {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(TreesDir(), ec)) {
            const std::string name = e.path().filename().string();
            const long pid = std::strtol(name.c_str(), nullptr, 10);
            if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
                fs::remove_all(e.path(), ec);
            }
        }
    }

    static void Link(const std::string& from, const std::string& to) {
        std::error_code ec;
        if (link(from.c_str(), to.c_str()) != 0) std::filesystem::copy_file(from, to, ec);
        if (ec) Die("cannot stage " + from);
    }

    void Stage() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::create_directories(TreesDir(), ec);
        root_ = TreesDir() + "/" + std::to_string(getpid()) + ".XXXXXX";
        if (mkdtemp(root_.data()) == nullptr) Die("cannot make " + root_);
        static std::string* removed = new std::string(root_);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*removed, ignored);
        });
        fs::create_directories(root_ + "/bin/exits");
        fs::create_directories(root_ + "/locale");
        Link(ZEL_BUILD_TREE "/bin/zelinit", root_ + "/bin/zelinit");
        Link(ZEL_BUILD_TREE "/bin/exits/zelorvex.so", root_ + "/bin/exits/zelorvex.so");
        fs::copy_file(ZEL_BUILD_TREE "/locale/zelcpcs.cfg", root_ + "/locale/zelcpcs.cfg", ec);

        const pid_t child = fork();
        if (child < 0) Die("cannot fork");
        if (child == 0) {
            const int out = open((root_ + "/init.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            unsetenv("ZEL_USER_EXITS_DIR");
            unsetenv("ZEL_TRACE_SETTINGS");
            setenv("ZEL_ADMIN_PASSWORD", kAdminPassword, 1);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            const std::string program = root_ + "/bin/zelinit";
            execl(program.c_str(), program.c_str(), kInstance, static_cast<char*>(nullptr));
            _exit(98);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::ifstream in(root_ + "/init.txt");
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            Die("zelinit failed: " + text);
        }
        // The server of a fuzzer starts no message logger and writes no
        // console line anywhere but here.
        std::ofstream(root_ + "/config/" + kInstance + "/zel.cfg", std::ios::app)
            << "ZEL_DISABLE_ZELLOG=1\n";
        setenv("ZEL_CONSOLE", (root_ + "/console.txt").c_str(), 1);
        // This process loads the tree's driver, whose registry names the
        // instance's database.
        setenv("ZEL_USER_EXITS_DIR", (root_ + "/bin/exits").c_str(), 1);
        unsetenv("ZEL_TRACE_SETTINGS");
    }

    // What zelsockd hands the runtime before it runs the server.
    static void InstallHooks() {
        static const KovSERVHooks hooks = [] {
            KovSERVHooks h{};
            h.ops = KovCS_ServerOps();
            h.rollback = [](KovServer* server, int rc) {
                KovDB_Term(server, rc != 0 ? rc : 6);
                return rc != 0 ? rc : 6;
            };
            h.system_get = [](KovServer* server, KovSystem** system) -> KovCS {
                const KovXportOps* ops = KovCS_ServerOps();
                *system = nullptr;
                return ops->system_get_info ? ops->system_get_info(server, system) : 8;
            };
            h.system_free = [](KovSystem* system) { std::free(system); };
            h.parms_init = [](void* handle, int code_page) { return ParmsInit(handle, code_page); };
            h.connection_end = [] { KovCSSMP_PieceStockRelease(); };
            return h;
        }();
        KovSERV_SetHooks(&hooks);
        KovSVCS_RegisterLayers();
    }

    // The server's start-up, step by step as it takes them for a library
    // server in thread mode.
    void StartServer() {
        InstallHooks();
        KovMSGS_Init(nullptr, nullptr);
        context_ = KovSERVP_NewContext();
        if (context_ == nullptr) Die("no context");
        KovSERVP_SetHandle(context_);
        KovSERVP_ClearStop();
        KovServer* own = &context_->own;
        std::snprintf(own->instance, sizeof own->instance, "%s", kInstance);
        own->conn.kind = kKovConnLocal;
        own->client_flags = 1;
        std::snprintf(own->msg_info.user_id, sizeof own->msg_info.user_id, "ZELSOCKD");
        own->server_support = 552 + 64;
        const std::string ini = root_ + "/config/zel.ini";
        if (KovPRIVP_GetServerConnectionInfo(ini.c_str(), kInstance, 1, &own->conn) != 0) {
            Die("cannot read " + ini);
        }
        own->conn.owner_uid = geteuid();
        own->conn.owner_gid = getegid();
        own->conn.flags2 |= kKovCF2AllLevels;
        own->conn.flags1 |= 0x50900000;
        own->conn.flags1 |= kKovCF1EndAfterExchange | kKovCF1OwnRecord;
        KovSERVP_SetServerId((std::string(kInstance) + "00021445").c_str());
        std::memcpy(own->server_id, KovSERVP_Process().server_id, sizeof own->server_id);
        KovMsgP_SetConsolePath((root_ + "/console.txt").c_str());

        if (KovICU_Startup(&icu_, (root_ + "/locale").c_str()) != 0) Die("no code-page layer");
        own->cvt_cache = icu_;
        ParmsInit(icu_, 0);

        KovSERVP_OwnPrivateFiles(context_);
        KovSERVP_CollectTmpDirs();
        if (KovCS_InitSubSystem(own, kKovCSSubDatabase) != 0) Die("no database");
        if (KovCS_InitSubSystem(own, kKovCSSubMessages) != 0) Die("no message log");
        own->conn.flags1 |= kKovCF1SmHeld;
        std::int32_t db_cp = 0;
        if (KovCS_ServerCodePage(own, &db_cp) == 0 && db_cp != 0) {
            own->os.code_page = static_cast<std::uint32_t>(db_cp);
            own->peer_os.code_page = own->os.code_page;
        }
        KovSystem* system = nullptr;
        if (KovSERV_GetHooks()->system_get(own, &system) != 0 || system == nullptr) {
            Die("no system parameters");
        }
        KovSERVP_SetSystem(context_, system);
        std::free(system);
        own->conn.flags1 &= ~kKovCF1SmHeld;
        KovCS_TermSubSystem(own, kKovCSSubDatabase);

        KovProcessControl& pcb = context_->pcb;
        pcb.pid = getpid();
        pcb.num_db_servers = 0;
        pcb.is_object_server = 0;
        pcb.thread_mode = 1;
        own->conn.flags1 |= kKovCF1EndAfterRequest;
        // Every request runs in its connection (the setting
        // ZEL_NO_MULTI_PROC_FOR_REQUEST): a fuzzer runs one thread.
        pcb.no_worker = 1;
        pcb.channel_kind = kKovChannelPipes;

        if (KovCS_InitSubSystem(own, kKovCSSubDatabase) != 0 ||
            KovCS_InitSubSystem(own, kKovCSSubStorage) != 0) {
            Die("no storage");
        }
        if ((own->conn.flags1 & kKovCF1DbHeld) != 0) KovCS_TermSubSystem(own, kKovCSSubDatabase);
        if (KovSERVP_MakeStaleFlags(1) != 0) Die("no stale flags");
        pcb.stale_index = 0;
        if (KovCSX_Startup(own) != 0) Die("no user exits");
        if (KovSERVP_SessionsInit() != 0 || KovSERVP_CatalogGenerationInit() != 0 ||
            KovSERVP_TokenInit(0) != 0) {
            Die("no sessions");
        }
    }

    // "fuzzer" with the password kPassword, no authority and no group, as
    // a user add makes it, with a permission row on the system log.
    void AddPlainUser() {
        KovServer* own = &context_->own;
        if (KovCS_InitSubSystem(own, kKovCSSubDatabase) != 0) Die("no database");
        char salt[3];
        char hash[kZelCryptResultSize] = {};
        if (zel_crypt_make_salt(salt) != 0 || !ZelOS_crypt(kPassword, salt, hash)) {
            Die("cannot hash a password");
        }
        const KovDateType now = KovDate_GetCurrent('Z');
        KovUser user{};
        user.uid = kUserNumber;
        std::strcpy(user.userid, kUser);
        std::strcpy(user.passwd, hash);
        std::strcpy(user.name, "Fuzzer");
        user.last_update = now;
        std::strcpy(user.upd_userid, "admin");
        user.upd_date = now;
        int rc = KovDB_UserAdd(own, &user);
        // Every document and annotation right on the system log, where a
        // user whose application has the group finds itself: its queries,
        // retrievals, updates and loads get past the rights checks.
        KovIdApplGroup perms{};
        perms.id = kUserNumber;
        perms.id_perms = 0x1;  // access, no administration of the group
        perms.doc_perms = 0xFFFF;
        perms.ann_perms = 0xFFFF;
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(own, kSystemLogGroup, kUserNumber, &perms);
        if (KovCS_TermSubSystem(own, kKovCSSubDatabase) != 0 || rc != 0) {
            Die("cannot add the plain user");
        }
    }

    // One stored object of the system log in the instance's disk cache,
    // "1AAA" of the group's object names ("A", the first group's), so
    // that retrievals read a document window out of real stored bytes.
    void StoreDocument() {
        KovServer* own = &context_->own;
        std::string& text = stored_text_;
        for (int line = 0; text.size() < 4000; ++line) {
            text += "Line " + std::to_string(line) + " of a stored document of the system log\n";
        }
        KovCacheRoot* root = nullptr;
        KovCache* cache = nullptr;
        const bool stored = KovCACHE_Startup(own, &root) == 0 &&
                            KovCACHE_Init(own, root, &cache) == 0 &&
                            KovCACHE_Store(own, cache, "A", kStoredObject, text.data(), text.size(),
                                           19000, 0, 0, 0, 0) == 0;
        if (cache != nullptr) KovCACHE_Term(own, cache);
        if (root != nullptr) KovCACHE_Shutdown(own, root);
        if (!stored) Die("cannot store the document");
    }

    // Index rows of the system log for windows of the stored object, as
    // the log adds them for messages with a document: the group's first
    // segment table and its rows, so that document searches read rows and
    // bind their conditions' values, and retrievals find what they name.
    void IndexDocuments() {
        const int rc = WithDatabase([&](KovServer* server) {
            KovApplGroup* group = nullptr;
            KovStorageSet* set = nullptr;
            KovCS added = KovCS_MsgInit(server, &group, &set);
            for (int i = 0; i < kIndexedDocuments && added == 0; ++i) {
                KovMsgLogRow row{};
                row.time = kFirstLogTime + i * 3600;
                std::snprintf(row.user, sizeof row.user, "%s", i % 2 == 0 ? kUser : "admin");
                row.severity = static_cast<char>('1' + i % 5);
                row.number = static_cast<std::int16_t>(100 + i);
                std::snprintf(row.text, sizeof row.text, "Indexed message %d of the fuzzed log", i);
                row.doc_kind = 'T';
                row.pid = 4242 + i;
                std::snprintf(row.identity, sizeof row.identity, "fuzz-%d", i);
                KovDocHandle handle{};
                std::snprintf(handle.doc_name, sizeof handle.doc_name, "%s", kStoredObject);
                handle.doc_off = static_cast<std::uint32_t>(i) * 400;
                handle.doc_len = 400;
                handle.comp_type = 'N';
                added = KovCSP_UnitOfWork(server, [&] {
                    return KovCS_SysLogStore(server, group, set, &row, &handle, 'T', 'N', nullptr);
                });
            }
            if (group != nullptr) (void)ZelXDR_Free(ZelXDR_KovApplGroup, group);
            if (set != nullptr) (void)ZelXDR_Free(ZelXDR_KovStorageSet, set);
            std::free(group);
            std::free(set);
            return added;
        });
        if (rc != 0) Die("cannot index the stored document: " + std::to_string(rc));
    }

    static void ReplaceAll(std::vector<unsigned char>* bytes, std::string_view from,
                           std::string_view to) {
        std::string_view all(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        for (std::size_t at = all.find(from); at != std::string_view::npos;
             at = all.find(from, at + to.size())) {
            std::memcpy(bytes->data() + at, to.data(), to.size());
        }
    }

    static std::string Ucs2(std::string_view text) {
        std::string out;
        for (char c : text) {
            out += '\0';
            out += c;
        }
        return out;
    }

    // The client's side of one connection: sends `bytes`, ends its sending
    // side, and reads whatever comes back until the server closes.
    static void Talk(int fd, const std::vector<unsigned char>& bytes) {
        std::size_t sent = 0;
        if (bytes.empty()) shutdown(fd, SHUT_WR);
        for (bool open = true; open;) {
            pollfd p{fd, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) break;
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char sink[65536];
                const ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) open = false;
            }
            if (sent < bytes.size() && (p.revents & POLLOUT) != 0) {
                const ssize_t n =
                    send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) sent += static_cast<std::size_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EINTR) sent = bytes.size();
                if (sent == bytes.size()) shutdown(fd, SHUT_WR);
            }
        }
    }

    // The client runs in a thread of its own that lives as long as the
    // process and takes one connection at a time: a thread started and
    // ended for each input would cost more than most requests do.
    struct ClientThread {
        std::mutex lock;
        std::condition_variable changed;
        int fd = -1;  // the connection to talk on, -1 while there is none
        const std::vector<unsigned char>* bytes = nullptr;
        bool done = false;

        ClientThread() {
            std::thread([this] {
                for (;;) {
                    std::unique_lock<std::mutex> hold(lock);
                    changed.wait(hold, [this] { return fd >= 0; });
                    const int talk_fd = fd;
                    const std::vector<unsigned char>* talk_bytes = bytes;
                    hold.unlock();
                    Talk(talk_fd, *talk_bytes);
                    hold.lock();
                    fd = -1;
                    done = true;
                    changed.notify_all();
                }
            }).detach();
        }
        void Start(int talk_fd, const std::vector<unsigned char>* talk_bytes) {
            std::lock_guard<std::mutex> hold(lock);
            fd = talk_fd;
            bytes = talk_bytes;
            done = false;
            changed.notify_all();
        }
        void Wait() {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [this] { return done; });
        }
    };

    // One connection as a connection thread of the server serves it.
    void RunConnection(const std::vector<unsigned char>& bytes) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) Die("no socket pair");
        KovServerContext* copy = nullptr;
        if (KovSERVP_GetSystemInfo(context_) != 0 ||
            KovSERVP_CopyContext(context_, kKovCopyConnection, -1, &copy) != 0) {
            Die("cannot copy the context");
        }
        context_->pcb.conn_number += 1;
        copy->pcb.conn_number = context_->pcb.conn_number;
        copy->own.conn.xport_pri = nullptr;
        if (KovXPORT_ServerInit(&copy->own, 1, fds[0]) != 0) Die("no transport");
        client_.Start(fds[1], &bytes);
        copy->pcb.is_thread = 1;
        copy->pcb.is_db_server = 0;
        copy->pcb.tid = static_cast<std::uint64_t>(ZelOS_GetThreadID());
        KovSERVP_WaitForRequest(copy, &copy->own, nullptr);
        KovXPORT_ServerThreadTerm(&copy->own, 1, 1, 0);
        client_.Wait();
        close(fds[1]);
        KovSERVP_OwnPrivateFiles(copy);
        KovSERVP_CleanUpTmpDirs(copy);
        KovSERVP_CleanExit(copy, 0, 0);
        KovSERVP_FreeContext(copy);
        KovSERVP_ForgetThreadState();
        if (void (*forget)() = KovSERV_GetHooks()->connection_end) forget();
    }

    static constexpr const char* kInstance = "FUZZ";
    static constexpr KovAgid kSystemLogGroup = 5000;  // the first group zelinit makes
    std::string root_;
    std::string stored_text_;
    ClientThread client_;
    std::uint32_t session_ = kKovNoSession;
    std::int64_t logon_time_ = 0;
    KovServerContext* context_ = nullptr;
    KovIcuStartup* icu_ = nullptr;
};

#endif  // FUZZ_FUZZ_INSTANCE_H_
