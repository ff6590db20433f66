// Connection records: the fixed texts hold exactly what the wire form and
// the other layers carry in them, and a zero-filled record is a connection
// with nothing attached.

#include "wire/zelserver.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace zelserver_test {

namespace {

TEST(ServerRecord, FixedTextsHoldWhatTravels) {
    const KovServer s{};
    const KovSystem sys{};
    struct {
        const char* name;
        std::size_t size, expected;
    } cases[] = {
        {"server name", sizeof s.server_name, 255},
        {"instance", sizeof s.instance, 255},
        {"exit directory", sizeof s.conn.exit_dir, 512},
        {"host", sizeof s.conn.host, 255},
        {"listener block", sizeof s.conn.listener, 66},
        {"user id", sizeof s.msg_info.user_id, 129},
        {"identity text", sizeof s.msg_info.identity, 61},
        {"user alias", sizeof s.msg_info.alias, 129},
        {"name for messages", sizeof s.msg_name, 255},
        {"message text", sizeof s.msg_text, 1025},
        {"server id", sizeof s.server_id, 64},
        {"user row", sizeof s.user_row, 1952},
        {"updater", sizeof sys.upd_userid, 129},
        {"reserved text", sizeof sys.buf_resv, 32701},
        {"value text", sizeof(KovMsgField{}.text), 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.size, c.expected);
    }
}

TEST(ServerRecord, ZeroFilledRecordHasNothingAttached) {
    const KovServer s{};
    EXPECT_EQ(s.conn.kind, 0);
    EXPECT_EQ(s.conn.port, 0);  // the transport's default port
    EXPECT_EQ(s.conn.instance, nullptr);
    EXPECT_EQ(s.conn.cfg, nullptr);
    EXPECT_EQ(s.sec_id, nullptr);
    EXPECT_EQ(s.system, nullptr);
    EXPECT_EQ(s.library, nullptr);
    EXPECT_EQ(s.chain, nullptr);
}

}  // namespace
}  // namespace zelserver_test
