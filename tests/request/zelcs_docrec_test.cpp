// Document records and handles: the logged field values of the document
// messages (formats, commas, fields that are not logged, values too long
// for the buffer), where the storage layer found a document, and the
// comparisons of hits and handles.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/zelcfg.h"
#include "request/zelcs.h"
#include "request/zelcs_docs_int.h"

namespace zelcs_docrec_test {

namespace {

// The name is "F" followed by the type letter, so 'N' gives "FN", and whatever isn't set stays
// zero. In the tests below the mask decides logging: 0x20 is logged, while 0x1F and 0x10 are not.
KovFieldFixedInfo Field(char type, std::uint16_t mask) {
    KovFieldFixedInfo f{};
    std::snprintf(f.name, sizeof f.name, "F%c", type);
    f.type = type;
    f.mask = mask;
    return f;
}

// One document with its handle and group, kept in one object. The group, the document and the
// handle pointer all refer to members of this same object, so a copied Hit would still point into
// the one it was copied from; build each in place.
struct Hit {
    explicit Hit(std::vector<KovFieldFixedInfo> f) : fields(std::move(f)), values(fields.size()) {
        // Two fresh Hits with the same fields share this number, the name, the offset and the
        // length, so they compare equal until a test changes one.
        group.agid = 5001;
        group.field_count = static_cast<std::uint16_t>(fields.size());
        group.fields = fields.data();
        doc.values = values.data();
        doc.handle = &handle;
        std::strcpy(handle.doc_name, "1FAA1");
        handle.doc_off = 10;
        handle.doc_len = 20;
    }
    // Must stay declared before `values`: members are initialised in declaration order, and the
    // size of `values` is read from this vector after the argument has been moved into it.
    std::vector<KovFieldFixedInfo> fields;
    std::vector<KovField> values;
    KovApplGroup group{};
    KovDocHandle handle{};
    KovDoc doc{};
};

TEST(LogFields, LoggedFieldsInTheirFormats) {
    std::string text(255, 'x');
    char plain[] = "ACME";
    struct Case {
        const char* name;
        std::vector<KovFieldFixedInfo> fields;
        std::vector<KovField> values;
        std::string want;
    };
    // The double is cut to two decimals and text is put in quotes. 0x1F sets every bit below 0x20
    // and still isn't logged. A logged 'T' field adds neither text nor a comma, and a null string
    // prints as an empty pair of quotes, which gives "1,''".
    const Case cases[] = {
        {"each type",
         {Field('N', 0x20), Field('I', 0x20), Field('B', 0x20), Field('D', 0x20), Field('S', 0x20)},
         {{.i16 = -5}, {.i32 = 70000}, {.i64 = 1LL << 40}, {.dbl = 3.14159}, {.str = plain}},
         "-5,70000,1099511627776,3.14,'ACME'"},
        {"fields not logged and other types add nothing",
         {Field('N', 0x1F), Field('I', 0x20), Field('T', 0x20), Field('S', 0x20)},
         {{.i16 = 9}, {.i32 = 1}, {.str = plain}, {.str = nullptr}},
         "1,''"},
        {"no logged field", {Field('I', 0x10)}, {{.i32 = 1}}, ""},
    };
    for (const Case& c : cases) {
        Hit hit(c.fields);
        // Assigning elements keeps the vector's storage, so the pointer the constructor put into
        // the document stays valid.
        for (std::size_t i = 0; i < c.values.size(); ++i) hit.values[i] = c.values[i];
        char buffer[kKovCSLogFieldsSize];
        EXPECT_EQ(KovCSP_LogFields(&hit.group, &hit.doc, buffer), buffer);
        EXPECT_EQ(std::string(buffer), c.want) << c.name;
    }
}

// One writer of a field value as text serves the messages (a double with
// two decimals) and the application look-up of a hit (a double as "%e",
// the form its aliases are compared in); only doubles differ.
TEST(FieldText, EachTypeInBothForms) {
    // The embedded quote must come through single and with no quotes around the text; the quotes
    // seen in the log line are not added by this function.
    char text[] = "ab'c";
    struct Case {
        char type;
        KovField value;
        bool written;
        const char* exponent;
        const char* two_decimals;
    } const cases[] = {
        {'N', {.i16 = -5}, true, "-5", "-5"},
        {'I', {.i32 = 70000}, true, "70000", "70000"},
        {'B', {.i64 = 1LL << 40}, true, "1099511627776", "1099511627776"},
        {'D', {.dbl = 3.14159}, true, "3.141590e+00", "3.14"},
        {'S', {.str = text}, true, "ab'c", "ab'c"},
        {'S', {.str = nullptr}, true, "", ""},
        {'V', {.i32 = 1}, false, "", ""},
    };
    for (const Case& c : cases) {
        // The starting "<" shows that text is appended to what is there, not assigned. For type
        // 'V' the string must still be just "<".
        std::string exponent = "<";
        std::string two = "<";
        EXPECT_EQ(KovCSP_AppendFieldText(c.type, c.value, KovCSP_DoubleText::kExponent, &exponent),
                  c.written)
            << c.type;
        KovCSP_AppendFieldText(c.type, c.value, KovCSP_DoubleText::kTwoDecimals, &two);
        EXPECT_EQ(exponent, std::string("<") + c.exponent) << c.type;
        EXPECT_EQ(two, std::string("<") + c.two_decimals) << c.type;
    }
}

TEST(LogFields, LongValuesStayInsideTheBuffer) {
    // A double of 1e308 prints 312 characters; a 255-character text after
    // 254 characters of values would need 513 bytes.
    std::string long_text(255, 'y');
    // With its two quotes this makes 254 characters. A comma and the 257 characters of the next
    // quoted text bring that to 512, and the terminator makes 513.
    std::string fill(252, 'z');
    Hit big({Field('D', 0x20), Field('I', 0x20)});
    big.values[0].dbl = 1e308;
    big.values[1].i32 = 1;
    Hit texts({Field('S', 0x20), Field('S', 0x20), Field('S', 0x20)});
    texts.values[0].str = fill.data();
    texts.values[1].str = long_text.data();
    texts.values[2].str = long_text.data();
    for (Hit* hit : {&big, &texts}) {
        // The 16 extra bytes are a guard: the one at index kKovCSLogFieldsSize is the first beyond
        // the allowed size and must still be '#'. As no byte starts as zero, the strlen below
        // depends on the function ending its text.
        std::vector<char> buffer(kKovCSLogFieldsSize + 16, '#');
        KovCSP_LogFields(&hit->group, &hit->doc, buffer.data());
        const std::size_t length = std::strlen(buffer.data());
        EXPECT_LT(length, kKovCSLogFieldsSize);
        EXPECT_GT(length, 254u);  // stopped after the value that passed 254
        EXPECT_EQ(buffer[kKovCSLogFieldsSize], '#');
    }
}

TEST(NodeLog, WhereTheDocumentWasFound) {
    KovServer own{};
    std::strcpy(own.server_name, "objsrv-self");
    KovStorageNode primary{};
    primary.nid = 3;
    std::strcpy(primary.name, "PRIMARY");
    std::strcpy(primary.server, "archive-a");
    // Differs from the primary only in status 0x1, so a server logged as "-LOCAL-" instead of
    // "archive-a" comes from that bit alone.
    KovStorageNode local = primary;
    local.status = 0x1;
    KovStorageNode secondary{};
    secondary.nid = 4;
    std::strcpy(secondary.name, "SECOND");
    std::strcpy(secondary.server, "archive-b");
    struct Case {
        const char* name;
        std::uint8_t status;
        const KovStorageNode* primary;
        KovConnectFlags1 flags1;
        const char* node;
        KovNid nid;
        const char* server;
    };
    // Cache wins when several bits are set: 0x3 also has the primary archive's 0x2 but logs
    // "-CACHE-". The node number still comes from the primary node, or is 0 when there is none.
    const Case cases[] = {
        {"cache of a remote node", 0x1, &primary, 0, "-CACHE-", 3, "archive-a"},
        {"cache of a local node", 0x3, &local, 0, "-CACHE-", 3, "-LOCAL-"},
        {"cache on an object server", 0x1, nullptr, kKovCF1ObjectServer, "-CACHE-", 0,
         "objsrv-self"},
        {"external cache", 0x10, nullptr, 0, "-EXTERNAL CACHE-", 0, "-LOCAL-"},
        {"primary archive", 0x2, &primary, 0, "PRIMARY", 3, "archive-a"},
        {"primary archive, local node", 0x2, &local, 0, "PRIMARY", 3, "-LOCAL-"},
        {"secondary archive", 0x4, &primary, 0, "SECOND", 4, "archive-b"},
        {"nothing known", 0x0, &primary, 0, "-UNKNOWN-", 3, "archive-a"},
        {"nothing known, no node", 0x0, nullptr, 0, "-UNKNOWN-", 0, "-LOCAL-"},
    };
    for (const Case& c : cases) {
        // The server record is shared by the cases, so its flags are set anew each time; otherwise
        // the object-server flag would reach the cases after it.
        own.conn.flags1 = c.flags1;
        KovNodeLog log;
        // Filling the record first means that an expected 0 or a short name passes only if
        // node_log really wrote it.
        std::memset(&log, 'q', sizeof log);
        node_log(&own, c.status, c.primary, &secondary, &log);
        EXPECT_STREQ(log.node, c.node) << c.name;
        EXPECT_EQ(log.nid, c.nid) << c.name;
        EXPECT_STREQ(log.server, c.server) << c.name;
    }
}

TEST(DocCmp, HandlesThenValues) {
    Hit a({Field('S', 0), Field('I', 0)});
    Hit b({Field('S', 0), Field('I', 0)});
    char empty[] = "";
    char letter[] = "A";
    a.values[0].str = nullptr;
    b.values[0].str = empty;
    EXPECT_EQ(KovCS_DocCmp(&a.group, &a.doc, &b.group, &b.doc), 0) << "absent and empty";
    // Only inequality is asked for here; the sign of the result is left open.
    b.values[0].str = letter;
    EXPECT_NE(KovCS_DocCmp(&a.group, &a.doc, &b.group, &b.doc), 0) << "absent and A";
    a.values[0].str = letter;
    EXPECT_EQ(KovCS_DocCmp(&a.group, &a.doc, &b.group, &b.doc), 0);
    // The text is equal again by now, so the second field alone decides: 0 against 2.
    b.values[1].i32 = 2;
    EXPECT_EQ(KovCS_DocCmp(&a.group, &a.doc, &b.group, &b.doc), 1) << "another number";

    // Handles: another group is another document; equal offsets then compare
    // by object name.
    EXPECT_EQ(KovCS_DocHandleCmp(&a.group, &a.handle, &b.group, &b.handle), 0);
    b.group.agid = 5002;
    EXPECT_EQ(KovCS_DocHandleCmp(&a.group, &a.handle, &b.group, &b.handle), 1);
    EXPECT_EQ(KovCS_DocCmp(&a.group, &a.doc, &b.group, &b.doc), 1);
    b.group.agid = 5001;
    // Turns "1FAA1" into "1FAA2", so the first handle sorts lower and the result is negative.
    b.handle.doc_name[4] = '2';
    EXPECT_LT(KovCS_DocHandleCmp(&a.group, &a.handle, &b.group, &b.handle), 0);
    // The names still differ and alone gave a negative result. Getting 1 now shows that the
    // compressed length is compared before the name.
    b.handle.comp_len = 1;
    EXPECT_EQ(KovCS_DocHandleCmp(&a.group, &a.handle, &b.group, &b.handle), 1);
}

}  // namespace
}  // namespace zelcs_docrec_test
