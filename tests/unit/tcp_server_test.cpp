// The control server in this process with a stand-in command table: member
// readers and string literals as tables, then a real loopback client for
// framing, HTTP lines, over-long lines, clients that never read or leave
// early, one client at a time, "help" and the bind address.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tcp_client.h"
#include "window/tcp.h"

namespace tcp_server_test {

namespace {

// ---------------------------------------------------------------------------
// Member readers and string literals

TEST(TcpReaders, StringMembers) {
    struct row {
        const char* line;
        size_t size;
        bool found;
        const char* value;
        bool cut;
    };
    const row rows[] = {
        {R"({"path":"a.png"})", 64, true, "a.png", false},
        {R"({"path" :	 "sp"})", 64, true, "sp", false},
        {R"({"path":""})", 64, true, "", false},
        {R"({"path":unquoted})", 64, false, "", false},
        {R"({"path":"say \"hi\""})", 64, true, "say \"hi\"", false},
        {R"({"x":"\"path\"","path":"second"})", 64, true, "second", false},  // first "path" lacks ':'
        {R"({"path":"a\nb\tc\rd\be\ff\\g\/h"})", 64, true, "a\nb\tc\rd\be\ff\\g/h", false},
        {R"({"path":"caf\u00e9"})", 64, true, "caf\xC3\xA9", false},
        {R"({"path":"\u20AC \ud83d\ude00"})", 64, true, "\xE2\x82\xAC \xF0\x9F\x98\x80", false},
        {R"({"path":"a\u0000b"})", 64, false, "", false},
        {R"({"path":"\ud83d"})", 64, false, "", false},
        {R"({"path":"\ude00"})", 64, false, "", false},
        {R"({"path":"\u12G4"})", 64, false, "", false},
        {R"({"path":"open to the end)", 64, true, "open to the end", false},
        {R"({"path":"abcdef"})", 4, true, "abc", true},
        {R"({"path":"abc"})", 4, true, "abc", false},
        // A cut never splits a character: the euro sign needs three bytes.
        {R"({"path":"ab\u20ACz"})", 5, true, "ab", true},
        {R"({"path":"ab\u20ACz"})", 6, true, "ab\xE2\x82\xAC", true},
        {R"({"name":"x"})", 64, false, "", false},
    };
    for (const row& r : rows) {
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        buf[63] = 0;
        bool cut = !r.cut;
        bool found = cyc_tcp_str(r.line, "path", buf, r.size, &cut);
        EXPECT_EQ(r.found, found) << r.line;
        if (r.found) {
            EXPECT_STREQ(r.value, buf) << r.line;
            EXPECT_EQ(r.cut, cut) << r.line;
        } else {
            EXPECT_EQ('#', buf[0]) << r.line << ": left unchanged";
        }
    }
}

TEST(TcpReaders, IntegerAndTruthMembers) {
    struct row {
        const char* line;
        bool found;
        int32_t value;
    };
    const row rows[] = {
        {R"({"id":7})", true, 7},
        {R"({"id":"12"})", true, 12},
        {R"({"id":0x10})", true, 16},
        {R"({"id":010})", true, 8},
        {R"({"id":-5})", true, -5},
        {R"({"id":-0x10})", true, -16},
        {R"({"id": 	42,"x":1})", true, 42},
        {R"({"id":0x})", true, 0},
        {R"({"id":2147483647})", true, INT32_MAX},
        {R"({"id":2147483648})", true, INT32_MAX},
        {R"({"id":-2147483648})", true, INT32_MIN},
        {R"({"id":-99999999999})", true, INT32_MIN},
        {R"({"id":0x100000005})", true, INT32_MAX},
        {R"({"id":4294967301})", true, INT32_MAX},
        {R"({"id":x})", false, 99},
        {R"({"id":"x"})", false, 99},
        {R"({"id":-})", false, 99},
        {R"({"cmd":"ping"})", false, 99},
    };
    for (const row& r : rows) {
        int32_t v = 99;
        EXPECT_EQ(r.found, cyc_tcp_long(r.line, "id", &v)) << r.line;
        EXPECT_EQ(r.value, v) << r.line;
    }
    struct brow {
        const char* line;
        bool found;
        uint8_t value;
    };
    const brow brows[] = {
        {R"({"open":true})", true, 1},  {R"({"open":1})", true, 1},       {R"({"open": false})", true, 0},
        {R"({"open":0})", true, 0},     {R"({"open":"true"})", false, 7}, {R"({"open":yes})", false, 7},
        {R"({"opened":true})", false, 7},
    };
    for (const brow& r : brows) {
        uint8_t v = 7;
        EXPECT_EQ(r.found, cyc_tcp_bool(r.line, "open", &v)) << r.line;
        EXPECT_EQ(r.value, v) << r.line;
    }
}

