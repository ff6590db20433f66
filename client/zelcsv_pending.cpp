// PLACEHOLDERS of the families of Csv functions that have not landed yet.
//
// The frame (zelcsvlg.h) calls these when a session ends or a folder entry
// is torn down, and asks them what a document was read through; the
// families that have landed call them for what a neighbour family owns
// (zelcsvht.h, zelcsvfl.h). Until a family lands, nothing fills the lists
// or records it owns, so each placeholder finds its list empty and only
// resets the head; the questions answer "nothing" (no open document). The family that lands removes its placeholders from this file
// and defines the real functions in its own unit.

#include "client/zelcsvfl.h"
#include "client/zelcsvht.h"
#include "client/zelcsvlg.h"

// --- Documents: storage sets read for them, the
// open documents of a folder and of a hit ------------------------------------------

void CsCloseDocsOfFolder(CsvServer*, CsvFolder*) {}

void CsForgetHitsInOpenDocs(CsvServer*, CsvFolderEntry*, CsvHit*) {}

void DestroyStorageSets(CsvServer* session) {
    session->storage_sets = CsList<CsvStorageSetItem>{};
}

// --- Resource groups: the process's cache ------------------------------------------

void CsDestroyResGrpCache() {
    CsState& g = CsGlobals();
    g.resgrp_first = g.resgrp_last = nullptr;
    g.resgrp_count = 0;
}
