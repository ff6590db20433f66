// zelsockd and zelobjd: the archive's library server and object server, one
// program under two names (zelobjd is a link to zelsockd).
//
//   zelsockd [NOSERVICE|START] [INSTANCE [zelsockd|zelobjd]]
//   zelsockd STOP [INSTANCE]
//
// The server runtime sits below the request operations, the parameter
// buffer and the database core; this program is where they meet. It hands
// the runtime the operation table and the other entry points of those
// layers, then runs the server (server/zelsrvmn.h).

#include <cstdlib>

#include "content/zelparms.h"
#include "db/zelsys.h"
#include "distribution/zelrdcs.h"
#include "request/zelcs_docs.h"
#include "server/zelsrvmn.h"
#include "server/zelsrvr_start.h"
#include "services/zelservices.h"
#include "storage/zelcssm_data.h"
#include "storage/zelcssm_print.h"

namespace {

// Print options in the order the fax-options exit fills them.
const KovCSXParmSetter kFaxSetters[kKovCSXFaxOptionCount] = {
    ParmsSetPrtOptionsRecipientAttn, ParmsSetPrtOptionsRecipientCompany,
    ParmsSetPrtOptionsRecipientFax,  ParmsSetPrtOptionsSenderFrom,
    ParmsSetPrtOptionsSenderCompany, ParmsSetPrtOptionsSenderTelephone,
    ParmsSetPrtOptionsSenderFax,     ParmsSetPrtOptionsSenderCoverpage,
};

// An exit's failure rolls the operation's unit of work back.
int Rollback(KovServer* server, int rc) {
    KovDB_Term(server, rc != 0 ? rc : 6);
    return rc != 0 ? rc : 6;
}

// The system parameters through the operation table, which holds the
// operation once its family is built.
KovCS SystemGet(KovServer* server, KovSystem** system) {
    const KovXportOps* ops = KovCS_ServerOps();
    *system = nullptr;
    return ops->system_get_info ? ops->system_get_info(server, system) : 8;
}

void SystemFree(KovSystem* system) {
    std::free(system);
}

void* ParmsStart(void* handle, int code_page) {
    return ParmsInit(handle, code_page);
}

// A connection thread gives back the retrieval pieces it kept, so an idle
// thread holds no more memory than it did before its first retrieval. (The
// catalogue answers the binding keeps belong to the process, keyed by the
// caller, and hold for a second at most.)
void ForgetConnection() {
    KovCSSMP_PieceStockRelease();
}

}  // namespace

int main(int argc, char** argv) {
    static const KovSERVHooks hooks = [] {
        KovSERVHooks h{};
        h.ops = KovCS_ServerOps();
        h.fax_setters = kFaxSetters;
        h.rollback = Rollback;
        h.system_get = SystemGet;
        h.system_free = SystemFree;
        h.parms_init = ParmsStart;
        h.connection_end = ForgetConnection;
        return h;
    }();
    KovSERV_SetHooks(&hooks);
    // The catalogue, report distribution, text search and storage calls
    // the request operations run over.
    KovSVCS_RegisterLayers();
    return KovSERV_Main(argc, argv, nullptr, 0, 0);
}