TEST(TcpReaders, QuoteEscapesAndCutsNeverSplitAnEscape) {
    struct row {
        const char* text;
        size_t size;
        const char* quoted;
    };
    const row rows[] = {
        {"plain", 64, "\"plain\""},
        {"a\nb\"c\\d", 64, "\"a\\nb\\\"c\\\\d\""},
        {"\x01\x1f", 64, "\"\\u0001\\u001f\""},
        {"caf\xC3\xA9", 64, "\"caf\xC3\xA9\""},
        {"abcdefgh", 2, ""},
        {"abcdefgh", 8, "\"\""},
        {"abcdefgh", 9, "\"a\""},
        {"abcdefgh", 12, "\"abcd\""},
        {"\x01\x02", 9, "\"\\u0001\""},   // the second escape would not fit whole
        {"a\x01", 10, "\"a\\u0001\""},
        {"ab\x01", 10, "\"ab\""},
        {nullptr, 16, "\"\""},
    };
    for (const row& r : rows) {
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        cyc_tcp_quote(r.text, buf, r.size);
        EXPECT_STREQ(r.quoted, buf) << (r.text ? r.text : "(null)") << " in " << r.size;
        EXPECT_LT(std::strlen(buf), r.size);
    }
}

// ---------------------------------------------------------------------------
// The server with a stand-in table

int s_quits = 0;

void cmd_echo(int32_t id, const char* line) {
    char quoted[9000];
    cyc_tcp_quote(line, quoted, sizeof quoted);
    cyc_tcp_ok(id, ("\"line\":" + std::string(quoted)).c_str());
}
void cmd_quit(int32_t id, const char*) {
    s_quits++;
    cyc_tcp_ok(id, nullptr);
}
void cmd_big(int32_t id, const char*) { cyc_tcp_ok(id, ("\"hex\":\"" + std::string(8192, 'A') + "\"").c_str()); }

class TcpServer : public testing::Test {
protected:
    void SetUp() override {
        cyc_tcp_reset();
        s_quits = 0;
        cyc_tcp_register("echo", "the request line", cmd_echo);
        cyc_tcp_register("quit", nullptr, cmd_quit);
        cyc_tcp_register("big", "an 8 KB reply", cmd_big);
        port = tcp_test::free_port();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(cyc_tcp_start(port));
        ASSERT_EQ(port, cyc_tcp_port());
    }
    void TearDown() override { cyc_tcp_reset(); }

    static void poll() { cyc_tcp_poll(); }
    int port = 0;
};

