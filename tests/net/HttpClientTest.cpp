#include "net/HttpClient.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/ScriptedServer.h"

using namespace od;
using namespace od::test;

namespace {

constexpr char kAgent[] = "User-Agent: Mozilla/4.0 (compatible; orderdates)\r\n";
constexpr char kOk[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> Lines(const TStringList& list) { return {list.begin(), list.end()}; }

// --- URL splitting -----------------------------------------------------------

struct UrlCase {
  const char* url;
  TUrlParts expected;
};

class SplitUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(SplitUrlTest, Splits) {
  const TUrlParts parts = SplitUrl(GetParam().url);
  const TUrlParts& e = GetParam().expected;
  EXPECT_EQ(parts.Scheme, e.Scheme);
  EXPECT_EQ(parts.User, e.User);
  EXPECT_EQ(parts.Password, e.Password);
  EXPECT_EQ(parts.Host, e.Host);
  EXPECT_EQ(parts.Port, e.Port);
  EXPECT_EQ(parts.Path, e.Path);
  EXPECT_EQ(parts.Query, e.Query);
  EXPECT_EQ(parts.Target, e.Target);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, SplitUrlTest,
    testing::Values(UrlCase{"http://host/server_scripts/get_zakaz_dt.php?zakaz_id=7",
                            {"http", "", "", "host", "80", "/server_scripts/get_zakaz_dt.php", "zakaz_id=7",
                             "/server_scripts/get_zakaz_dt.php?zakaz_id=7"}},
                    UrlCase{"http://host:8080/x", {"http", "", "", "host", "8080", "/x", "", "/x"}},
                    UrlCase{"https://host/x", {"https", "", "", "host", "443", "/x", "", "/x"}},
                    UrlCase{"HTTPS://host/x", {"HTTPS", "", "", "host", "443", "/x", "", "/x"}},
                    UrlCase{"ftp://host/f", {"ftp", "", "", "host", "21", "/f", "", "/f"}},
                    UrlCase{"http://[::1]:8080/a?b=c", {"http", "", "", "::1", "8080", "/a", "b=c", "/a?b=c"}},
                    UrlCase{"http://[::1]/a", {"http", "", "", "::1", "80", "/a", "", "/a"}},
                    UrlCase{"http://user:pa:ss@host/x", {"http", "user", "pa:ss", "host", "80", "/x", "", "/x"}},
                    UrlCase{"http://user@host/x", {"http", "user", "", "host", "80", "/x", "", "/x"}},
                    UrlCase{"http://host/a@b", {"http", "", "", "host", "80", "/a@b", "", "/a@b"}},
                    UrlCase{"http://host", {"http", "", "", "host", "80", "/", "", "/"}},
                    UrlCase{"host:81/p", {"http", "", "", "host", "81", "/p", "", "/p"}},
                    UrlCase{"http:///x", {"http", "", "", "localhost", "80", "/x", "", "/x"}},
                    UrlCase{"http://host/p#frag?q", {"http", "", "", "host", "80", "/p#frag", "q", "/p#frag?q"}}));

// --- status and header lines --------------------------------------------------

struct StatusCase {
  const char* line;
  int code;
  const char* reason;
};

class StatusLineTest : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusLineTest, Parses) {
  THttpClient client;
  client.ParseStatusLine(GetParam().line);
  EXPECT_EQ(client.ResultCode, GetParam().code);
  EXPECT_EQ(client.ResultString, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Lines, StatusLineTest,
                         testing::Values(StatusCase{"HTTP/1.1 200 OK", 200, "OK"}, StatusCase{"HTTP/1.0 404", 404, ""},
                                         StatusCase{"HTTP/1.0  301   Moved  Permanently ", 301, "Moved  Permanently"},
                                         StatusCase{"HTTP/1.1", 0, ""}, StatusCase{"HTTP/1.1 abc Bad", 0, "Bad"},
                                         StatusCase{"HTTP/1.1 99999999999 Big", 0, "Big"},
                                         StatusCase{"HTTP/1.1 -1 Neg", -1, "Neg"}));

struct UnfoldCase {
  std::vector<std::string> list;
  std::vector<std::string> logical;
};

class UnfoldTest : public testing::TestWithParam<UnfoldCase> {};

TEST_P(UnfoldTest, Joins) {
  TStringList list;
  for (const std::string& line : GetParam().list) list.Add(line);
  std::vector<std::string> logical;
  for (int index = 0; index < list.Count();) logical.push_back(THttpClient::UnfoldHeaderLine(list, index));
  EXPECT_EQ(logical, GetParam().logical);
}

INSTANTIATE_TEST_SUITE_P(Lines, UnfoldTest,
                         testing::Values(UnfoldCase{{"A: 1", " more", "\tand", ""}, {"A: 1 more and", ""}},
                                         UnfoldCase{{"A: 1", "\"q\"", ":c", "=d", "B: 2", ""},
                                                    {"A: 1 \"q\" :c =d", "B: 2", ""}},
                                         // The last line of the list is never joined to the one before; a line
                                         // taken on its own loses blanks only at its end.
                                         UnfoldCase{{"A: 1", " tail"}, {"A: 1", " tail"}},
                                         UnfoldCase{{"A: 1  \t", "", " x"}, {"A: 1", "", " x"}},
                                         UnfoldCase{{"", " x", ""}, {"", " x", ""}}));

// --- request bytes -----------------------------------------------------------

struct RequestCase {
  const char* name;
  const char* url; // {port} stands for the server's port
  const char* expected;
};

class RequestLinesTest : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestLinesTest, SendsExactBytes) {
  ScriptedServer server({{{Send(kOk)}}});
  ASSERT_TRUE(server.Listening());
  THttpClient client;
  client.Timeout = 5000;
  ASSERT_TRUE(client.PerformRequest("GET", Replace(GetParam().url, "{port}", server.PortText())))
      << client.Sock->LastErrorCode();
  EXPECT_EQ(client.Document.Bytes(), "ok");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], Replace(GetParam().expected, "{port}", server.PortText()));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestLinesTest,
    testing::Values(
        RequestCase{"RestorationGet", "http://127.0.0.1:{port}/server_scripts/get_zakaz_dt.php?zakaz_id=1045",
                    "GET /server_scripts/get_zakaz_dt.php?zakaz_id=1045 HTTP/1.0\r\n"
                    "Host: 127.0.0.1:{port}\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n"
                    "User-Agent: Mozilla/4.0 (compatible; orderdates)\r\n\r\n"},
        RequestCase{"Credentials", "http://user:secret@127.0.0.1:{port}/x",
                    "GET /x HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n"
                    "Keep-Alive: 300\r\nConnection: keep-alive\r\n"
                    "User-Agent: Mozilla/4.0 (compatible; orderdates)\r\n\r\n"},
        RequestCase{"AtAfterSlash", "http://127.0.0.1:{port}/a@b",
                    "GET /a@b HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n"
                    "User-Agent: Mozilla/4.0 (compatible; orderdates)\r\n\r\n"},
        RequestCase{"NoPath", "http://127.0.0.1:{port}",
                    "GET / HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n"
                    "User-Agent: Mozilla/4.0 (compatible; orderdates)\r\n\r\n"},
        RequestCase{"NoScheme", "127.0.0.1:{port}/q?x=1",
                    "GET /q?x=1 HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n"
                    "User-Agent: Mozilla/4.0 (compatible; orderdates)\r\n\r\n"},
        RequestCase{"EmptyHostIsLocalhost", "http://:{port}/x",
                    "GET /x HTTP/1.0\r\nHost: localhost:{port}\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n"
                    "User-Agent: Mozilla/4.0 (compatible; orderdates)\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestLines, HostWithoutPortForPort80AndWithPortOtherwise) {
  // Nothing answers under ".invalid": the request lines stay in Headers.
  THttpClient client;
  EXPECT_FALSE(client.PerformRequest("GET", "http://orders.invalid/x"));
  ASSERT_GE(client.Headers.Count(), 2);
  EXPECT_EQ(client.Headers[0], "GET /x HTTP/1.0");
  EXPECT_EQ(client.Headers[1], "Host: orders.invalid");

  THttpClient other;
  EXPECT_FALSE(other.PerformRequest("GET", "http://orders.invalid:8080/x"));
  EXPECT_EQ(other.Headers[1], "Host: orders.invalid:8080");
}

TEST(RequestLines, CallerLinesCookiesRangeAndBodyOrder) {
  ScriptedServer server({{{Send(kOk)}}});
  THttpClient client;
  client.Timeout = 5000;
  client.Headers.Add("X-Extra: 1");
  client.Cookies.Add("a=1");
  client.Cookies.Add("b=2");
  client.RangeStart = 10;
  client.Document.Write(std::string_view("body"));
  client.MimeType = "text/plain";
  ASSERT_TRUE(client.PerformRequest("post", "http://127.0.0.1:" + server.PortText() + "/p"));
  EXPECT_EQ(client.UploadSize, static_cast<std::int32_t>(server.Requests()[0].size()));
  EXPECT_EQ(server.Requests()[0], "POST /p HTTP/1.0\r\nHost: 127.0.0.1:" + server.PortText() +
                                      "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\nCookie: a=1; b=2\r\n"
                                      "Range: bytes=10-\r\n" +
                                      kAgent +
                                      "Content-Type: text/plain\r\nContent-Length: 4\r\nX-Extra: 1\r\n\r\nbody");
}

TEST(RequestLines, Ipv6LiteralHost) {
  ScriptedServer server({{{Send(kOk)}}}, AF_INET6);
  if (!server.Listening()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  THttpClient client;
  client.Timeout = 5000;
  ASSERT_TRUE(client.PerformRequest("GET", "http://[::1]:" + server.PortText() + "/a?b=c"));
  EXPECT_TRUE(client.Sock->UsesIPv6());
  EXPECT_EQ(server.Requests()[0], "GET /a?b=c HTTP/1.0\r\nHost: [::1]:" + server.PortText() +
                                      "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n" + kAgent + "\r\n");
}

TEST(RequestLines, HttpsConnectsThenFailsWithoutSendingAnything) {
  ScriptedServer server({ServerScript{}});
  THttpClient client;
  client.Timeout = 5000;
  EXPECT_FALSE(client.PerformRequest("GET", "https://127.0.0.1:" + server.PortText() + "/x"));
  EXPECT_EQ(client.Sock->LastErrorCode(), 10091);
  EXPECT_EQ(client.Sock->LastErrorText(), "SSL/TLS support is not compiled!");
  EXPECT_EQ(client.ResultCode, 500);
  EXPECT_EQ(client.Headers[1], "Host: 127.0.0.1:" + server.PortText());
  client.Sock->AbortConnection();
  EXPECT_EQ(server.Requests()[0], "");
  EXPECT_EQ(server.Accepted(), 1);

  THttpClient defaultPort;
  EXPECT_FALSE(defaultPort.PerformRequest("GET", "https://orders.invalid/x"));
  EXPECT_EQ(defaultPort.Headers[1], "Host: orders.invalid:443");
}

class UnsafeUrlTest : public testing::TestWithParam<std::string> {};

TEST_P(UnsafeUrlTest, SendsNothing) {
  ScriptedServer server({{{Send(kOk)}}});
  THttpClient client;
  client.Timeout = 2000;
  const std::string url = Replace(GetParam(), "{port}", server.PortText());
  EXPECT_FALSE(client.PerformRequest("GET", url));
  EXPECT_EQ(client.Sock->LastErrorCode(), 10022);
  EXPECT_EQ(client.Sock->SocketHandle(), -1);
  EXPECT_EQ(client.Headers.Count(), 0);
  EXPECT_EQ(server.Accepted(), 0);
}

INSTANTIATE_TEST_SUITE_P(Urls, UnsafeUrlTest,
                         testing::Values("http://127.0.0.1:{port}/x\r\nX-Injected: 1",
                                         "http://127.0.0.1:{port}/x\nHost: other", "http://127.0.0.1:{port}/x\rY",
                                         std::string("http://127.0.0.1:{port}/x\0y", 26),
                                         "http://127.0.0.1\r\n:{port}/"));

// --- responses ---------------------------------------------------------------

struct ResponseCase {
  const char* name;
  std::vector<ServerStep> steps;
  bool result;
  int code;
  const char* reason;
  std::string document;
  int error = 0;
  const char* method = "GET";
  int timeout = 5000;
  std::vector<std::string> headers = {};
};

class ResponseTest : public testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseTest, Reads) {
  const ResponseCase& c = GetParam();
  ScriptedServer server({{c.steps}});
  THttpClient client;
  client.Timeout = c.timeout;
  EXPECT_EQ(client.PerformRequest(c.method, "http://127.0.0.1:" + server.PortText() + "/r"), c.result);
  EXPECT_EQ(client.Sock->LastErrorCode(), c.error);
  EXPECT_EQ(client.ResultCode, c.code);
  EXPECT_EQ(client.ResultString, c.reason);
  EXPECT_EQ(client.Document.Bytes(), c.document);
  if (c.result) {
    EXPECT_EQ(client.Document.Position(), 0u);
  }
  if (!c.headers.empty()) {
    EXPECT_EQ(Lines(client.Headers), c.headers);
  }
}

// Long enough that a loaded machine still delivers the bytes that do come
// before it; only the final wait is meant to run out.
constexpr int kShortTimeout = 1000;

const std::string kLongLine(kHttpMaxLineLength - 2, 'v');

INSTANTIATE_TEST_SUITE_P(
    Responses, ResponseTest,
    testing::Values(
        ResponseCase{"LengthDelimited",
                     {Send("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nhello world!")},
                     true,
                     200,
                     "OK",
                     "hello world!",
                     0,
                     "GET",
                     5000,
                     {"HTTP/1.1 200 OK", "Content-Length: 12", ""}},
        ResponseCase{"NoReason", {Send("HTTP/1.0 404\r\nContent-Length: 3\r\n\r\nnot")}, true, 404, "", "not"},
        ResponseCase{"ReasonWithBlanks",
                     {Send("HTTP/1.0 500  Internal Server Error \r\n\r\noops")},
                     true,
                     500,
                     "Internal Server Error",
                     "oops"},
        ResponseCase{"NoStatusLine", {Send("2024-01-31 10:00:00\r\nrest")}, true, 0, "", "2024-01-31 10:00:00\r\nrest"},
        ResponseCase{"NothingAtAll", {Close()}, false, 0, "", "\r\n", 10054},
        ResponseCase{"Interim100",
                     {Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")},
                     true,
                     200,
                     "OK",
                     "ok",
                     0,
                     "GET",
                     5000,
                     {"HTTP/1.1 100 Continue", "HTTP/1.1 200 OK", "Content-Length: 2", ""}},
        ResponseCase{"FoldedHeaders",
                     {Send("HTTP/1.0 200 OK\r\nX-Long: a\r\n more\r\n\tend \r\nContent-Length: 1\r\n\r\nz")},
                     true,
                     200,
                     "OK",
                     "z",
                     0,
                     "GET",
                     5000,
                     {"HTTP/1.0 200 OK", "X-Long: a more end", "Content-Length: 1", ""}},
        ResponseCase{"LengthWithoutBlankIsIgnored",
                     {Send("HTTP/1.0 200 OK\r\nContent-Length:2\r\n\r\nabcdef")},
                     true,
                     200,
                     "OK",
                     "abcdef"},
        ResponseCase{"Chunked",
                     {Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\n\r\n")},
                     true,
                     200,
                     "OK",
                     "hello"},
        ResponseCase{"ChunkedOverLengthAndInPieces",
                     {Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nab"),
                      Pause(20), Send("cd\r\n2 ; x\r\nef\r\n0\r\n\r\n")},
                     true,
                     200,
                     "OK",
                     "abcdef"},
        ResponseCase{"ManyTinyChunksInOnePacket",
                     {Send([] {
                       std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
                       for (int i = 0; i < 20000; ++i)
                         text += "1\r\n" + std::string(1, static_cast<char>('a' + i % 26)) + "\r\n";
                       return text + "0\r\n\r\n";
                     }())},
                     true,
                     200,
                     "OK",
                     [] {
                       std::string body;
                       for (int i = 0; i < 20000; ++i) body += static_cast<char>('a' + i % 26);
                       return body;
                     }()},
        ResponseCase{"ChunkSizeNotHexEndsBody",
                     {Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\nmore")},
                     true,
                     200,
                     "OK",
                     "abc"},
        ResponseCase{"NoContent", {Send("HTTP/1.1 204 No Content\r\n\r\njunk")}, true, 204, "No Content", ""},
        ResponseCase{"NotModified", {Send("HTTP/1.1 304 Not Modified\r\n\r\njunk")}, true, 304, "Not Modified", ""},
        ResponseCase{"HeadReadsNoBody",
                     {Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"), Hold()},
                     true,
                     200,
                     "OK",
                     "",
                     0,
                     "HEAD"},
        ResponseCase{"UntilCloseInPackets",
                     {Send("HTTP/1.0 200 OK\r\n\r\n"), Pause(20), Send("part1"), Pause(20), Send("part2")},
                     true,
                     200,
                     "OK",
                     "part1part2"},
        ResponseCase{
            "LengthCutShort", {Send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc")}, false, 200, "OK", "", 10054},
        ResponseCase{"ChunkedCutShort",
                     {Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n5\r\nhel")},
                     false,
                     200,
                     "OK",
                     "abc",
                     10054},
        ResponseCase{"ServerKeepsConnectionOpen",
                     {Send("HTTP/1.0 200 OK\r\n\r\nbody"), Hold()},
                     false,
                     200,
                     "OK",
                     "body",
                     10060,
                     "GET",
                     kShortTimeout},
        ResponseCase{
            "HeaderTimeout", {Send("HTTP/1.0 200 OK\r\n"), Hold()}, false, 200, "OK", "", 10060, "GET", kShortTimeout},
        ResponseCase{"StatusTimeout", {Hold()}, false, 0, "", "\r\n", 10060, "GET", kShortTimeout},
        ResponseCase{"ClosedInsideHeaders", {Send("HTTP/1.0 200 OK\r\nX: y")}, false, 200, "OK", "", 10054},
        ResponseCase{"ResetMidBody",
                     {Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc"), Pause(50), Reset()},
                     false,
                     200,
                     "OK",
                     "",
                     10054},
        ResponseCase{"LineEndsSplitAcrossPackets",
                     {Send("HTTP/1.0 200 OK\r"), Pause(30), Send("\nX-A: 1\n"), Pause(30),
                      Send("\rContent-Length: 2\r"), Pause(30), Send("\n\nok")},
                     true,
                     200,
                     "OK",
                     "ok",
                     0,
                     "GET",
                     5000,
                     {"HTTP/1.0 200 OK", "X-A: 1", "Content-Length: 2", ""}},
        ResponseCase{"BareLineFeeds", {Send("HTTP/1.0 200 OK\nContent-Length: 2\n\nok")}, true, 200, "OK", "ok"},
        ResponseCase{
            "LineFeedCarriageReturn", {Send("HTTP/1.0 200 OK\n\rContent-Length: 2\n\r\n\rok")}, true, 200, "OK", "ok"},
        ResponseCase{"LongestHeaderLineAccepted",
                     {Send("HTTP/1.0 200 OK\r\nX: " + kLongLine.substr(3) + "\r\nContent-Length: 2\r\n\r\nok")},
                     true,
                     200,
                     "OK",
                     "ok"},
        ResponseCase{"StatusLineTooLong",
                     {Send("HTTP/1.0 200 " + std::string(kHttpMaxLineLength, 'x') + "\r\n\r\n"), Hold()},
                     false,
                     0,
                     "",
                     "\r\n",
                     10055},
        ResponseCase{"HeaderLineWithoutEnd",
                     {Send("HTTP/1.0 200 OK\r\nX: " + std::string(4 * kHttpMaxLineLength, 'x')), Hold()},
                     false,
                     200,
                     "OK",
                     "",
                     10055},
        ResponseCase{"HeaderSectionTooLong",
                     {Send("HTTP/1.0 200 OK\r\n" + std::string("X: ") + kLongLine.substr(3) +
                           "\r\nX: " + kLongLine.substr(3) + "\r\nX: " + kLongLine.substr(3) + "\r\n\r\n"),
                      Hold()},
                     false,
                     200,
                     "OK",
                     "",
                     10055},
        ResponseCase{"TooManyHeaderLines",
                     {Send([] {
                        std::string text = "HTTP/1.0 200 OK\r\n";
                        for (int i = 0; i < kHttpMaxHeaderLines; ++i) text += "A: 1\r\n";
                        return text + "\r\n";
                      }()),
                      Hold()},
                     false,
                     200,
                     "OK",
                     "",
                     10055},
        ResponseCase{"EndlessBlankLinesBeforeStatus",
                     {Send(std::string(2 * kHttpMaxHeaderLines, '\n')), Hold()},
                     false,
                     0,
                     "",
                     "\r\n",
                     10055},
        ResponseCase{"LengthAboveBodyLimit",
                     {Send("HTTP/1.0 200 OK\r\nContent-Length: 67108865\r\n\r\nabc"), Hold()},
                     false,
                     200,
                     "OK",
                     "",
                     10055},
        ResponseCase{
            "DifferentLengths",
            {Send("HTTP/1.0 200 OK\r\nContent-Length: 21\r\nContent-Length: 5\r\n\r\n04.04.2024 10:00:00\r\n")},
            false,
            200,
            "OK",
            "",
            10053},
        ResponseCase{"DifferentLengthsInOneLine",
                     {Send("HTTP/1.0 200 OK\r\nContent-Length: 21, 5\r\n\r\n04.04.2024 10:00:00\r\n")},
                     false,
                     200,
                     "OK",
                     "",
                     10053},
        ResponseCase{"EqualLengthsRepeated",
                     {Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Length: 2, 2\r\n\r\nok"), Hold()},
                     true,
                     200,
                     "OK",
                     "ok"},
        ResponseCase{"LengthOverflowIsNoLength",
                     {Send("HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc")},
                     true,
                     200,
                     "OK",
                     "abc"},
        ResponseCase{"NegativeLengthReadsNothing",
                     {Send("HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nabc")},
                     true,
                     200,
                     "OK",
                     ""},
        ResponseCase{"ChunkSizeOverflow",
                     {Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\nabc"), Hold()},
                     false,
                     200,
                     "OK",
                     "",
                     10055},
        ResponseCase{"ChunkSizeWouldBeNegativeIn32Bits",
                     {Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\nabc"), Hold()},
                     false,
                     200,
                     "OK",
                     "",
                     10055}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Response, BodyUntilCloseAboveLimitFails) {
  const std::string chunk(1 << 20, 'b');
  std::vector<ServerStep> steps{Send("HTTP/1.0 200 OK\r\n\r\n")};
  for (int i = 0; i <= 64; ++i) steps.push_back(Send(chunk));
  steps.push_back(Send("x"));
  ScriptedServer server({{steps}});
  THttpClient client;
  client.Timeout = 5000;
  EXPECT_FALSE(client.PerformRequest("GET", "http://127.0.0.1:" + server.PortText() + "/big"));
  EXPECT_EQ(client.Sock->LastErrorCode(), 10055);
  EXPECT_LE(client.Document.Size(), static_cast<size_t>(kHttpMaxBodySize));
}

TEST(Response, LargeLengthBodyArrivesWhole) {
  std::string body(3 * 65536 + 123, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  ScriptedServer server({{{Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"),
                           Send(body.substr(0, 1000)), Pause(20), Send(body.substr(1000))}}});
  THttpClient client;
  client.Timeout = 5000;
  ASSERT_TRUE(client.PerformRequest("GET", "http://127.0.0.1:" + server.PortText() + "/big"));
  EXPECT_EQ(client.Document.Bytes(), body);
  EXPECT_EQ(client.DownloadSize, static_cast<std::int32_t>(body.size()));
}

TEST(Response, CookiesSetReplacedAndRemoved) {
  ScriptedServer server(
      {{{Send("HTTP/1.0 200 OK\r\nSet-Cookie: a=1; path=/\r\nset-cookie: flag\r\n"
              "Set-Cookie: B = 2 \r\nContent-Length: 0\r\n\r\n")}},
       {{Send("HTTP/1.0 200 OK\r\nSet-Cookie: a=\r\nSet-Cookie: b=3\r\nContent-Length: 0\r\n\r\n")}}});
  THttpClient client;
  client.Timeout = 5000;
  const std::string url = "http://127.0.0.1:" + server.PortText() + "/c";
  ASSERT_TRUE(client.PerformRequest("GET", url));
  EXPECT_EQ(Lines(client.Cookies), (std::vector<std::string>{"a=1", "flag=flag", "B=2"}));
  client.Headers.Clear();
  client.Document.Clear();
  ASSERT_TRUE(client.PerformRequest("GET", url));
  EXPECT_EQ(Lines(client.Cookies), (std::vector<std::string>{"flag=flag", "b=3"}));
  const auto requests = server.Requests();
  EXPECT_NE(requests[1].find("\r\nCookie: a=1; flag=flag; B=2\r\n"), std::string::npos) << requests[1];
}

TEST(Request, Expect100SendsTheBodyAfterTheInterimStatus) {
  ServerScript script{{Send("HTTP/1.1 100 Continue\r\n\r\n"), ReadRequest(),
                       Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), Hold()},
                      false};
  ScriptedServer server({script});
  THttpClient client;
  client.Timeout = 5000;
  client.Protocol = "1.1";
  client.Status100 = true;
  client.KeepAlive = false;
  client.UserAgent.clear();
  client.Document.Write(std::string_view("abc"));
  ASSERT_TRUE(client.PerformRequest("PUT", "http://127.0.0.1:" + server.PortText() + "/u"));
  EXPECT_EQ(client.Document.Bytes(), "ok");
  EXPECT_EQ(Lines(client.Headers),
            (std::vector<std::string>{"HTTP/1.1 100 Continue", "HTTP/1.1 200 OK", "Content-Length: 2", ""}));
  client.Sock->CloseConnection();
  EXPECT_EQ(server.Requests()[0], "PUT /u HTTP/1.1\r\nHost: 127.0.0.1:" + server.PortText() +
                                      "\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: 3\r\n"
                                      "Expect: 100-continue\r\n\r\nabc");
}

TEST(Request, Expect100WithAFinalStatusKeepsTheBody) {
  ScriptedServer server(
      {ServerScript{{Send("HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n"), Hold()}, false}});
  THttpClient client;
  client.Timeout = 5000;
  client.Protocol = "1.1";
  client.Status100 = true;
  client.Document.Write(std::string_view("abc"));
  ASSERT_TRUE(client.PerformRequest("PUT", "http://127.0.0.1:" + server.PortText() + "/u"));
  EXPECT_EQ(client.ResultCode, 417);
  client.Sock->CloseConnection();
  const std::string request = server.Requests()[0];
  EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n");
  EXPECT_EQ(client.UploadSize, 0);
}

TEST(Request, Expect100FinalStatusWithItsLineEndSplitKeepsItsHeaders) {
  ScriptedServer server({ServerScript{
      {Send("HTTP/1.1 417 Expectation Failed\r"), Pause(100), Send("\nContent-Length: 0\r\n\r\n"), Hold()}, false}});
  THttpClient client;
  client.Timeout = 2000;
  client.Protocol = "1.1";
  client.Status100 = true;
  client.Document.Write(std::string_view("abc"));
  ASSERT_TRUE(client.PerformRequest("PUT", "http://127.0.0.1:" + server.PortText() + "/u"));
  EXPECT_EQ(client.ResultCode, 417);
  EXPECT_EQ(Lines(client.Headers),
            (std::vector<std::string>{"HTTP/1.1 417 Expectation Failed", "Content-Length: 0", ""}));
  EXPECT_EQ(client.Document.Size(), 0u);
}

TEST(Request, LargeBodyGoesOutAfterTheHeaderBlock) {
  ScriptedServer server({{{Send(kOk)}}});
  std::string body(100000, 'q');
  THttpClient client;
  client.Timeout = 5000;
  client.Document.Write(body);
  ASSERT_TRUE(client.PerformRequest("POST", "http://127.0.0.1:" + server.PortText() + "/p"));
  EXPECT_EQ(client.UploadSize, 100000);
  const std::string request = server.Requests()[0];
  EXPECT_NE(request.find("\r\nContent-Length: 100000\r\n"), std::string::npos);
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), body);
}

// --- connections ---------------------------------------------------------------

TEST(Connection, Http11ReusesTheConnection) {
  ScriptedServer server({{{Send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na"), ReadRequest(),
                           Send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb"), Hold()}}});
  THttpClient client;
  client.Timeout = 5000;
  client.Protocol = "1.1";
  const std::string url = "http://127.0.0.1:" + server.PortText() + "/k";
  ASSERT_TRUE(client.PerformRequest("GET", url));
  EXPECT_EQ(client.Document.Bytes(), "a");
  EXPECT_EQ(client.ConnectedHost, "127.0.0.1");
  EXPECT_EQ(client.ConnectedPort, server.PortText());
  client.Headers.Clear();
  client.Document.Clear();
  ASSERT_TRUE(client.PerformRequest("GET", url));
  EXPECT_EQ(client.Document.Bytes(), "b");
  EXPECT_EQ(server.Accepted(), 1);
}

TEST(Connection, Http11ChunkedResponseLeavesTheConnectionReusable) {
  ScriptedServer server(
      {{{Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-Trailer: t\r\n\r\n"),
         ReadRequest(), Send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb"), Hold()}}});
  THttpClient client;
  client.Timeout = 2000;
  client.Protocol = "1.1";
  const std::string url = "http://127.0.0.1:" + server.PortText() + "/k";
  ASSERT_TRUE(client.PerformRequest("GET", url));
  EXPECT_EQ(client.Document.Bytes(), "a");
  client.Headers.Clear();
  client.Document.Clear();
  ASSERT_TRUE(client.PerformRequest("GET", url));
  EXPECT_EQ(client.Document.Bytes(), "b");
  EXPECT_EQ(server.Accepted(), 1);
}

TEST(Connection, Http11ConnectionCloseAndLeftoverBytesForceANewConnection) {
  ScriptedServer server({{{Send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\na"), Hold()}},
                         {{Send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nbEXTRA"), Hold()}},
                         {{Send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nc"), Hold()}}});
  THttpClient client;
  client.Timeout = 5000;
  client.Protocol = "1.1";
  const std::string url = "http://127.0.0.1:" + server.PortText() + "/k";
  ASSERT_TRUE(client.PerformRequest("GET", url));
  EXPECT_EQ(client.ConnectedHost, "");
  client.Headers.Clear();
  client.Document.Clear();
  ASSERT_TRUE(client.PerformRequest("GET", url));
  EXPECT_EQ(client.Document.Bytes(), "b");
  client.Headers.Clear();
  client.Document.Clear();
  ASSERT_TRUE(client.PerformRequest("GET", url));
  EXPECT_EQ(client.Document.Bytes(), "c");
  EXPECT_EQ(server.Accepted(), 3);
}

TEST(Connection, Http10AlwaysCloses) {
  ScriptedServer server({{{Send(kOk), Hold()}}});
  THttpClient client;
  client.Timeout = 5000;
  ASSERT_TRUE(client.PerformRequest("GET", "http://127.0.0.1:" + server.PortText() + "/"));
  EXPECT_EQ(client.Sock->SocketHandle(), -1);
  EXPECT_EQ(client.ConnectedHost, "");
  // The server saw the orderly close and ended its hold.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(Connection, UnansweredConnectEndsAfterTheClientsTimeout) {
  const UnansweredPort port;
  THttpClient client;
  client.Timeout = 300;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.PerformRequest("GET", "http://127.0.0.1:" + port.PortText() + "/x"));
  EXPECT_EQ(client.Sock->LastErrorCode(), 10060);
  EXPECT_EQ(client.ResultCode, 500);
  // Far below the system's own connect time-out of about two minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(Connection, SignalsDuringAConnectDoNotEndIt) {
  // A signal that is not a stop request (a child ending, a timer) breaks
  // into the connect's wait; the connect goes on and ends by its time-out
  // as usual, not with "Interrupted function call".
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  const UnansweredPort port;
  THttpClient client;
  client.Timeout = 600;
  std::atomic<bool> done{false};
  const pthread_t target = pthread_self();
  std::thread pester([&] {
    while (!done) {
      pthread_kill(target, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const bool result = client.PerformRequest("GET", "http://127.0.0.1:" + port.PortText() + "/x");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  done = true;
  pester.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_FALSE(result);
  EXPECT_EQ(client.Sock->LastErrorCode(), 10060);
  EXPECT_GE(elapsed, std::chrono::milliseconds(500));
}

TEST(Connection, TricklingServerEndsAtTheRequestDeadline) {
  // Every byte comes well within the single-wait time-out; only the whole
  // exchange takes too long.
  std::vector<ServerStep> steps{Send("HTTP/1.0 200 OK\r\nX-Slow: ")};
  for (int i = 0; i < 500; ++i) {
    steps.push_back(Pause(20));
    steps.push_back(Send("a"));
  }
  steps.push_back(Send("\r\nContent-Length: 2\r\n\r\nok"));
  ScriptedServer server({{steps}});
  THttpClient client;
  client.Timeout = 5000;
  client.RequestDeadline = 300;
  EXPECT_FALSE(client.PerformRequest("GET", "http://127.0.0.1:" + server.PortText() + "/slow"));
  EXPECT_EQ(client.Sock->LastErrorCode(), 10060);
}

struct FailureCase {
  const char* name;
  const char* url; // {refused} is a port with nothing listening
  int error;
};

class ConnectFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(ConnectFailureTest, ReportsCode) {
  const test::RefusingPort refusing;
  THttpClient client;
  client.Timeout = 2000;
  EXPECT_FALSE(client.PerformRequest("GET", Replace(GetParam().url, "{refused}", refusing.PortText())));
  EXPECT_EQ(client.Sock->LastErrorCode(), GetParam().error);
  EXPECT_EQ(client.ResultCode, 500);
  EXPECT_EQ(client.ConnectedHost, "");
}

INSTANTIATE_TEST_SUITE_P(Failures, ConnectFailureTest,
                         testing::Values(FailureCase{"Refused", "http://127.0.0.1:{refused}/x", 10061},
                                         FailureCase{"InvalidHost", "http://orders.invalid/x", 11001},
                                         FailureCase{"InvalidHostTrailingDot", "http://ORDERS.INVALID./x", 11001},
                                         FailureCase{"PortOutOfRange", "http://127.0.0.1:99999/x", 10109}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the one-call GET ----------------------------------------------------------

TEST(HttpGetLines, LoadsTheBodyLines) {
  ScriptedServer server({{{Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n31.01.2024 10:00:00\r\nsecond")}}});
  TStringList lines;
  lines.Add("old");
  ASSERT_TRUE(
      HttpGetLines("http://127.0.0.1:" + server.PortText() + "/server_scripts/get_zakaz_dt.php?zakaz_id=5", lines));
  EXPECT_EQ(Lines(lines), (std::vector<std::string>{"31.01.2024 10:00:00", "second"}));
  EXPECT_NE(server.Requests()[0].find("GET /server_scripts/get_zakaz_dt.php?zakaz_id=5 HTTP/1.0\r\n"),
            std::string::npos);
}

TEST(HttpGetLines, ErrorStatusStillGivesTheBody) {
  ScriptedServer server({{{Send("HTTP/1.0 500 Internal Server Error\r\nContent-Length: 5\r\n\r\nbroke")}}});
  TStringList lines;
  EXPECT_TRUE(HttpGetLines("http://127.0.0.1:" + server.PortText() + "/", lines));
  EXPECT_EQ(Lines(lines), std::vector<std::string>{"broke"});
}

TEST(HttpGetLines, FailureLeavesTheListAlone) {
  ScriptedServer server({{{Send("HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\npartial")}}});
  TStringList lines;
  lines.Add("keep");
  EXPECT_FALSE(HttpGetLines("http://127.0.0.1:" + server.PortText() + "/", lines));
  EXPECT_FALSE(HttpGetLines("http://orders.invalid/", lines));
  EXPECT_EQ(Lines(lines), std::vector<std::string>{"keep"});
}

// A body of nothing but line breaks costs a list entry per byte: the one-call
// GET takes no more of it than an answer could ever need.
TEST(HttpGetLines, TakesABodyUpToItsBoundOnly) {
  for (const std::int64_t size : {kHttpGetLinesMaxBody, kHttpGetLinesMaxBody + 1}) {
    const std::string body(static_cast<size_t>(size), '\n');
    ScriptedServer server({{{Send("HTTP/1.0 200 OK\r\n\r\n" + body)}}});
    TStringList lines;
    lines.Add("keep");
    const bool taken = size <= kHttpGetLinesMaxBody;
    EXPECT_EQ(HttpGetLines("http://127.0.0.1:" + server.PortText() + "/", lines), taken) << size;
    EXPECT_EQ(lines.Count(), taken ? size : 1) << size;
  }
}

} // namespace
