// The logged-on user's group list and printer list: singly linked chains of
// nodes, each owning the record a query delivered, kept in the connection
// until the logoff.

#include "request/zelcs_userlists.h"

#include <cstdlib>

#include "wire/zelxdrcs_users.h"

namespace {

constexpr KovCS kNoMemory = 9;

// Appends `record` to the list of `head`; the record is freed and the
// head's result set when no node can be had.
template <typename Head, typename Node, typename Record>
int Append(Head* head, Record* record, Record* Node::*field, void (*free_record)(Record*)) {
    auto* node = static_cast<Node*>(std::calloc(1, sizeof(Node)));
    if (node == nullptr) {
        free_record(record);
        head->result = kNoMemory;
        return 0;
    }
    node->*field = record;
    if (head->last != nullptr) {
        head->last->next = node;
    } else {
        head->first = node;
    }
    head->last = node;
    return 0;
}

template <typename Node, typename Record>
void FreeList(Node* node, Record* Node::*field, void (*free_record)(Record*)) {
    while (node != nullptr) {
        Node* next = node->next;
        free_record(node->*field);
        std::free(node);
        node = next;
    }
}

}  // namespace

void KovCS_GroupFree(KovGroup* group) {
    std::free(group);
}

void KovCS_PrinterFree(KovPrinter* printer) {
    std::free(printer);
}

int KovCSP_GroupQuerySpecialFunc(void* head, void* row) {
    return Append(static_cast<KovGroupListHead*>(head), static_cast<KovGroup*>(row),
                  &KovGroupNode::group, KovCS_GroupFree);
}

int KovCSP_PrinterQuerySpecialFunc(void* head, void* row) {
    return Append(static_cast<KovPrinterListHead*>(head), static_cast<KovPrinter*>(row),
                  &KovPrinterNode::printer, KovCS_PrinterFree);
}

void KovCSP_GroupListFree(KovGroupNode* first) {
    FreeList(first, &KovGroupNode::group, KovCS_GroupFree);
}

void KovCSP_PrinterListFree(KovPrinterNode* first) {
    FreeList(first, &KovPrinterNode::printer, KovCS_PrinterFree);
}

void KovCS_GroupListFree(KovServer* server) {
    KovCSP_GroupListFree(server->groups);
    server->groups = nullptr;
}

void KovCS_PrinterListFree(KovServer* server) {
    KovCSP_PrinterListFree(server->printers);
    server->printers = nullptr;
}
