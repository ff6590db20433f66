// What the test exit library reads and records. The state lives in the test
// program (which exports its symbols); the library reaches it by name.
#pragma once

#include <cstdint>

extern "C" {
struct ZelTestExitState {
    int answer;             // what every entry returns
    int calls;              // entries called so far
    char entry[16];         // the last entry called
    const char* instance;   // the instance name the last entry got
    std::int32_t action;    // SECURITY's function code or TBLSPCRT's action
    const void* slot4;      // SECURITY's fourth argument
    const char* fax[8];     // what FAXOPTS writes into its eight fields
    std::uint64_t thread;   // the thread UPDTEXIT ran in
    std::uint32_t arg5_32;  // LOADEXIT's cut fifth argument
    std::uint64_t arg5;     // and the whole one
    int drop_every;         // PERMEXIT refuses every n-th document (0: none)
    int documents;          // documents PERMEXIT was asked about
    int frm_refuses;        // ZELUFRM answers its last output flag 0
    int sm_has_none;        // SMEXTCAC has no document to give (length 0)
};
extern ZelTestExitState ZelTestExit;
}
