// The system log's request operations: KovCS_SysLogAdd (request 91), by
// which a process that is not the library server hands a logged message
// to the library server, and KovCS_MsgInit, which finds the "System Log"
// application group for the log of a library server.
//
// Formatting, the class masks, the console line and "zellog" are the
// message module's (server/zelmsg.h); it reaches these two operations
// through the table that KovCS_RegisterSubsystems installs, since the
// request layer sits above it.
//
// A message that arrives by request 91 is recorded with KovMsg_Received,
// never forwarded again: a message makes at most one hop, so two servers
// whose links point at each other cannot pass one message back and forth.
// The data of a log document that a client uploads with the message is
// read to its end whatever the log does with it, so that no piece of the
// upload is left on the connection.

#include <cstdlib>
#include <cstring>

#include "platform/zeltrace.h"
#include "request/zelcs.h"
#include "request/zelcs_session.h"
#include "server/zelcs_core.h"
#include "server/zelmsg.h"
#include "wire/zelxport_client.h"

namespace {

// The upload of the request being recorded: the reader the dispatcher
// gave, and whether it has reached the end of the data.
struct Upload {
    KovCSGetDataFunc reader;
    bool ended;
    Upload* outer;
};
thread_local Upload* t_upload = nullptr;

// Passes the pieces on to the log and notes the end of the data.
int TrackedReader(void* callback_data, char** bytes, std::uint32_t* length) {
    Upload* u = t_upload;
    if (u == nullptr || u->ended) {
        if (bytes != nullptr) *bytes = nullptr;
        if (length != nullptr) *length = 0;
        return 1;
    }
    const int rc = u->reader(callback_data, bytes, length);
    if (rc < 0 || bytes == nullptr || *bytes == nullptr) u->ended = true;
    return rc;
}

// Reads and drops what is left of the upload.
void DrainUpload(void* callback_data, Upload* u) {
    while (!u->ended) {
        char* bytes = nullptr;
        std::uint32_t length = 0;
        const int rc = u->reader(callback_data, &bytes, &length);
        if (rc < 0 || bytes == nullptr) {
            u->ended = true;
        } else if (rc == 1) {
            std::free(bytes);
        }
    }
}

// Records a message forwarded to this process.
KovCS RecordHere(KovServer* server, int index, int count, const KovMsgField* fields,
                 KovDocHandle* handle, char doc_kind, KovCSGetDataFunc data) {
    if (data == nullptr)
        return KovMsg_Received(server, index, count, fields, handle, doc_kind, nullptr);
    Upload upload{data, false, t_upload};
    t_upload = &upload;
    const KovCS rc = KovMsg_Received(server, index, count, fields, handle, doc_kind, TrackedReader);
    t_upload = upload.outer;
    DrainUpload(server->row_user_data, &upload);
    return rc;
}

// Sends the message to the server of the remote connection `server`. The
// values are copied so that a string value that is missing goes out as an
// empty one.
KovCS SendToServer(KovServer* server, int index, int count, const KovMsgField* fields,
                   KovDocHandle* handle, char doc_kind, KovCSGetDataFunc data) {
    KovMsgField values[kKovMsgMaxFields] = {};
    for (int i = 0; i < count; ++i) {
        values[i] = fields[i];
        if (values[i].kind == 'S' && values[i].string == nullptr) values[i].string = "";
        values[i].text[sizeof values[i].text - 1] = '\0';
    }
    KovXportClientArgs args;
    KovXPORT_ClientArgsInit(&args);
    args.body.i1 = index;
    args.body.msg_field_count = static_cast<std::uint16_t>(count);
    args.body.msg_fields = count > 0 ? values : nullptr;
    args.body.doc_handle = handle;
    args.body.b1 = doc_kind;
    args.cb.get_data = data;
    return KovXPORT_ClientRequest(server, XPORT_SYSLOG_ADD, &args);
}

}  // namespace

KovCS KovCS_SysLogAdd(KovServer* server, int index, int count, const KovMsgField* fields,
                      KovDocHandle* handle, char doc_kind, KovCSGetDataFunc data) {
    if (server == nullptr) return kKovCSFailed;
    // At most nine values; values that are not there are not used.
    if (fields == nullptr || count < 0) count = 0;
    if (count > kKovMsgMaxFields) count = kKovMsgMaxFields;

    KovCS rc = KovCS_Startup(server);
    if (rc != 0) {
        if (server->conn.kind == kKovConnLocal && data != nullptr) {
            Upload upload{data, false, nullptr};
            DrainUpload(server->row_user_data, &upload);
        }
        return rc;
    }
    if (server->conn.kind != kKovConnLocal) {
        rc = SendToServer(server, index, count, fields, handle, doc_kind, data);
    } else {
        rc = RecordHere(server, index, count, fields, handle, doc_kind, data);
    }
    return KovCS_Shutdown(server, rc);
}

// PLACEHOLDER: the catalogue cannot read application groups yet (the
// application-group family of request operations is not built), so there
// is never a "System Log" group and the log runs without one: console
// lines and "zellog" only. Storing log documents, which also waits for the
// document family, stays behind this: without a group nothing is stored.
// When the family lands, this reads, inside a unit of work and with the
// connection's authority raised to 4, the one group named "System Log"
// (condition "= 'System Log'") with its fields and applications, answers
// 11 when there is none, refuses a second one, and reads its storage set.
KovCS KovCSP_SysLogGroupRead(KovServer*, KovApplGroup**, KovStorageSet**) {
    if (KovTRACE_On(kKovTraceCompRequest, kKovTraceWarn)) {
        KovTRACE_Function = "KovCSP_SysLogGroupRead";
        KovTRACE_PWarning("application groups cannot be read yet: no System Log group");
    }
    return kKovCSNotFound;
}

KovCS KovCS_MsgInit(KovServer* server, KovApplGroup** group, KovStorageSet** set) {
    if (group == nullptr || set == nullptr) return kKovCSFailed;
    *group = nullptr;
    *set = nullptr;
    if (server == nullptr || server->conn.kind != kKovConnLocal) return kKovCSFailed;
    return KovCSP_SysLogGroupRead(server, group, set);
}
