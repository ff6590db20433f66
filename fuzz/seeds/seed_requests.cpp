// Seeds of the targets that read requests: requests of every code as the
// client encodes them, and the exchanges a client of this system makes
// (logons, queries, uploads with their pieces, bulk requests with their
// documents, acknowledgements, cancels).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_instance_names.h"
#include "fuzz/fuzz_wire.h"
#include "fuzz/seeds/seeds.h"
#include "platform/zelcomp.h"
#include "platform/zelicu.h"
#include "tests/wire/xport_body_sample.h"
#include "wire/zelxdrcs.h"
#include "wire/zelxport_codes.h"
#include "wire/zelxport_hdr.h"

namespace seeds {

namespace {

// The same page goes into the request header and into the converting stream of Client, so the
// header names the page the texts are converted from. Change one without the other and the two
// would disagree.
constexpr std::int32_t kClientCodePage = 819;
constexpr std::int32_t kUcs2 = 13488;
constexpr std::int32_t kSystemLog = 5000;  // the first group zelinit makes

// The conversion tables are opened on the first call and kept for the rest of the process. Each
// converting Client shares this one instance, so nobody may close it. If the locale directory of
// the build tree cannot be opened, the program aborts at once.
KovIcuStartup* Icu() {
    static KovIcuStartup* icu = [] {
        KovIcuStartup* made = nullptr;
        if (KovICU_Startup(&made, ZEL_BUILD_TREE "/locale") != 0) std::abort();
        return made;
    }();
    return icu;
}

// The body of `func` as `body` holds it is released through this.
thread_local KovXPortFunc t_free_func = 0;
// ZelXDR_Free takes only a procedure and a body, so the code, direction and group that
// KovXPORTP_XDRBody also needs travel through these variables. Between releases they rest at
// "request body, no group": FreeBody sets the code alone and relies on that, while
// Answers::Response changes all three and puts these two back.
thread_local int t_free_direction = kKovXPortRequestBody;
thread_local KovApplGroup* t_free_group = nullptr;
// Adapts KovXPORTP_XDRBody to the procedure form ZelXDR_Free calls. It has no arguments of its own
// to say what the body is, so t_free_func must be set before each release; a stale code would walk
// the body as another request's.
int BodyProc(ZelXdrStream* s, void* body, std::uint32_t) {
    return KovXPORTP_XDRBody(s, t_free_func, t_free_direction, static_cast<KovXPortBody*>(body),
                             t_free_group);
}

// Moves the payloads of the plain fragments in `fragments` (which it
// clears) to the end of `into`.
void PayloadOf(std::vector<unsigned char>* fragments, std::vector<unsigned char>* into) {
    const std::vector<unsigned char>& f = *fragments;
    // A fragment's length stands 4 bytes into its header and counts the header too. With a header
    // of H bytes and a length of H + 10, ten bytes are copied and the walk moves on by H + 10. It
    // stops when less than a header is left. The lengths are taken as they stand, so use this only
    // on bytes an encoder here has just written.
    for (std::size_t at = 0; at + kKovXportPlainHeader <= f.size();) {
        const std::uint32_t length = ZelXDR_GetU32(f.data() + at + 4);
        into->insert(into->end(), f.begin() + at + kKovXportPlainHeader, f.begin() + at + length);
        at += length;
    }
    fragments->clear();
}
// Releases what a request body points to, so those pointers must come from the heap (see Text).
// The body itself belongs to the caller and is zeroed afterwards, which leaves no old pointers in
// it and lets the caller fill the same variable again for its next request.
void FreeBody(KovXPortFunc func, KovXPortBody* body) {
    t_free_func = func;
    ZelXDR_Free(BodyProc, body);
    std::memset(body, 0, sizeof *body);
}

// A client connection's requests as the client encodes them, into the
// messages of an exchange.
class Client {
  public:
    // `levels` are the capability bits of the header's first word; a
    // logged-on client sends the token mark and user "fuzzer" (user 2).
    // Without `convert` texts pass as they are, as between a connection
    // and its database servers.
    Client(KovConnectFlags1 levels, bool logged_on, bool convert = true) {
        // header_ starts zeroed, so a client that is not logged on sends an empty user, an empty
        // identity and a null sec_id. The levels given here go out with every request of this
        // client, because each request is built from this one header.
        header_.conn.flags1 = levels;
        header_.client_flags = 1;
        header_.os.code_page = kClientCodePage;
        if (logged_on) {
            std::snprintf(header_.msg_info.user_id, sizeof header_.msg_info.user_id, "%s",
                          kZelFuzzUser);
            const std::string mark(kZelFuzzTokenLength, kZelFuzzTokenMark);
            // The mark is copied without a terminator, exactly kZelFuzzTokenLength bytes of one
            // repeated character. A target can recognise the mark and put a live token in its
            // place, which a stored seed could not carry.
            std::memcpy(header_.msg_info.identity, mark.data(), mark.size());
            sec_id_.user = kZelFuzzUserNumber;
            sec_id_.list = list_;
            // The header points at sec_id_, and sec_id_ at list_, both members of this same
            // object. They have to live as long as requests are encoded from the header.
            header_.sec_id = &sec_id_;
        }
        stream_ = convert ? ZelFuzzChannelStream(&channel_, Icu(), kClientCodePage, kUcs2)
                          : ZelFuzzChannelStream(&channel_);
    }
    ~Client() {
        // The body of the destructor runs before the members are destroyed, so channel_, which the
        // stream was made over, still exists while the stream is taken down.
        KovXPORTP_XDRDestroy(stream_, 1);
        KovXPORTP_XDRFree(stream_);
    }
    // A copy would hold pointers into the first object (the header to its sec_id_, the stream to
    // its channel_) and both would free the same stream, so copying is ruled out.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Starts a message `step` request ids after the one before.
    void Message(std::uint32_t step) {
        // The message before is closed first, because End stores its bytes in messages_.back(),
        // which must still be the old entry. A step of 1 starts a new request id, and a step of 0
        // opens another message under the current one. As id_ begins at 0, the first Message(1)
        // gets id 1.
        End();
        id_ += step;
        open_ = true;
        stream_->op = ZEL_XDR_ENCODE;
        KovXPORTP_XDRNewRecord(stream_, id_);
        // The entry records the step and not the id itself; its bytes stay empty until End fills
        // them in.
        messages_.push_back(ZelFuzzMessage{step, {}});
    }
    // Encodes request `func` with `body` into the message (the body is
    // released afterwards).
    void Request(KovXPortFunc func, KovXPortBody* body, KovXPortAck req_ack = 0,
                 KovXPortAck resp_ack = 0) {
        // Needs a message opened by Message; several calls append several requests to the same
        // message. The body is copied shallowly, so the request and the caller's body share their
        // pointers. Only the caller's body is released, through FreeBody; releasing the request as
        // well would free them twice.
        KovXPortRequest request;
        KovXPORTP_InitRequest(&request, 1, &header_, func, req_ack, resp_ack, 0);
        if (body != nullptr) request.body = *body;
        stream_->op = ZEL_XDR_ENCODE;
        // A request that cannot be encoded stops the whole run, so no seed is written from a
        // message that broke off halfway.
        if (!KovXPORTP_XDRRequest(stream_, &request)) std::abort();
        if (body != nullptr) FreeBody(func, body);
    }
    // A new exchange of one request.
    void Send(KovXPortFunc func, KovXPortBody* body, KovXPortAck req_ack = 0,
              KovXPortAck resp_ack = 0) {
        // The message is left open. A later Message or Input closes it, so a caller may still
        // append to it with Request.
        Message(1);
        Request(func, body, req_ack, resp_ack);
    }
    // The input of a target that reads the connection: `flags`, then the
    // messages.
    std::vector<unsigned char> Input(unsigned char flags) {
        // Closes the last message, which would otherwise be missing its bytes, and then puts the
        // single flag byte before the joined messages. The callers take this as the last step with
        // a client.
        End();
        std::vector<unsigned char> out{flags};
        const std::vector<unsigned char> joined = ZelFuzzJoin(messages_);
        out.insert(out.end(), joined.begin(), joined.end());
        return out;
    }

