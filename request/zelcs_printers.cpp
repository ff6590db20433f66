// Request operations on server printers: adding (code 75), deleting (76),
// updating (77) and listing (78) printers, allowing a user or group on a
// printer (113), withdrawing it (114) and listing the holders (115); and on
// named sets of printer options: add (79), delete (80), update (81) and
// list (82).
//
// Printers and their holder rows are the system administrator's (0x4). A
// plain user lists only the printers that it, one of its groups or
// everybody is allowed on. An option set is public (holder 0) or a user's
// or group's: the caller changes the public sets and those of itself and
// its groups; another holder's sets take the system administrator, so that
// no user overwrites or deletes the sets of others.

#include "request/zelcs_printers.h"

#include <atomic>

#include "platform/zelmsgs.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_printers_cat.h"
#include "request/zelcs_userlists.h"
#include "request/zelcs_users_int.h"
#include "wire/zelxdrcs_users.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

constexpr int kMsgPrinterAdd = KovMSGS_IndexOf(100);
constexpr int kMsgPrinterDelete = KovMSGS_IndexOf(101);
constexpr int kMsgPrinterUpdate = KovMSGS_IndexOf(102);
constexpr int kMsgHolderAdd = KovMSGS_IndexOf(204);
constexpr int kMsgHolderDelete = KovMSGS_IndexOf(205);

// The messages of an option-set change: for a public set and for a
// holder's set.
struct OptionMsgs {
    int public_set;
    int holder_set;
};
constexpr OptionMsgs kMsgOptionsAdd{KovMSGS_IndexOf(132), KovMSGS_IndexOf(133)};
constexpr OptionMsgs kMsgOptionsDelete{KovMSGS_IndexOf(134), KovMSGS_IndexOf(135)};
constexpr OptionMsgs kMsgOptionsUpdate{KovMSGS_IndexOf(136), KovMSGS_IndexOf(137)};

std::atomic<const KovCSPrintersCatalog*> g_catalog{nullptr};

// Reads the remaining numbers of the open holder query to its end, which
// closes its cursor. 0, or the catalogue's failure.
KovCS DrainIds(KovServer* server, const KovCSPrintersCatalog& cat) {
    KovId rest = 0;
    KovCS rc = 0;
    while ((rc = cat.id_query_next(server, &rest)) == 0) {
    }
    return KovCSP_NoneIsSuccess(rc);
}

// Whether a caller without the system administrator's authority may list
// `printer`: everybody, the caller or one of its groups is allowed on it.
KovCS MayUse(KovServer* server, const KovCSPrintersCatalog& cat, const char* list,
             const KovPrinter* printer, bool* passes) {
    *passes = false;
    if (list == nullptr) return 0;
    KovId id = 0;
    const KovCS rc = cat.id_query(server, printer, list, &id);
    if (rc == kKovCSNotFound) return 0;
    if (rc != 0) return rc;
    *passes = true;
    return DrainIds(server, cat);
}

// The holder of a holder row, its number and the name its message shows:
// the user, else the group, else everybody (0, "").
struct Holder {
    KovId id = 0;
    const char* name = "";
    Holder(const KovUser* user, const KovGroup* group) {
        if (user != nullptr) {
            id = user->uid;
            name = user->userid;
        } else if (group != nullptr) {
            id = group->gid;
            name = group->name;
        }
    }
};

KovCS ChangeLocal(KovServer* server, KovPrinter* printer, bool add) {
    const KovCSPrintersCatalog* cat = KovCSP_PrintersCatalog();
    if (cat == nullptr || printer == nullptr) return kKovCSFailed;
    if (!KovCSP_HasAuthority(server, kKovCSSystemAdmin)) return kKovCSNotAuthorised;
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        if (add) {
            const KovCS step = cat->next_pid(server, &printer->pid);
            if (step != 0) return step;
        }
        KovCSP_Stamp(server, printer->upd_userid, &printer->upd_date);
        return add ? cat->printer_add(server, printer) : cat->printer_update(server, printer);
    });
    if (rc == 0) {
        KovCSP_ChangeMsg(server, add ? kMsgPrinterAdd : kMsgPrinterUpdate, printer->name,
                         printer->queue, static_cast<int>(printer->pid));
    }
    return rc;
}

KovCS DeleteLocal(KovServer* server, KovPrinter* printer) {
    const KovCSPrintersCatalog* cat = KovCSP_PrintersCatalog();
    if (cat == nullptr || printer == nullptr) return kKovCSFailed;
    if (!KovCSP_HasAuthority(server, kKovCSSystemAdmin)) return kKovCSNotAuthorised;
    // Every reference goes with the printer, or nothing does.
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        KovCS step = cat->printer_delete(server, printer->pid);
        if (step == 0) step = KovCSP_NoneIsSuccess(cat->id_delete(server, printer, -1));
        if (step == 0) step = KovCSP_NoneIsSuccess(cat->user_delete_printer(server, printer->pid));
        if (step == 0) step = KovCSP_NoneIsSuccess(cat->appl_delete_printer(server, printer->pid));
        return step;
    });
    if (rc == 0) {
        KovCSP_ChangeMsg(server, kMsgPrinterDelete, printer->name, printer->queue,
                         static_cast<int>(printer->pid));
    }
    return rc;
}

