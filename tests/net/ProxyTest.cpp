#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>

#include "net/HttpGet.h"
#include "net/Proxy.h"
#include "net/TlsLayer.h"
#include "tests/net/ScriptedServer.h"
#include "tests/net/TlsServers.h"

extern char** environ;

using namespace od;
using namespace od::test;

namespace {

const std::string kDate = "05.03.2024 14:07:09";
const std::string kAnswer = "HTTP/1.0 200 OK\r\n\r\n" + kDate + "\r\n";

TProxySettings FromEnvironment(const std::map<std::string, std::string>& variables, std::string* error = nullptr) {
  TProxySettings settings;
  std::string why;
  const bool read = ProxySettingsFromEnvironment(settings, why, [&variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
  if (error != nullptr) *error = read ? "" : why;
  return settings;
}

std::string ProxyText(const THttpProxy& proxy) {
  return proxy.Host.empty() ? "" : proxy.User + ":" + proxy.Pass + "@" + proxy.Host + ":" + proxy.Port;
}

TEST(ProxyVariables, AreReadAsCurlReadsThem) {
  struct Case {
    std::map<std::string, std::string> variables;
    const char* https;
    const char* http;
    const char* all;
  };
  const Case cases[] = {
      {{{"https_proxy", "http://p.lan:3128"}}, ":@p.lan:3128", "", ""},
      {{{"HTTPS_PROXY", "p.lan"}}, ":@p.lan:1080", "", ""},
      {{{"https_proxy", "low:1"}, {"HTTPS_PROXY", "up:2"}}, ":@low:1", "", ""},
      // A web server sets HTTP_PROXY from a request's header: never read.
      {{{"HTTP_PROXY", "evil:8080"}}, "", "", ""},
      {{{"http_proxy", "http://u%40x:p%3Aw@p.lan:3128/"}}, "", "u@x:p:w@p.lan:3128", ""},
      {{{"ALL_PROXY", "all.lan:8000"}}, "", "", ":@all.lan:8000"},
  };
  for (const Case& c : cases) {
    const TProxySettings settings = FromEnvironment(c.variables);
    EXPECT_EQ(ProxyText(settings.Https), c.https);
    EXPECT_EQ(ProxyText(settings.Http), c.http);
    EXPECT_EQ(ProxyText(settings.All), c.all);
  }
  std::string error;
  FromEnvironment({{"https_proxy", "socks5://p.lan:1080"}}, &error);
  EXPECT_NE(error.find("https_proxy"), std::string::npos) << error;
}

TEST(ProxyVariables, NoProxyNamesSuffixesAddressesOrEverything) {
  struct Case {
    const char* list;
    const char* host;
    bool direct;
  };
  const Case cases[] = {
      {"shop.lan", "shop.lan", true},
      {"shop.lan", "orders.shop.lan", true},
      {".shop.lan", "orders.shop.lan", true},
      {"shop.lan", "myshop.lan", false},
      {"10.0.0.1, 127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.10", false},
      {"*", "anything.example", true},
      {"", "shop.lan", false},
      {"SHOP.LAN", "Orders.Shop.Lan", true},
      {"[::1]", "::1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(NoProxyMatches(c.list, c.host), c.direct) << c.list << " / " << c.host;
}

// tinyproxy on loopback. It takes no port 0, so a port the system just
// handed out is tried, and another if someone took it in between.
class TinyProxy {
public:
  explicit TinyProxy(const std::string& dir, const std::string& extra = "") {
    for (int attempt = 0; attempt < 5 && pid_ == 0; ++attempt) Start(dir, extra);
  }
  ~TinyProxy() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() const { return pid_ > 0; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
  void Start(const std::string& dir, const std::string& extra) {
    port_ = FreshPort();
    const std::string config = dir + "/tinyproxy-" + std::to_string(port_) + ".conf";
    std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Critical\n"
                          << extra;
    char program[] = "tinyproxy";
    char foreground[] = "-d";
    char option[] = "-c";
    std::string path = config;
    char* argv[] = {program, foreground, option, path.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "tinyproxy", nullptr, nullptr, argv, environ) != 0) return;
    const bool listening = WaitUntil([this] { return Accepts(); }, std::chrono::seconds(5));
    if (listening && ::waitpid(child, nullptr, WNOHANG) == 0) {
      pid_ = child;
      return;
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
  }
  static int FreshPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }
  bool Accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  pid_t pid_ = 0;
  int port_ = 0;
};

class Proxies : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    pki = new TestPki();
    pki->Make("good", "IP:127.0.0.1,DNS:localhost");
  }
  static void TearDownTestSuite() {
    delete pki;
    pki = nullptr;
  }
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(UseTlsLayer(pki->CaFile(), error)) << error;
  }
  static THttpGetOptions Through(const std::map<std::string, std::string>& variables) {
    THttpGetOptions options;
    options.Timeouts = THttpTimeouts::AnswerWithin(5000);
    options.Proxy = FromEnvironment(variables);
    return options;
  }
  static TestPki* pki;
};

TestPki* Proxies::pki = nullptr;

TEST_F(Proxies, PlainRequestsGoThroughTheProxy) {
  TinyProxy proxy(pki->Dir());
  ASSERT_TRUE(proxy.Running());
  ScriptedServer backend({ServerScript{{Send(kAnswer), Close()}}});
  TStringList lines;
  const THttpGetResult result = HttpGetLines("http://127.0.0.1:" + backend.PortText() + "/dt?zakaz_id=3", lines,
                                             Through({{"http_proxy", proxy.Url()}}));
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(lines[0], kDate);
  const std::string request = backend.Requests()[0];
  EXPECT_EQ(request.rfind("GET /dt?zakaz_id=3 HTTP/1.", 0), 0u) << request;
  EXPECT_NE(request.find("tinyproxy"), std::string::npos) << request;
}

TEST_F(Proxies, SecureRequestsGoThroughTheTunnelVerifiedAgainstTheService) {
  TinyProxy proxy(pki->Dir());
  ASSERT_TRUE(proxy.Running());
  ScriptedServer backend({ServerScript{{Send(kAnswer), Close()}}});
  StunnelFront front(*pki, "good", backend.Port());
  TStringList lines;
  const THttpGetResult result =
      HttpGetLines("https://localhost:" + front.PortText() + "/dt", lines, Through({{"https_proxy", proxy.Url()}}));
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(lines[0], kDate);
}

TEST_F(Proxies, ARefusedTunnelSaysTheProxysStatus) {
  TinyProxy proxy(pki->Dir(), "ConnectPort 1\n");
  ASSERT_TRUE(proxy.Running());
  ScriptedServer unused({});
  TStringList lines;
  const THttpGetResult result =
      HttpGetLines("https://localhost:" + unused.PortText() + "/dt", lines, Through({{"https_proxy", proxy.Url()}}));
  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.Failure, THttpFailure::Tunnel);
  EXPECT_NE(result.Error.find("403"), std::string::npos) << result.Error;
  EXPECT_EQ(unused.Accepted(), 0);
}

TEST_F(Proxies, NoProxyGoesStraightToTheService) {
  RefusingPort nothing;
  const std::string dead = "http://127.0.0.1:" + nothing.PortText();
  for (const bool bypass : {false, true}) {
    ScriptedServer backend({ServerScript{{Send(kAnswer), Close()}}});
    std::map<std::string, std::string> variables{{"http_proxy", dead}};
    if (bypass) variables["no_proxy"] = "localhost,127.0.0.1";
    TStringList lines;
    const THttpGetResult result =
        HttpGetLines("http://127.0.0.1:" + backend.PortText() + "/dt", lines, Through(variables));
    EXPECT_EQ(result.Ok, bypass) << result.Error;
    if (!bypass) {
      EXPECT_EQ(result.Failure, THttpFailure::Refused);
    }
  }
}

} // namespace

