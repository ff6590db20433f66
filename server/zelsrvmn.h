// The server programs' entry: the command line, the program kind taken from
// the program's name, the instance-owner check and the switch to the owner,
// daemonising, and the stop command through the pid file.
//
// One program file serves as both servers: under a name beginning
// "zelsockd" it is a library server, under one beginning "zelobjd" an
// object server. The program's own main() (programs/zelsockd/) hands the
// server runtime the layers above it (KovSERV_SetHooks) and returns
// KovSERV_Main. What runs once the process is set up is zelsrvr_start's.

#ifndef SERVER_ZELSRVMN_H_
#define SERVER_ZELSRVMN_H_

// Parses the command line
//   [NOSERVICE|START|STOP] [INSTANCE [zelsockd|zelobjd]]
// and runs (or stops) the server. The process's exit code: 0, kKovCSFailed for a
// general failure, kKovCSNotAuthorised when the instance owner does not match, or the
// failing step's code. `converted` may be null (the arguments are taken as
// they are); the last two arguments are not used.
int KovSERV_Main(int argc, char** argv, char** converted, int reserved1, int reserved2);

// 0 for a name beginning "ZELOBJD", 1 for "ZELSOCKD" (any case), else 2.
int KovSERVP_DetermineFunc(const char* name);

// Sets the process up and runs the server. `count` is the number of words
// left over from the command line (1 for every accepted form).
int KovSERVP_Main(const char* program, int count, char** args, const char* instance,
                  const char* converted_instance, int kind);

// Sends SIGTERM to the running server of the instance ("ARCHIVE" when none)
// named in its pid file. 0 when it was signalled; kKovCSFailed when there is no pid
// file, it holds no process id above 1, or that process is not this
// program.
int KovSERVP_StopServer(const char* instance);

// Changes to the directory of `program` when its path has one. 0 or kKovCSFailed.
int KovSERVP_ChangeDir(const char* program);

// Hooks around the server run; nothing to do on this platform.
void* KovSERVP_WaitInit(void* context, void* handle, int is_object_server);
void* KovSERVP_WaitTerm(void* handle);

struct KovServerContext;
// Frees what the configuration and start-up gave the records of `context`
// (the connection information, and system parameters the record points
// at unless they are the context's own copy). Called once the server has
// ended.
void KovSERVP_ReleaseRecords(KovServerContext* context);

#endif  // SERVER_ZELSRVMN_H_
