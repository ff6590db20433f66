// A stand-in alternative transport library for the call-table tests, built
// in several variants from this one file:
//   TESTLIB_GETFUNCS  1: exports KovCOM_GetFuncs (filling every slot but
//                     KovCOM_Options); 0: exports only the named entries
//   TESTLIB_VERSION   what KovCOM_Version reports
//   TESTLIB_OPTIONS   1: exports KovCOM_Options by name
// The entries do nothing; the tests only look at which ones were taken. The
// table is filled with this file's own static functions, so that the
// program's built-in entries of the same names can never stand in for them.
#include "wire/zelxport.h"

namespace {

int ClientConnect(void**, KovConnectInfo*, KovCOMYieldFunc) {
    return 2;
}
int ClientDisconnect(void*) {
    return 0;
}
int ServerInit(void**, KovConnectInfo*) {
    return 2;
}
int ServerTerm(void*) {
    return 0;
}
int ServerConnect(void*, char*) {
    return 2;
}
int ServerDisconnect(void*, int) {
    return 0;
}
int32_t Recv(void*, void*, int32_t) {
    return 0;
}
int32_t Send(void*, const void*, int32_t) {
    return 0;
}
int Cancel(void*) {
    return 0;
}
void* Flags(void* handle, KovConnectFlags1, KovConnectFlags2, KovCOMYieldFunc) {
    return handle;
}
int Info(void**, int*, char*, int) {
    return 0;
}
int Version() {
    return TESTLIB_VERSION;
}
int Init() {
    return 0;
}
int Term() {
    return 0;
}
int HostInfo(KovConnectInfo*, char*, char*) {
    return 6;
}
[[maybe_unused]] int Options(void*, int) {
    return 0;
}

}  // namespace

extern "C" {

#if TESTLIB_GETFUNCS
__attribute__((visibility("default"))) int KovCOM_GetFuncs(KovCOMFuncs* t) {
    *t = KovCOMFuncs{};
    t->ClientConnect = ClientConnect;
    t->ClientDisconnect = ClientDisconnect;
    t->ServerInit = ServerInit;
    t->ServerTerm = ServerTerm;
    t->ServerConnect = ServerConnect;
    t->ServerDisconnect = ServerDisconnect;
    t->Recv = Recv;
    t->Send = Send;
    t->Cancel = Cancel;
    t->Flags = Flags;
    t->Info = Info;
    t->Version = Version;
    t->Init = Init;
    t->Term = Term;
    t->HostInfo = HostInfo;
    return 0;
}
#else
// Every entry by name, but no KovCOM_GetFuncs.
int KovCOM_ClientConnect(void** h, KovConnectInfo* i, KovCOMYieldFunc y) {
    return ClientConnect(h, i, y);
}
int KovCOM_ClientDisconnect(void* h) {
    return ClientDisconnect(h);
}
int KovCOM_ServerInit(void** h, KovConnectInfo* i) {
    return ServerInit(h, i);
}
int KovCOM_ServerTerm(void* h) {
    return ServerTerm(h);
}
int KovCOM_ServerConnect(void* h, char* n) {
    return ServerConnect(h, n);
}
int KovCOM_ServerDisconnect(void* h, int m) {
    return ServerDisconnect(h, m);
}
int32_t KovCOM_Recv(void* h, void* b, int32_t l) {
    return Recv(h, b, l);
}
int32_t KovCOM_Send(void* h, const void* b, int32_t l) {
    return Send(h, b, l);
}
int KovCOM_Cancel(void* h) {
    return Cancel(h);
}
void* KovCOM_Flags(void* h, KovConnectFlags1 a, KovConnectFlags2 b, KovCOMYieldFunc y) {
    return Flags(h, a, b, y);
}
int KovCOM_Info(void** h, int* d, char* n, int m) {
    return Info(h, d, n, m);
}
int KovCOM_Version() {
    return Version();
}
int KovCOM_Init() {
    return Init();
}
int KovCOM_Term() {
    return Term();
}
int KovCOM_HostInfo(KovConnectInfo* i, char* n, char* a) {
    return HostInfo(i, n, a);
}
#endif

#if TESTLIB_OPTIONS
int KovCOM_Options(void* h, int f) {
    return Options(h, f);
}
#endif

// Tells the tests that the table came from this library.
int xport_testlib_marker() {
    return TESTLIB_VERSION;
}

}  // extern "C"