  private:
    // Ends the message and takes its bytes out of its plain fragments.
    void End() {
        // The flag makes a second call harmless, so Message can call this before the first message
        // and Input after the last one, without either knowing whether something is open.
        if (!open_) return;
        open_ = false;
        // The record is ended before its bytes are collected, so that its last fragment is among
        // them. PayloadOf then empties the channel, and the next message starts with nothing left
        // over from this one.
        KovXPORTP_XDREndRecord(stream_);
        PayloadOf(&channel_.out, &messages_.back().bytes);
    }

    KovServer header_{};
    KovSecId sec_id_{};
    // The user number as text, in a writable array because sec_id_.list points to it. It has to
    // name the same user as kZelFuzzUserNumber.
    char list_[8] = "= 2";
    ZelXdrStream* stream_ = nullptr;
    ZelFuzzChannel channel_;
    std::vector<ZelFuzzMessage> messages_;
    std::uint32_t id_ = 0;
    bool open_ = false;
};

// A server's answers as the server encodes them, into messages.
class Answers {
  public:
    // A response carries no header with capability bits as a request does, so the levels are set
    // on the stream's record instead: 1 in every slot for a current server, 0 in every slot for an
    // old one.
    explicit Answers(bool all_levels) {
        stream_ = ZelFuzzChannelStream(&channel_);
        for (std::uint32_t& level : stream_->record->levels) level = all_levels ? 1 : 0;
    }
    ~Answers() { KovXPORTP_XDRFree(stream_); }
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;

    // Works as Client::Message does. Here a step of 1 means the server answers the client's next
    // request id, and a step of 0 means a further message for the same request.
    void Message(std::uint32_t step) {
        End();
        id_ += step;
        open_ = true;
        stream_->op = ZEL_XDR_ENCODE;
        KovXPORTP_XDRNewRecord(stream_, id_);
        messages_.push_back(ZelFuzzMessage{step, {}});
    }
    // A response to `func` with result `rc`; its body is released after.
    void Response(KovXPortFunc func, KovCS rc, KovXPortBody* body, KovApplGroup* shape = nullptr,
                  KovXPortResponseFlags flags = 0) {
        // Appends one response to the open message. `shape` describes the fields of a document's
        // values and is needed both to encode them and to release them. It stays the caller's: one
        // shape serves several responses and is freed by the caller after the last.
        KovXPortResponse response;
        KovXPORTP_InitResponse(&response);
        response.rc = rc;
        response.func = func;
        response.flags = flags;
        response.applgroup = shape;
        std::strcpy(response.message, rc == 0 ? "" : "refused");
        // As in Client::Request this is a shallow copy, so only the caller's body is released
        // below and the response is left alone.
        if (body != nullptr) response.body = *body;
        stream_->op = ZEL_XDR_ENCODE;
        if (!KovXPORTP_XDRResponse(stream_, &response)) std::abort();
        if (body != nullptr) {
            // The values are released as a response body with the same shape they were encoded
            // with, and then the defaults are restored. Without that, the next FreeBody would
            // treat a request body as a response. Unlike FreeBody this does not zero the body, so
            // callers make a new one for each response.
            t_free_func = func;
            t_free_direction = kKovXPortResponseBody;
            t_free_group = shape;
            ZelXDR_Free(BodyProc, body);
            t_free_direction = kKovXPortRequestBody;
            t_free_group = nullptr;
        }
    }
    // `prefix` holds the bytes the target reads before the messages; AddAnswers passes the request
    // code and a flag byte.
    std::vector<unsigned char> Input(const std::vector<unsigned char>& prefix) {
        End();
        std::vector<unsigned char> out = prefix;
        const std::vector<unsigned char> joined = ZelFuzzJoin(messages_);
        out.insert(out.end(), joined.begin(), joined.end());
        return out;
    }

  private:
    void End() {
        if (!open_) return;
        open_ = false;
        KovXPORTP_XDREndRecord(stream_);
        PayloadOf(&channel_.out, &messages_.back().bytes);
    }

