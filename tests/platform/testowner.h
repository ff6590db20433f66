// The owner of an instance that zelinit makes for whoever runs the tests.
//
// zelinit names the user running it, in upper case, as the instance owner,
// and the database keeps the system tables under that name. A test or a
// benchmark that opens such an instance's database on a record of its own
// (no server, no zel.ini read) names the same owner through the settings
// text below, so that the suites run alike for root and for any other user.
// Statements a test writes itself name the tables without an owner, which
// the database driver takes as the instance's own.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace zeltest {

// The owner zelinit names when `user` runs it (the running user when
// empty): the name in upper case ("ROOT" for a user without one).
inline std::string InstanceOwner(const std::string& user = "") {
    std::string owner = user;
    if (owner.empty()) {
        const passwd* me = getpwuid(geteuid());
        owner = me != nullptr && me->pw_name[0] != '\0' ? me->pw_name : "ROOT";
    }
    for (char& c : owner) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return owner;
}

// Settings naming that owner for a record without an instance of its own.
inline std::string OwnerSettings(const std::string& user = "") {
    return "[@SRV@_ARCHIVE]\nSRVR_INSTANCE_OWNER=" + InstanceOwner(user) + "\n";
}

}  // namespace zeltest