namespace {

TEST(ServiceCredentials, GoToTheServiceOnlyNotToAnotherHostItRedirectsTo) {
  const std::string answer = "HTTP/1.0 200 OK\r\n\r\n" + kDate + "\r\n";
  ScriptedServer elsewhere({ServerScript{{Send(answer), Close()}}});
  ScriptedServer service({ServerScript{{Send("HTTP/1.1 307 Temporary Redirect\r\nLocation: http://localhost:" +
                                             elsewhere.PortText() + "/dt?zakaz_id=4\r\nConnection: close\r\n\r\n"),
                                        Close()}}});
  THttpGetOptions options;
  options.Timeouts = THttpTimeouts::AnswerWithin(5000);
  options.User = "clerk";
  options.Password = "pw";
  TStringList lines;
  const THttpGetResult result =
      HttpGetLines("http://127.0.0.1:" + service.PortText() + "/dt?zakaz_id=4", lines, options);
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(lines[0], kDate);
  EXPECT_TRUE(result.MovedTo.empty());
  EXPECT_NE(service.Requests()[0].find("Authorization: Basic Y2xlcms6cHc=\r\n"), std::string::npos);
  EXPECT_EQ(elsewhere.Requests()[0].find("Authorization"), std::string::npos) << elsewhere.Requests()[0];
}

TEST(Redirects, ToAnotherOrdersUrlAreNotFollowed) {
  ScriptedServer other({});
  ScriptedServer service({ServerScript{{Send("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + other.PortText() +
                                             "/dt?zakaz_id=5\r\nConnection: close\r\n\r\nmoved"),
                                        Close()}}});
  TStringList lines;
  const THttpGetResult result =
      HttpGetLines("http://127.0.0.1:" + service.PortText() + "/dt?zakaz_id=4", lines, THttpGetOptions{});
  ASSERT_TRUE(result.Ok) << result.Error;
  EXPECT_EQ(result.ResultCode, 302);
  EXPECT_EQ(lines[0], "moved");
  EXPECT_EQ(other.Accepted(), 0);
}

} // namespace