TEST_F(TcpServer, FramingOfRequestLines) {
    tcp_test::client c;
    ASSERT_TRUE(c.open(port));
    // Two requests in one segment, in order.
    ASSERT_TRUE(c.send_all("{\"cmd\":\"echo\",\"id\":1}\n{\"cmd\":\"echo\",\"id\":2}\n", poll));
    auto got = c.lines(2, poll);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(R"({"id":1,"ok":true,"line":"{\"cmd\":\"echo\",\"id\":1}"})", got[0]);
    EXPECT_EQ(R"({"id":2,"ok":true,"line":"{\"cmd\":\"echo\",\"id\":2}"})", got[1]);

    // One request split across segments is answered when its LF arrives.
    ASSERT_TRUE(c.send_all("{\"cmd\":\"ec", poll));
    for (int i = 0; i < 20; i++) poll();
    c.drain();
    EXPECT_EQ("", c.pending);
    ASSERT_TRUE(c.send_all("ho\",\"id\":3}\n", poll));
    EXPECT_EQ(R"({"id":3,"ok":true,"line":"{\"cmd\":\"echo\",\"id\":3}"})", c.lines(1, poll).at(0));

    // CR LF and trailing spaces are removed; empty lines are ignored; leading
    // spaces are kept (so the bare word is not found); no cmd member means the
    // whole line is the name; an unknown name keeps its id.
    ASSERT_TRUE(c.send_all("echo \r\n\r\n   \n echo\n{\"id\":3}\n{\"cmd\":\"nope\",\"id\":44}\n", poll));
    got = c.lines(4, poll);
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(R"({"id":0,"ok":true,"line":"echo"})", got[0]);
    EXPECT_EQ(R"~({"id":0,"ok":false,"err":"unknown command (try help)"})~", got[1]);
    EXPECT_EQ(R"~({"id":3,"ok":false,"err":"unknown command (try help)"})~", got[2]);
    EXPECT_EQ(R"~({"id":44,"ok":false,"err":"unknown command (try help)"})~", got[3]);

    // An over-long line is answered with an error and not run, even when its
    // cut part is a request; the next line is served as usual.
    std::string longline = "{\"cmd\":\"quit\",\"id\":5,\"pad\":\"" + std::string(9000, 'x') + "\"}\n";
    ASSERT_TRUE(c.send_all(longline + "{\"cmd\":\"echo\",\"id\":6}\n", poll));
    got = c.lines(2, poll);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(R"~({"id":5,"ok":false,"err":"request line too long (at most 8191 characters)"})~", got[0]);
    EXPECT_EQ(0, s_quits);
    EXPECT_EQ(R"({"id":6,"ok":true,"line":"{\"cmd\":\"echo\",\"id\":6}"})", got[1]);
    // A line of exactly 8191 characters is still run.
    std::string fits = "{\"cmd\":\"echo\",\"id\":8,\"p\":\"" + std::string(8191 - 28, 'y') + "\"}";
    ASSERT_EQ(8191u, fits.size());
    ASSERT_TRUE(c.send_all(fits + "\n", poll));
    got = c.lines(1, poll);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0u, got[0].find(R"({"id":8,"ok":true,"line":)"));
}

TEST_F(TcpServer, HttpRequestLinesCloseTheConnectionBeforeAnyBodyRuns) {
    const char* requests[] = {
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nquit\n",
        "GET /?quit HTTP/1.0\r\n\r\nquit\n",
        "host: 127.0.0.1\r\nquit\n",
    };
    for (const char* request : requests) {
        tcp_test::client c;
        ASSERT_TRUE(c.open(port));
        testing::internal::CaptureStderr();
        ASSERT_TRUE(c.send_all(request, poll));
        EXPECT_TRUE(c.closed_by_server(poll)) << request;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find("HTTP request")) << err;
        EXPECT_TRUE(c.take_lines().empty()) << request;
        EXPECT_EQ(0, s_quits) << request;
    }
    // Lines that merely look alike are requests as usual.
    tcp_test::client c;
    ASSERT_TRUE(c.open(port));
    EXPECT_EQ(R"~({"id":0,"ok":false,"err":"unknown command (try help)"})~", c.ask("GET / HTTP/2", poll));
    EXPECT_EQ(R"~({"id":0,"ok":false,"err":"unknown command (try help)"})~", c.ask("Hostname: x", poll));
    EXPECT_EQ(R"({"id":0,"ok":true})", c.ask("quit", poll));
    EXPECT_EQ(1, s_quits);
}

