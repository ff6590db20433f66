// The wire bytes of every request code, recorded. For each of the 184 codes
// a request and a response (header and body, both forms of a two-form body)
// are encoded from fixed sample values at three protocol levels, and their
// bytes are compared with a length and a 64-bit FNV-1a digest recorded from
// the code as it stood. Any change to what a code puts on the wire shows up
// here, whatever moved in the tables behind it. A failure names the row
// that would record the bytes as they are now.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/wire/xport_body_sample.h"
#include "wire/zelxport_hdr.h"
#include "zelxdrcs_testkit.h"

namespace zelxport_bytes_test {

namespace {

using xdrkit::Bytes;
using xdrkit::MemStream;

// The order is part of the recorded values. Encoded walks these levels from first to last and runs
// the bytes of all messages together, so reordering, adding or dropping a level calls for
// recording the rows again.
constexpr uint32_t kLevels[] = {2114, 7100, 8400};

// A connection record at `level` with a fixed identity.
KovServer Caller(uint32_t level) {
    // The level of a request enters through this record: the capability words derived from it are
    // stored as the connection's flags, while the stream the request is written to starts with no
    // level bits. The record is returned by value, so each message gets a fresh one that no
    // earlier encoding can have altered.
    KovServer server{};
    ZelXDR_LevelCapabilities(level, &server.conn.flags1, &server.conn.flags2);
    // These values are arbitrary but must stay as they are. Whatever the request header carries of
    // them is part of the digests, so editing one can change the rows of many codes at once.
    server.client_flags = 1;
    std::strcpy(server.server_id, "SRV-1");
    std::strcpy(server.msg_info.user_id, "ALICE");
    std::strcpy(server.msg_info.alias, "ALIAS");
    server.msg_info.syslog_mask = 0x11;
    return server;
}

// The request of `code`, form `kind`, at `level`; a code without a body
// contributes its header.
void AppendRequest(Bytes* out, KovXPortFunc code, int kind, uint32_t level) {
    // The request borrows this local record through its server pointer. It therefore has to
    // outlive the encoding, and it must be detached again before the request is released.
    KovServer server = Caller(level);
    KovXPortRequest r;
    // InitRequest runs first because r is declared without an initialiser. The sample body is
    // filled in afterwards, so that it is not lost to the initialisation.
    KovXPORTP_InitRequest(&r, 1, &server, code, 3, 4, kKovXPortChunkAny);
    bodykit::FillSample(&r.body, code, kKovXPortRequestBody, kind);
    // Zero level bits are passed on purpose of the form: the levels come from the server's
    // connection flags, set by Caller. A response is different and takes them from its stream.
    MemStream m(0);
    // A code without a body goes through the header routine alone, so its row still guards the
    // header. Failures are reported with EXPECT and not ASSERT, which lets the function go on to
    // release the sample body.
    if (KovXPORTP_FuncHasBody(code)) {
        EXPECT_EQ(KovXPORTP_XDRRequest(m.Encoder(), &r), 1) << code;
    } else {
        EXPECT_EQ(KovXPORTP_XDRRequestHeader(m.Encoder(), &r), 1) << code;
    }
    // The bytes are added to those of earlier messages with no separator. A digest therefore
    // covers the whole run for a code, not one message.
    out->insert(out->end(), m.out.begin(), m.out.end());
    // ZelXDR_Free releases what the request points to. With the pointer left in place it would
    // treat the stack record above as memory of its own.
    r.server = nullptr;  // the caller's own record stays
    ZelXDR_Free(KovXPORTP_XDRRequestProc, &r);
}

// The response of `code`, form `kind`, at `level`; nothing for a code
// without a body.
void AppendResponse(Bytes* out, KovXPortFunc code, int kind, uint32_t level) {
    // Returning without adding anything leaves the buffer empty, and the digest of an empty buffer
    // is length 0 with the FNV starting value. That is the response half of rows 94 and 98 in the
    // table.
    if (!KovXPORTP_FuncHasBody(code)) return;
    // The group a response's documents are shaped by is local and zeroed. Its pointer is still set
    // when the response is released below, so this relies on the response borrowing the group,
    // unlike a request's server, which has to be detached first.
    KovApplGroup group{};
    KovXPortResponse r;
    KovXPORTP_InitResponse(&r);
    // The header values are non-zero and fixed, so that a header member that moves or changes
    // width alters the digest. They are set after InitResponse, which would otherwise be free to
    // overwrite them.
    r.rc = 11;
    r.func = code;
    r.flags = 1;
    r.applgroup = &group;
    std::strcpy(r.message, "done");
    bodykit::FillSample(&r.body, code, kKovXPortResponseBody, kind);
    // Here the level is given to the stream directly, as the bits a connection has at that level.
    // There is no server record in a response to take it from.
    MemStream m(xdrkit::LevelBits(level));
    EXPECT_EQ(KovXPORTP_XDRResponse(m.Encoder(), &r), 1) << code;
    out->insert(out->end(), m.out.begin(), m.out.end());
    ZelXDR_Free(KovXPORTP_XDRResponseProc, &r);
}

// The length is kept beside the hash because it tells more when a row fails: a changed length
// means that something was added, dropped or resized, while an equal length with another hash
// points to changed values or order. The defaulted comparison requires both to match.
struct Digest {
    size_t length;
    uint64_t fnv;
    bool operator==(const Digest&) const = default;
};

Digest DigestOf(const Bytes& bytes) {
    // This is the FNV-1a starting value, and so also the result for no bytes at all. Changing it
    // or the multiplier below would invalidate the whole table.
    uint64_t h = 0xcbf29ce484222325u;
    for (unsigned char b : bytes) {
        // The byte is mixed in before the multiplication, which is what makes this the 1a variant;
        // the other order gives different digests. The multiplication is meant to wrap modulo 2 to
        // the 64th, which unsigned arithmetic guarantees.
        h ^= b;
        h *= 0x100000001b3u;
    }
    return {bytes.size(), h};
}

// Every form of `code` in one direction, at every level.
Digest Encoded(KovXPortFunc code, int direction) {
    // One buffer collects all messages of the code in this direction: three for a body with one
    // form, one per level, and six for a body with two. The length in a row is thus a total. For
    // code 0 the 404 bytes are the sum over the levels and not the size of one request.
    Bytes all;
    for (uint32_t level : kLevels) {
        // Form 1 comes before form 0 within each level. Like the order of the levels, this is
        // baked into the recorded digests.
        for (int kind : {1, 0}) {
            // A body with a single form is encoded once per level, as form 1. Without this check
            // its bytes would enter the digest twice.
            if (kind == 0 && !KovXPORTP_BodyHasKind(code, direction)) continue;
            if (direction == kKovXPortRequestBody) {
                AppendRequest(&all, code, kind, level);
            } else {
                AppendResponse(&all, code, kind, level);
            }
        }
    }
    return DigestOf(all);
}

// The code is stored although it equals the row's index. The test compares the two, so a row that
// was lost, doubled or put in the wrong place is reported as such and not as a changed wire form.
struct Recorded {
    KovXPortFunc code;
    Digest request;
    Digest response;
};

// clang-format off
constexpr Recorded kRecorded[] = {
    {0, {404, 0xca669a5802ffe637u}, {68, 0xfd3d54798185a98bu}},
    {1, {392, 0xca5c7f5987c78513u}, {68, 0x2f1a1ae7a162275cu}},
    {2, {392, 0xf2a5ef74fe01363eu}, {68, 0x433ead88591159f1u}},
    {3, {464, 0xaa2708fb5747e061u}, {1160, 0x3e5ee8ba31d25bd4u}},
    {4, {392, 0xfde85dfce8d74d44u}, {68, 0xcf80c22b6e72d5bfu}},
    {5, {392, 0x15e0366c81188d1fu}, {68, 0xe1deb74afa4c7820u}},
    {6, {1024, 0x2873e0f3846fe5b0u}, {712, 0x85e7b4b1c43e3683u}},
    {7, {1024, 0xf2d6e121fd5e3e93u}, {68, 0xbb40bd00056d14deu}},
    {8, {1072, 0x60aa2afabaa74da7u}, {712, 0xe16f342aa2cce7ddu}},
    {9, {488, 0x7cca394cb2a7755cu}, {700, 0x5a8f84c4d4d1eb42u}},
    {10, {508, 0x01e0756094b151e6u}, {184, 0xdc8960c77f166129u}},
    {11, {508, 0xd1780a97b1eff701u}, {104, 0x913fbd81834b682au}},
    {12, {520, 0x1c6bd2d2ee1876acu}, {184, 0x9868370c7bdf69b7u}},
    {13, {488, 0xc05b930a85ddffe8u}, {184, 0x3c54c7c10a7081d0u}},
    {14, {1140, 0xa7d197aa4941e518u}, {104, 0x42b5ea37b6364c35u}},
    {15, {1140, 0xc3abdab0258505c3u}, {104, 0x096bd7ebea4e1b5eu}},
    {16, {568, 0xfbec233186d21258u}, {120, 0x38824a829351c96cu}},
    {17, {404, 0x0e18ef6d698c61c4u}, {68, 0x116a3cd1d47c722cu}},
    {18, {568, 0xd5378f9764274b1eu}, {108, 0x8c4fb76287f85019u}},
    {19, {500, 0xb58f7813e1050209u}, {208, 0x44ac13bf7ef6aef2u}},
    {20, {440, 0x7d7c8cd35c73bd1bu}, {244, 0x9298ac9a6314862fu}},
    {21, {580, 0x637e3071252d8287u}, {68, 0xf8a5128a6bb456f0u}},
    {22, {416, 0xfccf681225513375u}, {68, 0xd512335ec294d8b5u}},
    {23, {580, 0xf3d53eb431630975u}, {68, 0x091897b7b2ce75eeu}},
    {24, {404, 0x7b4ee87e5f42f1afu}, {116, 0x521818fa1c77b853u}},
    {25, {488, 0x08b0c687553f2457u}, {68, 0xdb403d72e3f139a4u}},
    {26, {428, 0x2843b1cdceab3784u}, {68, 0x24adaf1e6b7a7e59u}},
    {27, {476, 0x9218f09032ff4cdcu}, {68, 0x0d6fe98278abc112u}},
    {28, {828, 0xce72d9cc15f91e28u}, {156, 0x0c855f32124b4108u}},
    {29, {816, 0xc27d7d67e09b5913u}, {68, 0x1cebcc59ff5df308u}},
    {30, {828, 0x65db679139ac5486u}, {108, 0x3dba1e361de33e55u}},
    {31, {488, 0xa3c56c48b6c429e8u}, {492, 0xb28d0d8d2652bff6u}},
    {32, {440, 0xf173a4444020af6fu}, {492, 0xad94ff12bebc62e3u}},
    {33, {488, 0x0131f517f366429du}, {68, 0x1f54f94a764b9bfcu}},
    {34, {416, 0x0cc5b1461f5f4e91u}, {68, 0xfb24aeb0cbaf0591u}},
    {35, {488, 0xead4879eb12d041fu}, {68, 0xe641005834d31b0au}},
    {36, {404, 0xdb305975eacc0f93u}, {140, 0x17083955811e145fu}},
    {37, {416, 0xede81ad2963d94fcu}, {140, 0x109f986443af1800u}},
    {38, {656, 0x7b433a7512c9f35du}, {120, 0x5186a4781e082562u}},
    {39, {416, 0x1002622efe5648fau}, {68, 0x87fedec632c2be7eu}},
    {40, {656, 0x1c9e738ba2bd09bbu}, {108, 0x76c11b55c0ffcd4fu}},
    {41, {464, 0xfaeb23bcc8fa585au}, {68, 0x8df200e3c77a8d34u}},
    {42, {428, 0xaceeea0c992a3d54u}, {68, 0xac037017cc76a2a9u}},
    {43, {464, 0x0216045456e3eb5cu}, {68, 0xcd6bc27fcfc994a2u}},
    {44, {416, 0x8a403badba9b2077u}, {104, 0x9a47c7dd03e12497u}},
    {45, {428, 0x68edc8935581af09u}, {104, 0x1ef1021850fb5bf8u}},
    {46, {604, 0x0d4a2cdae1925688u}, {120, 0xda9948c809ee96f5u}},
    {47, {604, 0xbbae1f6a722a14e3u}, {68, 0x3c754cbd6717cd76u}},
    {48, {604, 0x5901189a8400e742u}, {108, 0xa7ffd6bb773b9b37u}},
    {49, {524, 0x9297568d2a187f1bu}, {120, 0xc882a2fad67d4de7u}},
    {50, {524, 0xd3093fa8bb39cc1eu}, {68, 0x3455771dd9609661u}},
    {51, {524, 0x99074b6091f1c7c9u}, {108, 0xba9ac3650c1cc186u}},
    {52, {392, 0xd1b8ba9b3c311af4u}, {200, 0x631e7c0e9b00a5ffu}},
    {53, {404, 0xe55c7f71b162f9e0u}, {200, 0x73b8d32de1dccd08u}},
    {54, {1944, 0xea981426d88105f0u}, {68, 0x0a946f2cd8aee955u}},
    {55, {888, 0xbd4d8ee527887873u}, {68, 0x7436225d53d6b88eu}},
    {56, {960, 0x401697045c0f1e74u}, {68, 0x16ed18aea27b30f3u}},
    {57, {1336, 0x6a0a8475288d5a5fu}, {480, 0x3cf7c40a4f4c9d7fu}},
    {58, {952, 0xdb2cee53c12a74e4u}, {80, 0xed485424a9db2b86u}},
    {59, {924, 0xd572806041b8a2dbu}, {140, 0xa8d716a97a039464u}},
    {60, {1472, 0x64cbab631b0810a9u}, {128, 0xee71f5011ea27196u}},
    {61, {888, 0x036be420cd3d0329u}, {104, 0xd10308d2c3b77920u}},
    {62, {1124, 0x9d3b59a64f42dba3u}, {116, 0xfc76a61391a21a0eu}},
    {63, {488, 0xc0c6c4a5dfc991b5u}, {68, 0x3216137ecaf95746u}},
    {64, {416, 0x2308f720e456bffbu}, {164, 0x2212a4908dc1cdcbu}},
    {65, {404, 0x15584612999bcb94u}, {164, 0xd277f54b0ccd699cu}},
    {66, {404, 0xe2189dc74d38973du}, {80, 0x2849262776bd3aceu}},
    {67, {1152, 0xa749886fb79d3759u}, {128, 0x06000a4c52a16270u}},
    {68, {1152, 0x1f444141ef8f6facu}, {68, 0xc33bbb26657cb87fu}},
    {69, {572, 0x81c89024302ad3dbu}, {344, 0x28220fb1034b1864u}},
    {70, {464, 0xb1c2bb2a9f567e30u}, {68, 0x52e71c7f98b383a5u}},
    {71, {464, 0x6344af64baf63e83u}, {68, 0x550b922d20161f1eu}},
    {72, {452, 0x24b07fe08e11a1ebu}, {68, 0x7591d9e6b2d23283u}},
    {73, {404, 0xac9b1054bae82e9cu}, {140, 0x4c812a001b8e90e2u}},
    {74, {428, 0x2164e60209fea58eu}, {356, 0x02318ae68b05f8f1u}},
    {75, {532, 0xb3cde17433b1891fu}, {120, 0x76a0c831eb66b719u}},
    {76, {532, 0x4a42c9fa9f6d8adeu}, {68, 0x9965a1ff1a8cf737u}},
    {77, {532, 0x9ee0ca14e3d664f1u}, {108, 0x8dcdab96c67e3168u}},
    {78, {392, 0xd5689625c49e7032u}, {208, 0xb589fbed4875a6bfu}},
    {79, {464, 0xcd570a1b84230c6bu}, {68, 0xb8652aa1a3d59116u}},
    {80, {464, 0x4d32d76975bcf4f2u}, {68, 0x38171b6f153a4a5bu}},
    {81, {464, 0xdbf53689d1fdbc0du}, {68, 0x49947ade62d8156cu}},
    {82, {392, 0xfc683e57bf39a54eu}, {140, 0x088fa00fe13f5eb3u}},
    {83, {532, 0xd2e7cf15d3505be3u}, {108, 0x9ccaf8b78e952c66u}},
    {84, {392, 0x7dc7b83492a34e94u}, {208, 0x50cef5a592b5d785u}},
    {85, {392, 0x5312ca91fcca5defu}, {80, 0x191b3b60923c432bu}},
    {86, {404, 0x1fccd0d05b7749f9u}, {104, 0xebb798e62d35adb5u}},
    {87, {1760, 0x51d0522467f1dd12u}, {80, 0x54c64806baea8221u}},
    {88, {1288, 0xc7a245386c6ad0e9u}, {104, 0xe3c236dc7ec2c681u}},
    {89, {1152, 0xb3fb8baa7280acdbu}, {68, 0x6fd21baaede464e4u}},
    {90, {528, 0x4c7702610c755b84u}, {68, 0x60286fc15c2c4f19u}},
    {91, {1120, 0x96dcb59be2a43c64u}, {68, 0xd6544a68cb422152u}},
    {92, {1352, 0x3a4205baa228f254u}, {244, 0x8add93ee0f7b1886u}},
    {93, {1780, 0x6a2a489a13725711u}, {68, 0xeb09243562aa3248u}},
    {94, {392, 0xba07e6011f4dd3a2u}, {0, 0xcbf29ce484222325u}},
    {95, {1944, 0x4a3b1dfe8cc5596cu}, {212, 0xc33b630a9a24ea48u}},
    {96, {1964, 0xeaa9d9f5436c5786u}, {212, 0x10724b19a81dd849u}},
    {97, {1352, 0x9eedc5603e12cba0u}, {256, 0x502df1108b93cc85u}},
    {98, {392, 0x01b57dd3376ccedeu}, {0, 0xcbf29ce484222325u}},
    {99, {1152, 0x877c492d04bba7f9u}, {68, 0x23a43559d3e49d4au}},
    {100, {984, 0x27b3dec56a3a2a7fu}, {140, 0x9b2217d3db3841cdu}},
    {101, {1472, 0x3d697e6e768eec9eu}, {140, 0x22b4242ed644d489u}},
    {102, {1360, 0x4c095892c2366273u}, {116, 0x5f13f68b9ee81734u}},
    {103, {1360, 0x37719e4f85f20ee6u}, {480, 0x05b53388b393acf1u}},
    {104, {1628, 0x07c3c99643b72962u}, {92, 0x608583ffa31db4fcu}},
    {105, {848, 0xb609a64cb6bfd7cbu}, {68, 0x7a386062b5f67274u}},
    {106, {852, 0x224d6e07a339b582u}, {68, 0x9a3b9d5dfa0b7769u}},
    {107, {508, 0x6b214ffd2808605du}, {68, 0x4eb7a01d8cce74e2u}},
    {108, {880, 0x089f99dcffbb7708u}, {232, 0x939b526e31c45960u}},
    {109, {392, 0x802650ae955aef87u}, {76, 0x357bd5548c0534f8u}},
    {110, {428, 0xf86783d99af7a55au}, {80, 0x55e8e7297d705d5au}},
    {111, {428, 0xc79cae7cd8860d9du}, {116, 0xd12813ac8ccca076u}},
    {112, {1032, 0x28a91608032d017bu}, {140, 0x832ead44fa8bcc09u}},
    {113, {1280, 0x073e39cadc88a373u}, {68, 0x3f0850364877690cu}},
    {114, {1280, 0x9a770f6656eb12aeu}, {68, 0x6e7182f1a6d52921u}},
    {115, {532, 0x2ab010bfaf0486d7u}, {80, 0xcb328b93c7c16fadu}},
    {116, {404, 0x665f471a931bf7e3u}, {80, 0x08c1e391cad9e964u}},
    {117, {1784, 0x524a8ae061d04895u}, {68, 0xbd94f48cd7dd27d0u}},
    {118, {1772, 0x0c47ed7f87ba9f2au}, {68, 0x6d242c2eeea87215u}},
    {119, {1784, 0xe2c0c8426fd9df47u}, {68, 0x879ad7a3f85393ceu}},
    {120, {404, 0x22d6507babe166cfu}, {116, 0x5534934f21e921b3u}},
    {121, {512, 0xf898377118c848f7u}, {232, 0xc762c8f3149752ecu}},
    {122, {948, 0xba91f676e35a1416u}, {192, 0xc3a2e8e61ebaabd0u}},
    {123, {948, 0x80d8774c20755979u}, {180, 0x5b3c8c1ffcdea54cu}},
    {124, {404, 0x125b258b3d51df8bu}, {68, 0x269587a5e21d5aa7u}},
    {125, {416, 0xfd43bcfaabd08814u}, {624, 0x8bd5e8fab12eeea8u}},
    {126, {684, 0xfc269fdc6bfb1398u}, {192, 0x1d9c75087f0e6634u}},
    {127, {684, 0xfc9c7b12068d95dbu}, {180, 0x56a0297870cd9660u}},
    {128, {404, 0x075d5295ad9138b7u}, {68, 0xce78b3fab69f930bu}},
    {129, {416, 0xbaf4224815f7c218u}, {360, 0x394da9be2982527au}},
    {130, {652, 0x295fff268cdb92feu}, {192, 0xc5658f8a5166e958u}},
    {131, {652, 0x55a3492a54a6c941u}, {180, 0xa8d9e97e8d3e8b64u}},
    {132, {404, 0xfdb006cc3a78b433u}, {68, 0xeb1531ad915ccc3fu}},
    {133, {416, 0xe56510d11bbbb41cu}, {328, 0x2add566b5659b520u}},
    {134, {604, 0x6a5521b536990550u}, {124, 0x05cb44f733d0c224u}},
    {135, {392, 0x6059a3cde5830bfdu}, {280, 0x909d11bcf16d6570u}},
    {136, {528, 0x47e46d7ac4a09edau}, {68, 0xcc84dc27169f9c43u}},
    {137, {448, 0xbc2ab3af333219bau}, {68, 0x69b98b0d16f52314u}},
    {138, {424, 0x8e53d772e14d2cacu}, {136, 0xce1d80738a1beefbu}},
    {139, {660, 0xf9c50f2db1aa2897u}, {192, 0xe054ae15c5420177u}},
    {140, {660, 0x60dda456286a991eu}, {180, 0x3e2a393ff634fa9du}},
    {141, {404, 0x2bcfee1b90d50358u}, {68, 0xaf65386fad36ddf8u}},
    {142, {416, 0xf835baa4b4bade7du}, {336, 0x52eddea8ffe184dfu}},
    {143, {648, 0xb2c893757b6bcfa5u}, {192, 0x525e1ffb0f1caa5bu}},
    {144, {668, 0x2ad23bf4e227fe7du}, {180, 0xb60b5fa48fccbba1u}},
    {145, {404, 0x7b37f7e3ade6dc44u}, {68, 0xa910f6aa39b18bacu}},
    {146, {404, 0x39c32ab38da6216du}, {324, 0x76f8c654169e6ac1u}},
    {147, {392, 0x837aac14640970b1u}, {80, 0x28c4a0a8d92abfcdu}},
    {148, {412, 0x8f0b23d66b6481d2u}, {124, 0x9bd6e813212f045fu}},
    {149, {404, 0xb52384e994ca0c40u}, {104, 0x41592f4bd3634e80u}},
    {150, {392, 0xe22ca9217218f89au}, {248, 0xd02d8785613bf0e7u}},
    {151, {1088, 0x15fd9db181c94ed4u}, {80, 0xbd8c344cbdd72961u}},
    {152, {524, 0x0ecef3693c66a95cu}, {492, 0x60491d65279bd51bu}},
    {153, {1620, 0x8e3ad0ac8869ed47u}, {212, 0xecc07c41a24a5fe9u}},
    {154, {440, 0xda0ed68706670827u}, {68, 0xbc5468f6d0af97d9u}},
    {155, {1792, 0x701e2eca9edda69bu}, {68, 0xa516a35adde0da92u}},
    {156, {1364, 0x142bf0d925fd12c4u}, {256, 0x606084178e5d3421u}},
    {157, {1080, 0xc1a9b92d60a83c33u}, {68, 0xb492863264930c88u}},
    {158, {1484, 0x694273c5a6c9b2fcu}, {140, 0x62cc6d3e528cf46cu}},
    {159, {948, 0x734bf56f04dfc84bu}, {68, 0x1ab69a157132d026u}},
    {160, {828, 0x4fcdbf83b788dd54u}, {68, 0xc3ec89529c3ee6abu}},
    {161, {416, 0xb15611fc9c009b38u}, {164, 0x28f30cdefd454b7cu}},
    {162, {1092, 0x5c952b62f6b4a322u}, {152, 0xe4c1aa8ba3530c67u}},
    {163, {548, 0xc65fff91fd586d20u}, {492, 0x58a9286c19ea0b8au}},
    {164, {1300, 0x7971c50e983bbbd7u}, {104, 0xb591f2072cb4871du}},
    {165, {1520, 0x919c1ed9dcc82d3au}, {140, 0x42bf877e174cabc9u}},
    {166, {1136, 0xba7fd9f0e38109e0u}, {116, 0x8232092e7fcfb896u}},
    {167, {924, 0xdc923d14d5d31465u}, {156, 0x5bd7b5598183990du}},
    {168, {924, 0x3f2fe97e0c353f68u}, {108, 0x2c05671a64f26bcfu}},
    {169, {416, 0x91fcb191a40bd200u}, {80, 0x2fbb8824312b76dfu}},
    {170, {816, 0x3f6d06a7b648ed8au}, {152, 0x95a5c16802078b2bu}},
    {171, {500, 0xe7ec61884a4fbfedu}, {700, 0x506fc07b45907304u}},
    {172, {500, 0xb088bc27ca32d9e0u}, {184, 0xfd2befb1497bfad7u}},
    {173, {544, 0xc1a687548ad43359u}, {136, 0x03c2a26416741377u}},
    {174, {544, 0x1ce20cce80db0e28u}, {68, 0x7f0ac3969d5976bdu}},
    {175, {544, 0x073e7aa4b20c7cdbu}, {124, 0x115ef513495a167bu}},
    {176, {476, 0xd7264c0776274f87u}, {220, 0x42573bad99b6a449u}},
    {177, {556, 0x53a7e2e1fb906031u}, {68, 0xf1005653f323ba4cu}},
    {178, {556, 0xf564389289c84d80u}, {68, 0x0590d69f0e7a7fe1u}},
    {179, {556, 0x42752094469a4453u}, {68, 0x5f32e51b21499a1au}},
    {180, {556, 0xa07c965fedf2d092u}, {68, 0x21394980bfcfddafu}},
    {181, {556, 0xf80e5e7fc8ef739du}, {68, 0x11cfd1b55a406f10u}},
    {182, {404, 0x0546ba038e03b419u}, {104, 0x02f8e363f15c1995u}},
    {183, {816, 0x34aca181abe5d729u}, {104, 0x07be1e5ffd3bf08eu}},
};
// clang-format on

// The row to record instead, should a change of the wire form be meant.
std::string RowOf(KovXPortFunc code, const Digest& request, const Digest& response) {
    // A row with a three-digit code and four-digit lengths takes 64 characters, so it fits with
    // room to spare, and snprintf would cut a longer one rather than write past the end. The
    // hashes are padded to 16 digits to keep leading zeros, as in the response of code 15, and the
    // text can be pasted over the old row as it is.
    char row[96];
    std::snprintf(row, sizeof row, "{%d, {%zu, 0x%016" PRIx64 "u}, {%zu, 0x%016" PRIx64 "u}},",
                  code, request.length, request.fnv, response.length, response.fnv);
    return row;
}

TEST(XportBytes, EveryCodeAsRecorded) {
    // The table must have one row per code before the loop indexes it by code. A new code without
    // a row stops the test here instead of reading past the end.
    ASSERT_EQ(std::size(kRecorded), size_t{kKovXPortFuncCount});
    for (KovXPortFunc code = 0; code < kKovXPortFuncCount; ++code) {
        const Recorded& want = kRecorded[code];
        // This is an ASSERT because one misplaced row shifts those after it, and comparing digests
        // from there on would report changes that did not happen.
        ASSERT_EQ(want.code, code);
        // Both directions are encoded before anything is compared, so the failure text can give a
        // complete replacement row even when just one of them changed.
        const Digest request = Encoded(code, kKovXPortRequestBody);
        const Digest response = Encoded(code, kKovXPortResponseBody);
        // EXPECT lets the loop carry on, so a single run lists the new rows of all codes affected
        // by a change. Paste them in only when the new bytes are intended, since peers at these
        // levels read the same wire form.
        EXPECT_TRUE(request == want.request && response == want.response)
            << "wire bytes of code " << code << " changed; now " << RowOf(code, request, response);
    }
}

}  // namespace
}  // namespace zelxport_bytes_test
