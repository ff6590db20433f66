// PLACEHOLDERS of the families of Csv functions that have not landed yet.
//
// The frame (zelcsvlg.h) calls these when a session ends or a folder entry
// is torn down, and asks them what a hit, document or folder was read
// through. Until a family lands, nothing fills the lists or records it
// owns, so each placeholder finds its list empty and only resets the head;
// the hit, document and folder questions answer "the session's own
// server". The family that lands removes its placeholders from this file
// and defines the real functions in its own unit.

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

// --- Printers and print options ---------------------------------------------------

void CsDestroyPrintersList(CsvServer* session) {
    session->printers = CsList<CsvPrinterListItem>{};
}

const char* CsPrinterNameForId(CsvServer*, KovPid pid) {
    return pid == 0 ? nullptr : kCsUnknownPrinter;
}

KovPid CsPrinterIdForName(CsvServer*, const char*) {
    return 0;
}

void DestroyPrtOpts(CsvServer* session) {
    session->print_options = CsList<CsvPrintOptionSet>{};
}

// --- Users and groups --------------------------------------------------------------

void CsDestroyUsersList(CsvServer* session) {
    session->users = CsList<CsvUserListEntry>{};
}

void CsDestroyGroupsList(CsvServer* session) {
    session->admin_groups = CsList<CsvGroupListEntry>{};
}

KovId CsUserEntryNumber(CsvUserEntry*) {
    return 0;
}

KovId CsGroupEntryNumber(CsvGroupEntry*) {
    return 0;
}

// --- Passwords and user information ---------------------------------------------------

void CsFillUserInfo(CsvServer*) {}

void CsFreeUserInfo(CsvServer* session) {
    session->user_info = nullptr;
}