KovCS QueryLocal(KovServer* server, KovCSRowCallback row) {
    const KovCSPrintersCatalog* cat = KovCSP_PrintersCatalog();
    if (cat == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    const bool all = KovCSP_HasAuthority(server, kKovCSSystemAdmin);
    const char* list = server->sec_id->list;
    return KovCSP_UnitOfWork(server, [&] {
        return KovCSP_QueryFilteredRows<KovPrinter>(
            server, row, KovCS_PrinterFree,
            [&](KovPrinter* printer, bool first) {
                return first ? cat->printer_query(server, printer)
                             : cat->printer_query_next(server, printer);
            },
            [&](KovPrinter* printer, bool* passes) -> KovCS {
                *passes = all;
                return all ? 0 : MayUse(server, *cat, list, printer, passes);
            });
    });
}

KovCS HolderLocal(KovServer* server, KovPrinter* printer, KovUser* user, KovGroup* group,
                  bool add) {
    const KovCSPrintersCatalog* cat = KovCSP_PrintersCatalog();
    if (cat == nullptr || printer == nullptr) return kKovCSFailed;
    if (!KovCSP_HasAuthority(server, kKovCSSystemAdmin)) return kKovCSNotAuthorised;
    const Holder holder(user, group);
    const KovCS rc = KovCSP_UnitOfWork(server, [&] {
        return add ? cat->id_add(server, printer, holder.id)
                   : cat->id_delete(server, printer, holder.id);
    });
    if (rc == 0) {
        KovCSP_ChangeMsg(server, add ? kMsgHolderAdd : kMsgHolderDelete, printer->name,
                         printer->queue, static_cast<int>(printer->pid), holder.name,
                         static_cast<int>(holder.id));
    }
    return rc;
}

KovCS HolderQueryLocal(KovServer* server, KovPrinter* printer, KovCSIdCallback deliver) {
    const KovCSPrintersCatalog* cat = KovCSP_PrintersCatalog();
    if (cat == nullptr || printer == nullptr || deliver == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    const char* list =
        KovCSP_HasAuthority(server, kKovCSSystemAdmin) ? nullptr : server->sec_id->list;
    return KovCSP_UnitOfWork(server, [&]() -> KovCS {
        const KovCSP_Holders holders(server);
        if (holders.status() != 0) return holders.status();
        KovId id = 0;
        KovCS rc = cat->id_query(server, printer, list, &id);
        while (rc == 0) {
            bool visible = false;
            rc = holders.Visible(id, &visible);
            if (rc != 0) {
                // The visibility check ends the list; the cursor still closes.
                (void)DrainIds(server, *cat);
                return rc;
            }
            if (visible) (void)deliver(server->row_user_data, id);
            rc = cat->id_query_next(server, &id);
        }
        return KovCSP_NoneIsSuccess(rc);
    });
}

// Whether the caller may change the option sets of holder `id`: the
// public sets and those of the caller and its groups, any with the system
// administrator's authority.
bool MayChangeOptions(const KovServer* server, KovId id) {
    return id == 0 || KovCSP_CheckSecIdToId(server, id) == 0 ||
           KovCSP_HasAuthority(server, kKovCSSystemAdmin);
}

template <typename Change>
KovCS OptionsLocal(KovServer* server, KovPrinterOptions* options, OptionMsgs msgs,
                   Change&& change) {
    const KovCSPrintersCatalog* cat = KovCSP_PrintersCatalog();
    if (cat == nullptr || options == nullptr) return kKovCSFailed;
    if (!MayChangeOptions(server, options->id)) return kKovCSNotAuthorised;
    const KovCS rc = KovCSP_UnitOfWork(server, [&] { return change(*cat); });
    if (rc != 0) return rc;
    if (options->id != 0) {
        KovCSP_ChangeMsg(server, msgs.holder_set, static_cast<int>(options->id), options->name);
    } else {
        KovCSP_ChangeMsg(server, msgs.public_set, options->name);
    }
    return 0;
}

KovCS OptionsQueryLocal(KovServer* server, KovCSRowCallback row) {
    const KovCSPrintersCatalog* cat = KovCSP_PrintersCatalog();
    if (cat == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr || server->sec_id->list == nullptr) return kKovCSNotAuthorised;
    // Without a list the catalogue gives every set.
    const char* list =
        KovCSP_HasAuthority(server, kKovCSSystemAdmin) ? nullptr : server->sec_id->list;
    return KovCSP_UnitOfWork(server, [&] {
        return KovCSP_QueryRows<KovPrinterOptions>(
            server, row, [](KovPrinterOptions* o) { KovCS_PrinterOptionsFree(o); },
            [&](KovPrinterOptions* options, bool first) {
                return first ? cat->options_query(server, list, options)
                             : cat->options_query_next(server, options);
            });
    });
}

}  // namespace

void KovCS_SetPrintersCatalog(const KovCSPrintersCatalog* catalog) {
    g_catalog.store(catalog, std::memory_order_release);
}

const KovCSPrintersCatalog* KovCSP_PrintersCatalog() {
    return g_catalog.load(std::memory_order_acquire);
}

KovPrinterOptions* KovCS_PrinterOptionsFree(KovPrinterOptions* options) {
    return KovCSP_FreeOwned(options, ZelXDR_KovPrinterOptions);
}

KovCS KovCS_PrinterAdd(KovServer* server, KovPrinter* printer) {
    return KovCSP_LocalOrSend(
        server, XPORT_PRINTER_ADD, [&] { return ChangeLocal(server, printer, true); },
        [&](KovXportClientArgs& args) { args.body.printer = printer; });
}

KovCS KovCS_PrinterUpdate(KovServer* server, KovPrinter* printer) {
    return KovCSP_LocalOrSend(
        server, XPORT_PRINTER_UPDATE, [&] { return ChangeLocal(server, printer, false); },
        [&](KovXportClientArgs& args) { args.body.printer = printer; });
}

KovCS KovCS_PrinterDelete(KovServer* server, KovPrinter* printer) {
    return KovCSP_LocalOrSend(
        server, XPORT_PRINTER_DELETE, [&] { return DeleteLocal(server, printer); },
        [&](KovXportClientArgs& args) { args.body.printer = printer; });
}

KovCS KovCS_PrinterQuery(KovServer* server, KovCSRowCallback row) {
    return KovCSP_LocalOrSend(
        server, XPORT_PRINTER_QUERY, [&] { return QueryLocal(server, row); },
        [&](KovXportClientArgs& args) { args.cb.row = row; });
}

KovCS KovCS_PrinterIdAdd(KovServer* server, KovPrinter* printer, KovUser* user, KovGroup* group) {
    return KovCSP_LocalOrSend(
        server, XPORT_PRINTER_ID_ADD,
        [&] { return HolderLocal(server, printer, user, group, true); },
        [&](KovXportClientArgs& args) {
            args.body.printer = printer;
            args.body.user = user;
            args.body.group = group;
        });
}

KovCS KovCS_PrinterIdDelete(KovServer* server, KovPrinter* printer, KovUser* user,
                            KovGroup* group) {
    return KovCSP_LocalOrSend(
        server, XPORT_PRINTER_ID_DELETE,
        [&] { return HolderLocal(server, printer, user, group, false); },
        [&](KovXportClientArgs& args) {
            args.body.printer = printer;
            args.body.user = user;
            args.body.group = group;
        });
}

KovCS KovCS_PrinterIdQuery(KovServer* server, KovPrinter* printer, KovCSIdCallback id) {
    return KovCSP_LocalOrSend(
        server, XPORT_PRINTER_ID_QUERY, [&] { return HolderQueryLocal(server, printer, id); },
        [&](KovXportClientArgs& args) {
            args.body.printer = printer;
            args.cb.id = id;
        });
}

KovCS KovCS_PrinterOptionsAdd(KovServer* server, KovPrinterOptions* options) {
    return KovCSP_LocalOrSend(
        server, XPORT_PRINTER_OPTIONS_ADD,
        [&] {
            return OptionsLocal(
                server, options, kMsgOptionsAdd,
                [&](const KovCSPrintersCatalog& cat) { return cat.options_add(server, options); });
        },
        [&](KovXportClientArgs& args) { args.body.printer_options = options; });
}

KovCS KovCS_PrinterOptionsUpdate(KovServer* server, KovPrinterOptions* options) {
    return KovCSP_LocalOrSend(
        server, XPORT_PRINTER_OPTIONS_UPDATE,
        [&] {
            return OptionsLocal(server, options, kMsgOptionsUpdate,
                                [&](const KovCSPrintersCatalog& cat) {
                                    return cat.options_update(server, options);
                                });
        },
        [&](KovXportClientArgs& args) { args.body.printer_options = options; });
}

KovCS KovCS_PrinterOptionsDelete(KovServer* server, KovPrinterOptions* options) {
    return KovCSP_LocalOrSend(
        server, XPORT_PRINTER_OPTIONS_DELETE,
        [&] {
            // Number 0: the one set of the record's holder and name.
            return OptionsLocal(server, options, kMsgOptionsDelete,
                                [&](const KovCSPrintersCatalog& cat) {
                                    return cat.options_delete(server, 0, options);
                                });
        },
        [&](KovXportClientArgs& args) { args.body.printer_options = options; });
}

KovCS KovCS_PrinterOptionsQuery(KovServer* server, KovCSRowCallback row) {
    return KovCSP_LocalOrSend(
        server, XPORT_PRINTER_OPTIONS_QUERY, [&] { return OptionsQueryLocal(server, row); },
        [&](KovXportClientArgs& args) { args.cb.row = row; });
}