TEST_F(TcpServer, AClientThatNeverReadsIsClosedAndNeverStallsThePoll) {
    tcp_test::client c;
    ASSERT_TRUE(c.open(port));
    testing::internal::CaptureStderr();
    std::string burst;
    for (int i = 0; i < 64; i++) burst += "big\n";
    bool closed = false;
    // At most 64 MiB of replies asked for; every poll returns at once.
    for (int round = 0; round < 128 && !closed; round++) {
        ssize_t n = ::send(c.fd, burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)n;
        for (int i = 0; i < 4; i++) poll();
        closed = cyc_tcp_client_serial() == 0;
        usleep(2000);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(closed);
    EXPECT_NE(std::string::npos, err.find("[cyc tcp] client closed: more than 4194304 bytes of replies left unread"))
        << err;
    // The server listens on: the next client is answered.
    c.shut();
    tcp_test::client next;
    ASSERT_TRUE(next.open(port));
    EXPECT_EQ(R"({"id":0,"ok":true})", next.ask("quit", poll));
}

TEST_F(TcpServer, RepliesAReaderFallsBehindOnArriveWholeAndInOrder) {
    tcp_test::client c;
    ASSERT_TRUE(c.open(port));
    std::string burst;
    for (int i = 0; i < 400; i++) burst += "{\"cmd\":\"big\",\"id\":" + std::to_string(i) + "}\n";
    ASSERT_TRUE(c.send_all(burst, poll));
    // 3.3 MB of replies, more than the sockets hold, wait while nothing is read.
    for (int i = 0; i < 50; i++) {
        poll();
        usleep(200);
    }
    EXPECT_NE(0u, cyc_tcp_client_serial());
    auto got = c.lines(400, poll, 20000);
    ASSERT_EQ(400u, got.size());
    for (int i = 0; i < 400; i++) {
        EXPECT_EQ(0u, got[size_t(i)].find("{\"id\":" + std::to_string(i) + ",\"ok\":true,\"hex\":\"AAAA"));
        EXPECT_EQ(8192u + 26 + std::to_string(i).size(), got[size_t(i)].size());
    }
}

TEST_F(TcpServer, OneClientAtATimeEachStartingWithAnEmptyLine) {
    tcp_test::client first, second;
    ASSERT_TRUE(first.open(port));
    EXPECT_EQ(R"({"id":1,"ok":true})", first.ask(R"({"cmd":"quit","id":1})", poll));
    // The second waits in the backlog: no answer while the first is connected.
    ASSERT_TRUE(second.open(port));
    ASSERT_TRUE(second.send_all("{\"cmd\":\"quit\",\"id\":2}\n", poll));
    EXPECT_TRUE(second.lines(1, poll, 50).empty());
    // The first leaves a partial line behind, which the second never sees.
    ASSERT_TRUE(first.send_all("{\"cmd\":\"echo\",\"id\":9,", poll));
    for (int i = 0; i < 5; i++) poll();
    first.shut();
    auto got = second.lines(1, poll);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(R"({"id":2,"ok":true})", got[0]);
    EXPECT_EQ(2, s_quits);
    second.shut();

    // Eight clients in turn, each answered; every other one leaves before
    // reading its replies, which must not harm the server (no SIGPIPE).
    for (int i = 0; i < 8; i++) {
        tcp_test::client c;
        ASSERT_TRUE(c.open(port));
        if (i % 2) {
            ASSERT_TRUE(c.send_all("big\nbig\nbig\n", poll));
            c.shut();
            for (int k = 0; k < 10; k++) poll();
            continue;
        }
        EXPECT_EQ(R"({"id":)" + std::to_string(i) + R"(,"ok":true})",
                  c.ask(R"({"cmd":"quit","id":)" + std::to_string(i) + "}", poll));
    }
}

TEST_F(TcpServer, HelpListsEveryRowWithItsSummaryEscapedWhole) {
    // A summary of control characters grows sixfold when escaped.
    static const std::string summary(80, '\x01');
    cyc_tcp_register("odd", summary.c_str(), cmd_quit);
    tcp_test::client c;
    ASSERT_TRUE(c.open(port));
    std::string reply = c.ask(R"({"cmd":"help","id":4})", poll);
    std::string escaped;
    for (int i = 0; i < 80; i++) escaped += "\\u0001";
    EXPECT_EQ(R"({"id":4,"ok":true,"commands":[{"name":"echo","summary":"the request line"},)"
              R"({"name":"quit","summary":""},{"name":"big","summary":"an 8 KB reply"},)"
              R"({"name":"help","summary":"list the commands"},{"name":"odd","summary":")" +
                  escaped + R"("}]})",
              reply);
}

TEST(TcpStart, PortsOutsideTheRangeAndTheBindAddress) {
    cyc_tcp_reset();
    for (int bad : {0, -1, 65536, 70000}) {
        EXPECT_FALSE(cyc_tcp_start(bad)) << bad;
        EXPECT_EQ(0, cyc_tcp_port());
    }
    int port = tcp_test::free_port();
    ASSERT_TRUE(cyc_tcp_start(port));
    tcp_test::client c;
    // Bound to 127.0.0.1 exactly: another loopback address is refused.
    EXPECT_FALSE(c.open(port, "127.0.0.2"));
    EXPECT_EQ(ECONNREFUSED, errno);
    ASSERT_TRUE(c.open(port, "127.0.0.1"));
    std::string reply = c.ask(R"({"cmd":"help","id":1})", [] { cyc_tcp_poll(); });
    EXPECT_EQ(R"({"id":1,"ok":true,"commands":[{"name":"help","summary":"list the commands"}]})", reply);
    cyc_tcp_stop();
    EXPECT_EQ(0, cyc_tcp_port());
    EXPECT_TRUE(c.closed_by_server());
    cyc_tcp_reset();
}

}  // namespace

}  // namespace tcp_server_test
