// PLACEHOLDERS of the families of Csv functions that have not landed yet.
//
// The frame (zelcsvlg.h) calls these when a session ends or a folder entry
// is torn down, and asks them what a hit, document or folder was read
// through. Until a family lands, nothing fills the lists or records it
// owns, so each placeholder finds its list empty and only resets the head;
// the hit, document and folder questions answer "the session's own
// server". The family that lands removes its placeholders from this file
// and defines the real functions in its own unit. The hooks folder
// administration opens folders by do what the frame alone can (below).

#include "client/zelcsv_ops.h"
#include "client/zelcsvlg.h"

// --- Hit lists: the hit infos of a folder entry, and a hit's group ---------------

void DestroyHitInfos(CsvFolderEntry* entry) {
    entry->hit_infos_first = entry->hit_infos_last = nullptr;
    entry->hit_info_count = 0;
}

KovApplGroup* CsHitApplGroup(CsvHit*) {
    return nullptr;
}

// --- Open folders: named queries of a folder entry, a folder's chain -------------

void DestroyNamedQs(CsvFolderEntry* entry) {
    entry->named_queries = nullptr;
    entry->named_query_count = 0;
}

KovServer* CsFolderChain(CsvFolder*) {
    return nullptr;
}

// Without open folders, opening a listed folder for its administration
// reads its full record into the entry (as an open does first), and no
// folder is ever open to be closed.
CsvStatus CsOpenListedFolder(CsvServer* session, CsvFolderEntry* entry) {
    CsvStatus status = CsStatusStart(session);
    if (entry->full != nullptr) return status;
    const char* sec_ids = session->group_restriction != nullptr ? session->group_restriction
                          : session->conn.sec_id != nullptr     ? session->conn.sec_id->list
                                                                : nullptr;
    KovCS rc;
    {
        CsRequest running(session);
        rc = CsOps().req.folder_get_info(&session->conn, entry->delivered->fid,
                                         entry->delivered->owner, sec_ids, &entry->full);
    }
    return CsConvertReturnCode(&status, session, rc, kCsKindFolderQuery);
}

// The entry whose open folder it is, among the folder lists of every
// session.
CsvFolderEntry* CsFolderEntryOf(CsvFolder* folder) {
    CsState& g = CsGlobals();
    ZelOS_WaitForMutex(g.mutex_server);
    CsvFolderEntry* found = nullptr;
    for (CsvServer* s = g.first; s != nullptr && found == nullptr; s = s->next) {
        for (CsvFolderEntry* e = s->folders.first; e != nullptr; e = e->next) {
            if (e->open == folder) {
                found = e;
                break;
            }
        }
    }
    ZelOS_ReleaseMutex(g.mutex_server);
    return found;
}

void CsCloseListedFolder(CsvServer*, CsvFolderEntry*) {}

// --- Documents: storage sets read for them, an open document's group ---------------

void DestroyStorageSets(CsvServer* session) {
    session->storage_sets = CsList<CsvStorageSetItem>{};
}

KovApplGroup* CsDocApplGroup(CsvDoc*) {
    return nullptr;
}

// --- Resource groups: the process's cache ------------------------------------------

void CsDestroyResGrpCache() {
    CsState& g = CsGlobals();
    g.resgrp_first = g.resgrp_last = nullptr;
    g.resgrp_count = 0;
}

// --- Logical views: the user's views ---------------------------------------------

void DestroyUserViews(CsvServer* session) {
    session->user_views = CsList<CsvUserView>{};
}

// --- Print options ------------------------------------------------------------------

void DestroyPrtOpts(CsvServer* session) {
    session->print_options = CsList<CsvPrintOptionSet>{};
}
