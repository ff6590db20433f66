// A real directory server for tests of the LDAP logon.
//
// slapdkit::Directory builds a small mdb database from an LDIF text with
// slapadd under a directory of the test's own, starts slapd on a loopback
// port the kernel picks, waits until it accepts connections, and stops it
// (SIGTERM, then waits) when asked or when it goes out of scope. The
// database always holds the suffix kBase and the service identity
// kServiceDn/kServicePwd (kHeadEntries), followed by the test's own entries;
// userPassword may be used to bind but is never read. PointEnvironment sets
// the ZEL_LDAP_* variables to it with the service identity.

#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/testport.h"

extern char** environ;

namespace slapdkit {

inline constexpr const char* kSlapd = "/usr/sbin/slapd";
inline constexpr const char* kSlapadd = "/usr/sbin/slapadd";
inline constexpr const char* kBase = "dc=example,dc=com";
inline constexpr const char* kServiceDn = "cn=service,dc=example,dc=com";
inline constexpr const char* kServicePwd = "svc-Secret1";

// The entries every directory starts with: the suffix and the service
// identity.
inline constexpr const char* kHeadEntries = R"(dn: dc=example,dc=com
objectClass: dcObject
objectClass: organization
o: Example
dc: example

dn: cn=service,dc=example,dc=com
objectClass: inetOrgPerson
cn: service
sn: service
userPassword: svc-Secret1

)";

// Whether the directory server is installed at all.
inline bool Installed() {
    return access(kSlapd, X_OK) == 0;
}

// Runs a program with an argument vector; result its pid or -1.
inline pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

inline int WaitFor(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using zeltest::FreePort;

inline bool Accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

class Directory {
  public:
    Directory() = default;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory() { Stop(); }

    // Builds the database from kHeadEntries and then `ldif` under `dir`
    // (made afresh) and starts the server. Result empty on success, else
    // what went wrong.
    std::string Start(const std::filesystem::path& dir, const char* ldif) {
        namespace fs = std::filesystem;
        fs::remove_all(dir);
        fs::create_directories(dir / "db");
        std::string conf = (dir / "slapd.conf").string();
        std::ofstream(conf) << "include /etc/ldap/schema/core.schema\n"
                               "include /etc/ldap/schema/cosine.schema\n"
                               "include /etc/ldap/schema/inetorgperson.schema\n"
                               "modulepath /usr/lib/ldap\n"
                               "moduleload back_mdb\n"
                               "pidfile "
                            << (dir / "slapd.pid").string()
                            << "\n"
                               "database mdb\n"
                               "maxsize 10485760\n"
                               "suffix \""
                            << kBase << "\"\ndirectory " << (dir / "db").string()
                            << "\n"
                               "access to attrs=userPassword by anonymous auth by * none\n"
                               "access to * by * read\n";
        std::string data = (dir / "data.ldif").string();
        std::ofstream(data) << kHeadEntries << ldif;
        if (WaitFor(Spawn({kSlapadd, "-q", "-f", conf, "-l", data})) != 0) return "slapadd failed";

        port_ = FreePort();
        std::string url = "ldap://127.0.0.1:" + std::to_string(port_) + "/";
        pid_ = Spawn({kSlapd, "-d", "0", "-f", conf, "-h", url});
        if (pid_ <= 0) return "slapd could not be run";
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Accepts(port_)) {
            if (std::chrono::steady_clock::now() >= until) return "slapd did not start";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }

    // Stops the server; the settings still point at its port, where nobody
    // listens now.
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            WaitFor(pid_);
        }
        pid_ = -1;
    }

    // Points the LDAP logon at this server: the service identity searches
    // by uid and the mapped id is the displayName.
    void PointEnvironment() const {
        setenv("ZEL_LDAP_SERVER", "127.0.0.1", 1);
        setenv("ZEL_LDAP_PORT", std::to_string(port_).c_str(), 1);
        setenv("ZEL_LDAP_BASE_DN", kBase, 1);
        setenv("ZEL_LDAP_BIND_DN", kServiceDn, 1);
        setenv("ZEL_LDAP_BIND_DN_PWD", kServicePwd, 1);
        setenv("ZEL_LDAP_BIND_ATTRIBUTE", "uid", 1);
        setenv("ZEL_LDAP_MAPPED_ATTRIBUTE", "displayName", 1);
        unsetenv("ZEL_LDAP_ALLOW_ANONYMOUS");
    }

    int port() const { return port_; }
    bool running() const { return pid_ > 0; }

  private:
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace slapdkit