    ZelXdrStream* stream_ = nullptr;
    ZelFuzzChannel channel_;
    std::vector<ZelFuzzMessage> messages_;
    std::uint32_t id_ = 0;
    bool open_ = false;
};

// Every capability bit set. A seed built with these levels holds one request together with
// whatever continues it, such as pieces, an acknowledgement, a cancel or further token rounds, and
// not a row of unrelated requests.
constexpr KovConnectFlags1 kFullLevels = kKovCF1AllLevels;
// A client without level 2114, whose connection a server in thread mode
// keeps for its next request: several requests make one seed.
constexpr KovConnectFlags1 kOldLevels = kKovCF1AllLevels & ~kKovCF1Level2114;

// A request body filled with sample values for the code. Request releases it after encoding, so a
// sample serves one request only. Answer below is the counterpart for responses.
KovXPortBody Sample(KovXPortFunc func, int kind = 1) {
    KovXPortBody body{};
    bodykit::FillSample(&body, func, kKovXPortRequestBody, kind);
    return body;
}

// A body of zeros and null pointers, for the seeds that set by hand just the members they need.
KovXPortBody Empty() {
    return KovXPortBody{};
}

// A heap copy, since the string is freed with the body that holds it. A literal put straight into
// a body would be handed to free().
char* Text(const char* text) {
    return strdup(text);
}

// The "System Log" group as the server holds it: a client names it with
// its fields, which must be the stored ones.
KovApplGroup* SystemLog() {
    // Builds a new group on each call because it goes into a request body that is released after
    // encoding; a shared one could not be used a second time.
    struct Field {
        const char* name;
        char type;
        char qual;
        std::uint16_t mask;
        std::uint16_t length;
        char kind;
    };
    // The order of these rows is the order of the values in LogValues, which holds one value for
    // each row. A row that is added, moved or given another type needs the same change there,
    // since a value is read by the type its row states.
    static const Field kFields[] = {
        {"time_stamp", 'B', 'Z', 0x7, 0, 0}, {"userid", 'S', 0, 0x3, 261, 'V'},
        {"msg_sev", 'S', 0, 0x1, 1, 'F'},    {"msg_num", 'N', 0, 0x3, 0, 0},
        {"msg_text", 'S', 0, 0x1, 254, 'V'}, {"doc_type", 'S', 0, 0x1, 1, 'F'},
        {"pid", 'I', 0, 0x1, 0, 0},          {"identity", 'S', 0, 0x1, 60, 'V'},
    };
    auto* group = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
    group->agid = kSystemLog;
    std::strcpy(group->name, "System Log");
    group->field_count = static_cast<std::uint16_t>(std::size(kFields));
    group->fields =
        static_cast<KovFieldFixedInfo*>(std::calloc(std::size(kFields), sizeof(KovFieldFixedInfo)));
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        KovFieldFixedInfo& f = group->fields[i];
        std::strcpy(f.name, kFields[i].name);
        f.type = kFields[i].type;
        f.qual = kFields[i].qual;
        f.mask = kFields[i].mask;
        // Only the string fields carry a string type, length and case. For the others these stay
        // zero from calloc, which is why their length and kind in the table are 0.
        if (f.type == 'S') {
            f.fixed_info.string_type = kFields[i].kind;
            f.fixed_info.string_len = kFields[i].length;
            f.fixed_info.string_case = 'M';
        }
    }
    return group;
}

// A message of the log as a document's values, in the group's field order.
KovField* LogValues(int n) {
    // One slot per row of kFields, each set through the member its type calls for: 'B' uses i64,
    // 'S' str, 'N' i16 and 'I' i32. `n` keeps documents apart: 7 gives the time 1700000007 and the
    // message number 107. Each string is a heap copy, as it is freed with the values.
    auto* v = static_cast<KovField*>(std::calloc(8, sizeof(KovField)));
    v[0].i64 = 1700000000 + n;
    v[1].str = Text(kZelFuzzUser);
    v[2].str = Text("I");
    v[3].i16 = static_cast<std::int16_t>(100 + n);
    v[4].str = Text("A message of the system log");
    v[5].str = Text("T");
    v[6].i32 = 4242;
    v[7].str = Text("");
    return v;
}

KovDoc* LogDoc(int n) {
    auto* doc = static_cast<KovDoc*>(std::calloc(1, sizeof(KovDoc)));
    doc->values = LogValues(n);
    doc->handle = static_cast<KovDocHandle*>(std::calloc(1, sizeof(KovDocHandle)));
    // The number starts at 1 and is kept to three digits: n = 0 gives "1AAA", n = 1 gives "2AAA"
    // and n = 999 gives "0AAA". The first is the name of the stored object that the document
    // retrieval seed asks for.
    std::snprintf(doc->handle->doc_name, sizeof doc->handle->doc_name, "%dAAA", (n + 1) % 1000);
    doc->handle->doc_len = 100;
    doc->handle->comp_type = 'N';
    std::strcpy(doc->table_name, "AAA1");
    return doc;
}

// The pieces of an upload: `chunks` pieces of data, then the empty one,
// all in one message under the request's id, as the client sends them.
void UploadPieces(Client* c, KovXPortFunc func, int chunks) {
    // A step of 0 keeps the pieces under the id of the request just sent, so the caller must have
    // sent that request first.
    c->Message(0);
    // The loop runs once more than `chunks`. With 3 chunks it makes four pieces, and the last has
    // a null pointer and a length of 0, which marks the end of the data.
    for (int i = 0; i <= chunks; ++i) {
        KovXPortBody piece{};
        piece.kind = 0;
        if (i < chunks) {
            const std::string data = "Line " + std::to_string(i) + " of an uploaded document\n";
            piece.data = strdup(data.c_str());
            // The length leaves out the terminator that strdup adds, so only the line itself is
            // sent.
            piece.data_len = static_cast<std::uint32_t>(data.size());
        }
        c->Request(func, &piece);
    }
}

// The documents of a bulk request: the group with the first, then one
// document per piece, then the piece without one.
void BulkPieces(Client* c, KovXPortFunc func, int docs) {
    // As with an upload, the pieces share one message under the id of the request sent before.
    c->Message(0);
    // With 2 documents this makes three pieces: document 0 with the group flag set, document 1
    // with the flag clear, and a last piece with no document. The group is attached to all of
    // them, each with a new copy, because every Request releases the piece it encoded.
    for (int i = 0; i <= docs; ++i) {
        KovXPortBody piece{};
        piece.kind = 0;
        piece.applgroup = SystemLog();
        piece.group_flag = i == 0 ? 1 : 0;
        if (i < docs) {
            piece.doc = LogDoc(i);
            piece.u1 = static_cast<std::uint32_t>(i);
        }
        c->Request(func, &piece);
    }
}

// Calls Input, which closes the client's open message, so this comes after everything the client
// is to send.
void Add(std::vector<Seed>* seeds, const char* name, Client& c, unsigned char flags) {
    seeds->push_back(Seed{"zelxport_disp_fuzz", name, c.Input(flags)});
}

// Bits of the byte that Client::Input puts first. kLoggedOn goes with a Client built as logged on,
// whose header carries the token mark. kDeflated is only a request to the target: the messages
// written here are the same with or without it.
constexpr unsigned char kLoggedOn = 1;
constexpr unsigned char kDeflated = 2;

// Every request code with a sample body, as an old client sends them on one
// connection: one seed per run of codes.
void AllCodes(std::vector<Seed>* seeds) {
    // The runs are cut by code number, not by how many requests they hold: codes 0 to 15 go into
    // "codes_000", 16 to 31 into "codes_016", and the last run ends at kKovXPortFuncCount. A code
    // that is skipped leaves its run one request shorter.
    constexpr int kPerSeed = 16;
    for (int first = 0; first < kKovXPortFuncCount; first += kPerSeed) {
        Client c(kOldLevels, true);
        for (int code = first; code < first + kPerSeed && code < kKovXPortFuncCount; ++code) {
            // A logoff ends the session, a refused logon or version the
            // connection.
            if (!KovXPORTP_FuncHasBody(code) || code == XPORT_SERVER_LOGOFF ||
                code == XPORT_SERVER_LOGIN) {
                continue;
            }
            KovXPortBody body = Sample(code);
            // The sample's number is replaced by the one the "version" seed sends. A refused
            // version would end the connection, and the codes after it in this run would not be
            // reached.
            if (code == XPORT_VERSION) body.u1 = 8400;
            c.Send(code, &body);
        }
        char name[32];
        std::snprintf(name, sizeof name, "codes_%03d", first);
        Add(seeds, name, c, kLoggedOn);
    }
}

// Requests from clients without a token mark or a user in their header. Each block has a client of
// its own and so makes one seed.
void BeforeLogon(std::vector<Seed>* seeds) {
    {
        Client c(kFullLevels, false);
        KovXPortBody body = Empty();
        body.u1 = 8400;
        c.Send(XPORT_VERSION, &body);
        Add(seeds, "version", c, 0);
    }
    {
        Client c(kFullLevels, false);
        KovXPortBody body = Empty();
        std::strcpy(body.text1, kZelFuzzUser);
        std::strcpy(body.text2, kZelFuzzPassword);
        c.Send(XPORT_SERVER_LOGIN, &body);
        Add(seeds, "logon", c, 0);
    }
    {
        Client c(kFullLevels, false);
        KovXPortBody body = Empty();
        std::strcpy(body.text1, "admin");
        std::strcpy(body.text2, "wrong");
        c.Send(XPORT_SERVER_LOGIN, &body);
        Add(seeds, "logon_refused", c, kDeflated);
    }
    {
        // Three requests on one connection, hence the old levels. The query comes last, after the
        // two requests a stranger may make.
        Client c(kOldLevels, false);
        KovXPortBody body = Empty();
        c.Send(XPORT_SERVER_SUPPORT, &body);
        body = Empty();
        c.Send(XPORT_SERVER_VERSION, &body);
        body = Sample(XPORT_USER_QUERY);
        c.Send(XPORT_USER_QUERY, &body);  // refused: nobody is logged on
        Add(seeds, "support_version_stranger", c, 0);
    }
    {
        // A unified logon whose token exchange takes two rounds.
        Client c(kFullLevels, false);
        KovXPortBody body = Empty();
        std::strcpy(body.text1, kZelFuzzUser);
        c.Send(XPORT_SERVER_UNIFIED_LOGIN, &body);
        for (int round = 0; round < 2; ++round) {
            // Each round takes a new request id, so the logon and its two tokens go out as ids 1,
            // 2 and 3.
            c.Message(1);
            KovXPortBody token = Sample(XPORT_SERVER_UNIFIED_LOGIN, 0);
            c.Request(XPORT_SERVER_UNIFIED_LOGIN, &token);
        }
        Add(seeds, "unified_logon", c, 0);
    }
}

// Requests under the logged-on user, one client per seed. Where a request announces data or
// documents, their pieces must follow straight after it, because they are sent under its id.
void LoggedOn(std::vector<Seed>* seeds) {
    {
        Client c(kFullLevels, true);
        KovXPortBody body = Empty();
        body.i1 = 1;
        body.s2 = Text("= 'System Log'");
        c.Send(XPORT_APPLGROUP_QUERY2, &body);
        Add(seeds, "applgroup_query", c, kLoggedOn);
    }
    {
        Client c(kFullLevels, true);
        KovXPortBody body = Empty();
        body.applgroup = SystemLog();
        body.s1 = Text("(msg_num = 100 OR userid LIKE 'fuzz%') AND time_stamp > 0");
        body.s2 = Text("time_stamp DESC");
        body.i1 = 100;
        body.i2 = 1;
        // The last two arguments are the acknowledgement counts: none for the request's side and
        // 25 for the responses.
        c.Send(XPORT_DOC_QUERY3, &body, 0, 25);
        Add(seeds, "doc_query", c, kLoggedOn);
    }
    {
        // The parameter form of a condition: names, values, then the
        // condition with a marker for each, one value of every field type.
        Client c(kFullLevels, true);
        KovXPortBody body = Empty();
        body.applgroup = SystemLog();
        // The text reads as a count, the names, the values and then the condition, parted by
        // semicolons. The five values go with the names and with the markers in order: msg_num
        // 100, userid 'fuzzer', msg_sev '1', pid 4242, time_stamp 1700000000. Adding a parameter
        // means changing the count, both lists and the markers together.
        body.s1 = Text(
            "5;msg_num,userid,msg_sev,pid,time_stamp;100,'fuzzer','1',4242,1700000000;"
            "msg_num >= ? AND (userid = ? OR msg_sev = ? OR pid > ? OR time_stamp >= ?)");
        body.i1 = 10;
        body.i2 = 0;  // the hits themselves
        c.Send(XPORT_DOC_QUERY3, &body, 0, 25);
        Add(seeds, "doc_query_params", c, kLoggedOn);
    }
    {
        Client c(kFullLevels, true);
        // The stored object "1AAA" of the instance: a window of it, as text.
        KovXPortBody body = Empty();
        body.applgroup = SystemLog();
        body.doc = LogDoc(0);
        // Replaces the length of 100 that LogDoc gives, as this seed refers to an object that is
        // really stored.
        body.doc->handle->doc_len = 300;
        // The group's text application (after the group 5000 and its set).
        body.appl = static_cast<KovAppl*>(std::calloc(1, sizeof(KovAppl)));
        body.appl->aid = 5002;
        std::strcpy(body.appl->name, "System Log");
        body.b1 = 'T';
        body.b2 = 'N';
        body.b3 = 'N';
        body.u1 = 10;
        body.u2 = 120;
        body.u3 = 1;
        c.Send(XPORT_DOC_GET3, &body, 0, 2);
        // The acknowledgement goes out as a message of its own under the next id. The document
        // answers in ClientSeeds follow the same rule: their final response comes one id later.
        c.Message(1);
        KovXPortBody ack = Empty();
        c.Request(XPORT_ACK, &ack);
        Add(seeds, "doc_get_ack", c, kLoggedOn);
    }
    {
        Client c(kFullLevels, true);
        KovXPortBody body = Empty();
        body.kind = 1;
        body.applgroup = SystemLog();
        body.doc_list = static_cast<KovDocList*>(std::calloc(1, sizeof(KovDocList)));
        // The values are in the field order of the group set above. Number 7 gives them another
        // time and message number than the documents of the bulk seeds, which count from 0.
        body.doc_list->doc.values = LogValues(7);
        body.doc_handle = static_cast<KovDocHandle*>(std::calloc(1, sizeof(KovDocHandle)));
        body.d1 = 1700000000;
        body.i1 = 1;  // data follows
        body.b1 = 'N';
        // The request asks for an acknowledgement count of 2 and none for the response. The three
        // data pieces and the empty one then follow under the same id.
        c.Send(XPORT_DOC_ADD2, &body, 2, 0);
        UploadPieces(&c, XPORT_DOC_ADD2, 3);
        Add(seeds, "doc_add_upload", c, kLoggedOn);
    }
    {
        Client c(kFullLevels, true);
        KovXPortBody body = Sample(XPORT_SYSLOG_ADD);
        // This request announces its data in i2, where the document upload above uses i1.
        body.i2 = 1;  // data follows
        c.Send(XPORT_SYSLOG_ADD, &body, 2, 0);
        UploadPieces(&c, XPORT_SYSLOG_ADD, 1);
        Add(seeds, "syslog_add_upload", c, kLoggedOn | kDeflated);
    }
    {
        Client c(kFullLevels, true);
        KovXPortBody body = Sample(XPORT_SM_STORE);
        body.b2 = 'N';
        c.Send(XPORT_SM_STORE, &body, 2, 0);
        UploadPieces(&c, XPORT_SM_STORE, 2);
        Add(seeds, "sm_store_upload", c, kLoggedOn);
    }
    // The code is part of the seed's name, so the three seeds of this loop do not overwrite one
    // another in the corpus directory.
    for (KovXPortFunc func :
         {XPORT_DOC_BULK_PROCESS2, XPORT_DOC_BULK_PRINT1, XPORT_DOC_BULK_SEARCH}) {
        Client c(kFullLevels, true);
        KovXPortBody body = Sample(func);
        c.Send(func, &body, 50, 2);
        BulkPieces(&c, func, 2);
        const std::string name = "bulk_" + std::to_string(func);
        Add(seeds, name.c_str(), c, kLoggedOn);
    }
    {
        // Four requests share one connection, so the client uses the old levels. The logoff stands
        // last because it ends the session and anything after it would be refused.
        Client c(kOldLevels, true);
        KovXPortBody body = Sample(XPORT_NAMED_QUERY_ADD);
        c.Send(XPORT_NAMED_QUERY_ADD, &body);
        body = Sample(XPORT_NAMED_QUERY_QUERY);
        c.Send(XPORT_NAMED_QUERY_QUERY, &body);
        body = Sample(XPORT_FOLDER_QUERY1);
        c.Send(XPORT_FOLDER_QUERY1, &body);
        body = Empty();
        c.Send(XPORT_SERVER_LOGOFF, &body);
        Add(seeds, "named_query_folder_logoff", c, kLoggedOn);
    }
    {
        Client c(kFullLevels, true);
        KovXPortBody body = Empty();
        body.s1 = Text("../../etc/passwd");
        c.Send(XPORT_FILE_GET, &body);
        Add(seeds, "file_get_outside", c, kLoggedOn);
    }
    {
        Client c(kFullLevels, true);
        KovXPortBody body = Sample(XPORT_DOC_QUERY3);
        c.Send(XPORT_DOC_QUERY3, &body, 0, 25);
        // The cancel is a message of its own under the id after the query's. The "cancelled_query"
        // seed for the client answers it in the same way.
        c.Message(1);
        KovXPortBody cancel = Empty();
        c.Request(XPORT_CANCEL, &cancel);
        Add(seeds, "doc_query_cancel", c, kLoggedOn);
    }
}

// --- Continuation pieces ---------------------------------------------------------

// The readers of the target, by their index there.
enum PieceReader : unsigned char {
    // These numbers are written into the seeds as the first byte, where the target uses them to
    // choose a reader. They must match the target's own order, so a new reader cannot simply be
    // slotted in between.
    kDocAddReader = 0,
    kSMStoreReader = 1,
    kSysLogReader = 2,
    kBulkReader = 3,
    kBulk2Reader = 4,
    kPrintReader = 5,
    kSearchReader = 6,
    kRawReader = 7,
    kTokenReader = 8,
};

// The reader's number takes the place that the flag byte has in Add; the rest of the input is laid
// out alike.
void AddPieces(std::vector<Seed>* seeds, const char* name, Client& c, PieceReader reader) {
    seeds->push_back(Seed{"zelxport_cb_fuzz", name, c.Input(reader)});
}

// The clients here are built without conversion, so texts are encoded as they are. Each seed
// starts with the request that opens the exchange, followed by the pieces its reader is to take.
void PieceSeeds(std::vector<Seed>* seeds) {
    struct Upload {
        const char* name;
        PieceReader reader;
        KovXPortFunc func;
        int pieces;
        KovXPortAck req_ack;
    };
    // `pieces` counts the data pieces without the closing empty one, so 3 means four requests
    // after the first. The last row pairs the reader of one upload with the pieces of another
    // code, and "doc_add_no_acks" asks for no acknowledgement at all.
    const Upload uploads[] = {
        {"doc_add_pieces", kDocAddReader, XPORT_DOC_ADD2, 3, 2},
        {"doc_add_no_acks", kDocAddReader, XPORT_DOC_ADD, 4, 0},
        {"sm_store_pieces", kSMStoreReader, XPORT_SM_STORE, 2, 1},
        {"syslog_add_pieces", kSysLogReader, XPORT_SYSLOG_ADD, 1, 2},
        {"doc_add_wrong_code", kSMStoreReader, XPORT_DOC_ADD2, 1, 2},
    };
    for (const Upload& u : uploads) {
        Client c(kFullLevels, true, false);
        KovXPortBody body = Sample(u.func);
        c.Send(u.func, &body, u.req_ack, 0);
        UploadPieces(&c, u.func, u.pieces);
        AddPieces(seeds, u.name, c, u.reader);
    }
    struct Bulk {
        const char* name;
        PieceReader reader;
        KovXPortFunc func;
        int docs;
    };
    // As with the uploads, `docs` leaves out the closing piece, and the last row hands a reader
    // pieces that carry another bulk request's code.
    const Bulk bulks[] = {
        {"bulk_process", kBulkReader, XPORT_DOC_BULK_PROCESS, 2},
        {"bulk_process2", kBulk2Reader, XPORT_DOC_BULK_PROCESS2, 3},
        {"bulk_print", kPrintReader, XPORT_DOC_BULK_PRINT1, 2},
        {"bulk_search", kSearchReader, XPORT_DOC_BULK_SEARCH, 2},
        {"bulk_of_another_code", kBulkReader, XPORT_DOC_BULK_PROCESS2, 1},
    };
    for (const Bulk& b : bulks) {
        Client c(kFullLevels, true, false);
        KovXPortBody body = Sample(b.func);
        c.Send(b.func, &body, 2, 0);
        BulkPieces(&c, b.func, b.docs);
        AddPieces(seeds, b.name, c, b.reader);
    }
    {
        Client c(kFullLevels, true, false);
        KovXPortBody body = Sample(XPORT_DOC_QUERY3);
        c.Send(XPORT_DOC_QUERY3, &body);
        // Three requests of different codes in one message, under the id of the query before it.
        // No single reader for uploads or bulk requests would expect this mix.
        c.Message(0);
        for (KovXPortFunc f : {XPORT_ACK, XPORT_CANCEL, XPORT_USER_QUERY1}) {
            KovXPortBody piece = Sample(f);
            c.Request(f, &piece);
        }
        AddPieces(seeds, "raw_pieces", c, kRawReader);
    }
    {
        Client c(kFullLevels, false, false);
        KovXPortBody body = Empty();
        std::strcpy(body.text1, kZelFuzzUser);
        c.Send(XPORT_SERVER_UNIFIED_LOGIN, &body);
        for (int round = 0; round < 3; ++round) {
            c.Message(1);
            KovXPortBody token = Empty();
            token.kind = 1;
            token.data = Text("a token of the security layer");
            // The length of the text above without its terminator. The two must be changed
            // together, since the encoder takes this many bytes from the pointer.
            token.data_len = 29;
            c.Request(XPORT_SERVER_UNIFIED_LOGIN, &token);
        }
        AddPieces(seeds, "unified_logon_tokens", c, kTokenReader);
    }
}

// --- Tokens ----------------------------------------------------------------------

struct TokenSeed {
    const char* name;
    unsigned char mode;
    std::int32_t user;
    std::int64_t issued;
    std::uint32_t session;
    unsigned char kind;
    // Signed, as the row "issued_from_the_future" needs a negative value (-3600), while
    // "issued_expired" uses 90000, which is 25 hours if read as seconds.
    std::int32_t offset;
    unsigned char code;
    std::string user_id;
    std::string checked_id;
    // The last text of the input. The issued rows leave it empty or give a change to the token,
    // and the rows named for a text put the whole token text here.
    std::string patch;
};

void Put(std::vector<unsigned char>* out, std::uint64_t value, int bytes) {
    // Writes the highest byte first, so the value 5 in 4 bytes becomes 00 00 00 05. Bits above the
    // requested width are dropped.
    for (int i = bytes - 1; i >= 0; --i)
        out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void TokenSeeds(std::vector<Seed>* seeds) {
    const std::string text_token = "20000000006553f100000000050123456789abcdef0123456789abcdef";
    // In the row with one byte changed the patch is written as two literals, because a hex escape
    // takes in every hex digit after it: joined, the "b" would become part of the escape. Apart,
    // they give the byte 0x2a followed by the letter b.
    const TokenSeed cases[] = {
        {"issued", 1, 2, 1700000000, 5, 0, 10, 31, "fuzzer", "fuzzer", ""},
        {"issued_other_caller", 1, 2, 1700000000, 5, 0, 10, 31, "fuzzer", "admin", ""},
        {"issued_one_byte_changed", 1, 2, 1700000000, 5, 0, 10, 31, "fuzzer", "fuzzer",
         "\x2a"
         "b"},
        {"issued_expired", 1, 2, 1700000000, 5, 0, 90000, 31, "fuzzer", "fuzzer", ""},
        {"issued_from_the_future", 1, 2, 1700000000, 5, 0, -3600, 31, "fuzzer", "fuzzer", ""},
        {"internal", 1, 1, 1700000000, 9, 1, 0, 31, "admin", "admin", ""},
        {"loader", 1, 7, 1700000000, 3, 2, 5, 54, "loader", "loader", ""},
        {"unknown_kind", 1, 2, 1700000000, 5, 3, 0, 31, "fuzzer", "fuzzer", ""},
        {"text", 0, 2, 1700000000, 0, 0, 0, 31, "", "fuzzer", text_token},
        {"text_upper_case", 0, 2, 1700000000, 0, 0, 0, 31, "", "fuzzer",
         "20000000006553F100000000050123456789ABCDEF0123456789ABCDEF"},
        {"header_live", 3, 2, 0, 0, 0, 0, 31, "fuzzer", "fuzzer", ""},
        {"header_session_ended", 7, 2, 0, 0, 0, 0, 31, "fuzzer", "fuzzer", ""},
        {"header_loader_refused", 3, 7, 0, 0, 2, 0, 9, "loader", "loader", ""},
        {"header_loader_allowed", 3, 7, 0, 0, 2, 0, 54, "loader", "loader", ""},
        {"header_logoff", 3, 2, 0, 0, 0, 0, 4, "fuzzer", "fuzzer", ""},
        {"header_before_logon", 2, 0, 0, 0, 0, 0, 3, "", "", ""},
        {"header_text", 2, 2, 0, 0, 0, 0, 31, "", "fuzzer", text_token},
    };
    for (const TokenSeed& c : cases) {
        // The fixed part is 23 bytes: mode 1, user 4, issue time 8, session 4, kind 1, offset 4
        // and code 1. The order and widths are the input format of the target, so both sides have
        // to change together.
        std::vector<unsigned char> out{c.mode};
        Put(&out, static_cast<std::uint32_t>(c.user), 4);
        Put(&out, static_cast<std::uint64_t>(c.issued), 8);
        Put(&out, c.session, 4);
        Put(&out, c.kind, 1);
        // The cast keeps the two's complement bits of a negative offset: -3600 is written as ff ff
        // f1 f0.
        Put(&out, static_cast<std::uint32_t>(c.offset), 4);
        Put(&out, c.code, 1);
        // Zero bytes part the three texts, and the last one runs to the end of the input with no
        // terminator. The row "issued" thus ends in "fuzzer", a zero, "fuzzer", a zero and nothing
        // more, 37 bytes in all with the fixed part.
        const std::string texts = c.user_id + '\0' + c.checked_id + '\0' + c.patch;
        out.insert(out.end(), texts.begin(), texts.end());
        seeds->push_back(Seed{"zelsrvr_token_fuzz", c.name, out});
    }
}

// --- Answers to a client ----------------------------------------------------------

void AddAnswers(std::vector<Seed>* seeds, const char* name, Answers& a, KovXPortFunc func,
                unsigned char flags) {
    // Two bytes stand before the messages: the code of the request the client is to make, cut to
    // one byte, and the flags.
    seeds->push_back(
        Seed{"zelxport_client_fuzz", name, a.Input({static_cast<unsigned char>(func), flags})});
}

// Sample's counterpart for responses. Answers::Response releases the body after encoding it.
KovXPortBody Answer(KovXPortFunc func, int kind = 1) {
    KovXPortBody body{};
    bodykit::FillSample(&body, func, kKovXPortResponseBody, kind);
    return body;
}

// The group the client fuzzer sends with every request: a field of each
// type.
KovApplGroup* ClientShape() {
    // One letter per field, in the order ClientHit sets its values; the array's eighth character
    // is only the terminator. The string settings are given to every field here, whatever its
    // type.
    const char types[] = "SIBDNTA";
    auto* group = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
    group->agid = 5000;
    group->field_count = 7;
    group->fields = static_cast<KovFieldFixedInfo*>(std::calloc(7, sizeof(KovFieldFixedInfo)));
    for (int i = 0; i < 7; ++i) {
        group->fields[i].type = types[i];
        group->fields[i].fixed_info.string_type = 'V';
        group->fields[i].fixed_info.string_len = 20;
    }
    return group;
}

KovDoc* ClientHit(int n) {
    auto* doc = static_cast<KovDoc*>(std::calloc(1, sizeof(KovDoc)));
    // Seven values in the order of the types above: 'S' str, 'I' i32, 'B' i64, 'D' dbl, 'N' i16,
    // and 'T' and 'A' str again. The hit must be encoded and released with ClientShape, or a
    // number would be taken for a string pointer.
    doc->values = static_cast<KovField*>(std::calloc(7, sizeof(KovField)));
    doc->values[0].str = Text("value");
    doc->values[1].i32 = n;
    doc->values[2].i64 = 1700000000 + n;
    doc->values[3].dbl = 2.5;
    doc->values[4].i16 = 7;
    doc->values[5].str = Text("12:00:00");
    doc->values[6].str = Text("any text");
    doc->handle = static_cast<KovDocHandle*>(std::calloc(1, sizeof(KovDocHandle)));
    std::snprintf(doc->handle->doc_name, sizeof doc->handle->doc_name, "%dFAA", n % 1000);
    std::strcpy(doc->table_name, "AAA1");
    return doc;
}

// Deflated as a store keeps a document ('O').
std::vector<unsigned char> Deflated(const std::string& text) {
    KovCompContext* pipe = nullptr;
    // The output buffer is not enlarged below. It is ample for the one text passed in, 3000 equal
    // characters; a larger or less regular text may need more room here.
    std::vector<unsigned char> out(4096);
    std::uint32_t made = 0;
    if (KovCOMP_CompressInit('N', 'O', 0, 0, nullptr, &pipe) != 0) std::abort();
    std::vector<unsigned char> in(text.begin(), text.end());
    bool ended = false;
    for (;;) {
        std::uint32_t n = 0;
        const int st = KovCOMP_CompressData(pipe, in.data(), static_cast<std::uint32_t>(in.size()),
                                            out.data() + made,
                                            static_cast<std::uint32_t>(out.size() - made), &n);
        made += n;
        // The compressor still has output to hand over, so it is called again, now writing behind
        // the bytes already made.
        if (st == KOVCOMP_OUTPUT_READY) continue;
        // The first time the compressor wants more input it gets an empty one, which tells it that
        // the text has ended and lets it flush. `ended` makes sure this happens once: a second
        // such request, like any other status, leaves the loop.
        if (st == KOVCOMP_MORE_INPUT && !ended) {
            in.clear();
            ended = true;
            continue;
        }
        break;
    }
    KovCOMP_CompressTerm(pipe);
    // Cuts the buffer to the bytes really written, as the callers take its size for the length of
    // the data.
    out.resize(made);
    return out;
}

void ClientSeeds(std::vector<Seed>* seeds) {
    // Every code answered by a final response with a sample body.
    for (KovXPortFunc func :
         {XPORT_SERVER_LOGIN, XPORT_SYSTEM_GET_INFO, XPORT_SERVER_VERSION, XPORT_SERVER_SUPPORT,
          XPORT_APPLGROUP_GET_INFO, XPORT_GET_LOAD_ID1, XPORT_USER_ADD, XPORT_DOC_ADD2,
          XPORT_LO_SEARCH, XPORT_APPLGROUP_INDEX_GET_INFO, XPORT_SM_QUERY, XPORT_DOC_LOAD1}) {
        Answers a(true);
        a.Message(1);
        KovXPortBody body = Answer(func);
        a.Response(func, 0, &body);
        const std::string name = "final_" + std::to_string(func);
        AddAnswers(seeds, name.c_str(), a, func, 0);
    }
    {
        Answers a(true);
        a.Message(1);
        // A result other than 0 makes Response fill in the message text "refused"; there is no
        // body.
        a.Response(XPORT_SERVER_LOGIN, kKovCSNotAuthorised, nullptr);
        AddAnswers(seeds, "logon_refused", a, XPORT_SERVER_LOGIN, 0);
    }
    // Rows of the queries, appended to one message, then the final one.
    for (KovXPortFunc func :
         {XPORT_USER_QUERY1, XPORT_APPLGROUP_QUERY2, XPORT_FOLDER_QUERY1, XPORT_NAMED_QUERY_QUERY,
          XPORT_RD_REPORT_QUERY, XPORT_PRINTER_ID_QUERY, XPORT_CABINET_QUERY}) {
        Answers a(true);
        a.Message(1);
        // Both rows and the closing response go into one message. A response without a body ends
        // the list.
        for (int row = 0; row < 2; ++row) {
            KovXPortBody body = Answer(func);
            a.Response(func == XPORT_PRINTER_ID_QUERY ? XPORT_PRINTER_ID_QUERY : func, 0, &body);
        }
        a.Response(func, 0, nullptr);
        const std::string name = "rows_" + std::to_string(func);
        AddAnswers(seeds, name.c_str(), a, func, 0);
    }
    // Hits of a document query, each a message of its own, and the count.
    for (unsigned char flags : {0, 4}) {
        Answers a(true);
        // One shape serves the three hits and the final response, and is freed only after the last
        // of them is encoded.
        KovApplGroup* shape = ClientShape();
        for (int hit = 0; hit < 3; ++hit) {
            // The first hit opens the answer to request 1; the later ones, and the final response,
            // are further messages under the same id.
            a.Message(hit == 0 ? 1 : 0);
            KovXPortBody body{};
            body.doc = ClientHit(hit);
            a.Response(XPORT_DOC_QUERY3, 0, &body, shape);
        }
        a.Message(0);
        KovXPortBody final_body{};
        // The count must equal the number of hits the loop above sends.
        final_body.i1 = 3;
        a.Response(XPORT_DOC_QUERY3, 0, &final_body, shape);
        // The first call releases what the group points to (its fields), the second the group
        // itself, which ClientShape took from calloc.
        ZelXDR_Free(ZelXDR_KovApplGroup, shape);
        std::free(shape);
        AddAnswers(seeds, flags == 0 ? "doc_query_hits" : "doc_query_hits_kept", a,
                   XPORT_DOC_QUERY3, flags);
    }
    // Document data, plain and deflated, in chunks the client acknowledges.
    for (char type : {'N', 'O'}) {
        Answers a(true);
        const std::string text(3000, 'x');
        const std::vector<unsigned char> data =
            type == 'O' ? Deflated(text) : std::vector<unsigned char>(text.begin(), text.end());
        // Half is rounded down, so with an odd size the second chunk gets the extra byte. The 3000
        // plain bytes split into 1500 and 1500.
        const std::size_t half = data.size() / 2;
        for (int chunk = 0; chunk < 2; ++chunk) {
            a.Message(chunk == 0 ? 1 : 0);
            KovXPortBody body{};
            body.b1 = type;
            body.b2 = 'U';
            const std::size_t from = chunk == 0 ? 0 : half;
            const std::size_t to = chunk == 0 ? half : data.size();
            // Each chunk is copied to the heap because Response frees the body's data; a pointer
            // into the vector could not be freed.
            body.data = std::malloc(to - from);
            std::memcpy(body.data, data.data() + from, to - from);
            body.data_len = static_cast<std::uint32_t>(to - from);
            a.Response(XPORT_DOC_GET3, 0, &body);
        }
        a.Message(1);  // after the client's acknowledgement
        KovXPortBody final_body{};
        final_body.b2 = 'N';
        a.Response(XPORT_DOC_GET3, 0, &final_body);
        AddAnswers(seeds, type == 'O' ? "doc_get_deflated" : "doc_get_plain", a, XPORT_DOC_GET3,
                   type == 'O' ? 4 : 0);
    }
    // An upload acknowledged by the server, then answered.
    {
        Answers a(true);
        a.Message(1);
        a.Response(XPORT_ACK, 0, nullptr);
        // The final response has a message of its own but stays under the upload's id, as the
        // acknowledgement came from the server and the client made no new request.
        a.Message(0);
        KovXPortBody body{};
        body.u1 = 140;
        a.Response(XPORT_SM_STORE, 0, &body);
        AddAnswers(seeds, "sm_store_acknowledged", a, XPORT_SM_STORE, 0);
    }
    // A bulk retrieval: a document's header, its data, the final response.
    {
        // The acknowledgement, the document's header, its data and the closing response without a
        // body all travel in one message. Kind 1 marks the header and kind 0 the data, and u2 of
        // the header is the same 5 as the length of the data.
        Answers a(true);
        a.Message(1);
        a.Response(XPORT_ACK, 0, nullptr);
        KovXPortBody head{};
        head.kind = 1;
        head.u1 = 0;
        head.u2 = 5;
        head.b1 = 'N';
        head.u3 = 0;
        a.Response(XPORT_DOC_BULK_PROCESS2, 0, &head);
        KovXPortBody data{};
        data.kind = 0;
        data.b1 = 'N';
        data.data = Text("hello");
        data.data_len = 5;
        a.Response(XPORT_DOC_BULK_PROCESS2, 0, &data);
        a.Response(XPORT_DOC_BULK_PROCESS2, 0, nullptr);
        AddAnswers(seeds, "bulk_retrieval", a, XPORT_DOC_BULK_PROCESS2, 0);
    }
    // Results of a bulk search.
    {
        Answers a(true);
        a.Message(1);
        // Two results, for entries 0 and 1 with the numbers 10 and 11, then a response without a
        // body to close the list.
        for (int i = 0; i < 2; ++i) {
            KovXPortBody found{};
            found.i1 = i;
            found.u1 = 10 + i;
            a.Response(XPORT_DOC_BULK_SEARCH, 0, &found);
        }
        a.Response(XPORT_DOC_BULK_SEARCH, 0, nullptr);
        AddAnswers(seeds, "bulk_search_results", a, XPORT_DOC_BULK_SEARCH, 0);
    }
    // A unified logon: the server's token, then the user it found.
    {
        Answers a(true);
        a.Message(1);
        KovXPortBody token{};
        token.kind = 1;
        token.data = Text("server token");
        token.data_len = 12;
        a.Response(XPORT_SERVER_UNIFIED_LOGIN, 0, &token);
        // The client answers the token with a request of its own, so the server's next response
        // comes under the next id.
        a.Message(1);
        KovXPortBody done{};
        std::strcpy(done.text1, kZelFuzzUser);
        a.Response(XPORT_SERVER_UNIFIED_LOGIN, 0, &done);
        AddAnswers(seeds, "unified_logon", a, XPORT_SERVER_UNIFIED_LOGIN, 0);
    }
    // A cancelled query: a hit, then the cancel's answer under the next id.
    {
        Answers a(true);
        KovApplGroup* shape = ClientShape();
        a.Message(1);
        KovXPortBody body{};
        body.doc = ClientHit(1);
        a.Response(XPORT_DOC_QUERY3, 0, &body, shape);
        // The shape can go as soon as the hit is encoded: the answer to the cancel has no body and
        // is sent without one.
        ZelXDR_Free(ZelXDR_KovApplGroup, shape);
        std::free(shape);
        a.Message(1);
        a.Response(XPORT_CANCEL, 0, nullptr, nullptr, kKovXPortRespClose);
        AddAnswers(seeds, "cancelled_query", a, XPORT_DOC_QUERY3, 2);
    }
    // An old server: no level beyond the first.
    {
        // With all levels at 0 the rows are encoded in the form of an old server. The levels are
        // fixed before the first response, since every one in the exchange must use the same form.
        Answers a(false);
        a.Message(1);
        for (int row = 0; row < 2; ++row) {
            KovXPortBody body = Answer(XPORT_USER_QUERY);
            a.Response(XPORT_USER_QUERY, 0, &body);
        }
        a.Response(XPORT_USER_QUERY, 0, nullptr);
        AddAnswers(seeds, "old_level_rows", a, XPORT_USER_QUERY, 8);
    }
}

}  // namespace

// Appends to `seeds` and leaves what is already there. The groups do not depend on one another, as
// each makes its own clients and answers. Names have to be unique within a target, because each
// becomes a file in that target's directory and a repeated one would replace the earlier file.
void AddRequestSeeds(std::vector<Seed>* seeds) {
    AllCodes(seeds);
    BeforeLogon(seeds);
    LoggedOn(seeds);
    PieceSeeds(seeds);
    TokenSeeds(seeds);
    ClientSeeds(seeds);
}

}  // namespace seeds
