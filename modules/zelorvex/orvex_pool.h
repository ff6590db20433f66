// The pool of engine connections: opening a database costs an engine
// connection, parsing the schema and creating the log files, so connections
// the core closes are kept open in the module, per database file, and lent
// to the next connect.
//
// A connection comes back clean (no transaction, no statement running,
// default lock wait) or is closed. It is lent only while the file at its
// path is still the one it opened (device and inode compared at each
// connect): a removed or replaced file is never served from the pool. Each
// process has a pool of its own: a child process starts with an empty one
// and never uses or closes a connection its parent opened, and idle
// connections are closed before a fork, so that a child inherits no engine
// state of theirs.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/zelorvex/orvex_backend.h"
#include "modules/zelorvex/orvex_lexer.h"

namespace orvex {

// An engine connection and what lives as long as it does.
struct PooledConnection {
    std::unique_ptr<BeConnection> be;
    std::string path;  // the database file
    dev_t dev = 0;     // the file it opened
    ino_t ino = 0;
    pid_t pid = 0;         // the process that opened it
    bool reusable = true;  // false once it ran a statement that may have changed its settings
    std::vector<std::string> owners;  // the table owners the translations were made for
    bool owners_known = false;        // the owners were read at least once
    uint64_t owners_gen = 0;          // moves on each time the owners read differ
    // The database's data version (BeConnection::DataVersion) in the read
    // the owners were last read in, when that read could tell it: while
    // the version is the same, nothing was committed since and the owners
    // are as they were.
    bool owners_versioned = false;
    uint32_t owners_version = 0;
    // Translations of statement texts as given, without (0) and with (1) a
    // locking cursor asked for.
    std::unordered_map<std::string, std::shared_ptr<const Translation>> translations[2];
    // Positioned changes, keyed by their text without the cursor name (see
    // SplitCursorName): each names a new cursor, and would otherwise be
    // lexed and translated anew every time. The name is the statement's own
    // (Stmt::current_of), never part of these translations.
    std::unordered_map<std::string, std::shared_ptr<const Translation>> positioned[2];
};

// The current process id, kept fresh across fork without a system call.
pid_t CurrentPid();

// Lends a connection to the database file at `path`: an idle one when the
// file is still the one it opened, else a new one. Null with `err` set when
// the file cannot be opened.
std::unique_ptr<PooledConnection> TakeConnection(const std::string& path, DbError* err);

// Takes a connection back when it can be made clean, else closes it.
void GiveBackConnection(std::unique_ptr<PooledConnection> connection);

}  // namespace orvex
