// Small POST round trips per second on loopback with keep-alive (an IPv4 literal host), and a
// 64 MiB response body in MB/s: TSyncHttpClient beside libcurl, against one in-process server,
// in the same run. libcurl gets what a user would give it for large bodies: a 512 KB receive
// buffer and a reserved body. The large body is timed once both peers are warm (connection
// and body buffer in place, receive window grown): a first fetch mostly measures page faults.
// With repetitions the summary states the medians.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "platform/text.h"

namespace {

using namespace arkivo;

// 64u << 20 is 67,108,864 bytes. The server's Content-Length, the size checks of both clients and
// the byte rates all come from this constant, but the benchmark names and the printed text say 64
// MiB on their own.
constexpr size_t kBigBody = 64u << 20;

// A plain HTTP/1.1 server: one thread per connection, keep-alive, two answers.
class Server {
 public:
  Server() {
    big_.assign(kBigBody, 'b');
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Zeroing the address leaves the port at 0, so the kernel picks a free one; getsockname below
    // reads back which one it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    // Started last, because the thread reads fd_ at once and its workers read big_.
    acceptor_ = std::thread([this] { Accept(); });
  }
  // The order matters: stop_ ends the accept loop at its next 50 ms poll, and only once that
  // thread is joined can fd_ be closed and workers_ be walked, since Accept uses the one and
  // appends to the other.
  ~Server() {
    stop_ = true;
    acceptor_.join();
    close(fd_);
    for (auto& t : workers_) t.join();
  }
  int Port() const { return port_; }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // A timeout goes back to the test of stop_; a bare accept would block for as long as no
      // client came.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      int on = 1;
      // Without this, Nagle's algorithm could hold back the last short segment of an answer until
      // the client acknowledged the data before it, and the delay would count as round-trip time.
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      workers_.emplace_back([this, c] { Serve(c); });
    }
  }

  // Answers requests on one connection until the peer closes it or the server stops. Bytes
  // received but not yet used stay in `in` from one request to the next.
  void Serve(int c) {
    std::string in;
    char buf[65536];
    const std::string small =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";
    const std::string big_head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBigBody) +
                                 "\r\nContent-Type: application/octet-stream\r\n\r\n";
    while (!stop_) {
      size_t end;
      // The search comes before any read, as the bytes left over from the last request may already
      // hold a whole header.
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
          // Leaves only the inner loop, with no header found; the second test of stop_ after that
          // loop keeps `end` from being used as a position.
          if (stop_) break;
          continue;
        }
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) {
          close(c);
          return;
        }
        in.append(buf, static_cast<size_t>(n));
      }
      if (stop_) break;
      // Header names may come in any case, so the search runs on a lower-case copy. The request
      // line is lowered with them, which leaves "/big" as it is.
      const std::string head = ToLowerAscii(in.substr(0, end));
      size_t length = 0;
      size_t at = head.find("content-length:");
      // 15 is the length of "content-length:"; stoul skips the blank after it and stops at the
      // line's end. A request without the header counts as having no body.
      if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
      // The 4 is the blank line's "\r\n\r\n". With the header ending at 150 and a body of 64
      // bytes, the request is complete at 218 bytes.
      while (in.size() < end + 4 + length) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) {
          close(c);
          return;
        }
        in.append(buf, static_cast<size_t>(n));
      }
      const bool want_big = head.find(" /big ") != std::string::npos;
      in.erase(0, end + 4 + length);
      if (want_big) {
        Send(c, big_head.data(), big_head.size());
        Send(c, big_.data(), big_.size());
      } else {
        Send(c, small.data(), small.size());
      }
    }
    close(c);
  }

  // send may accept only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
  // makes a connection closed by the client an error return instead of a SIGPIPE that would end
  // the process.
  static void Send(int c, const char* p, size_t n) {
    while (n > 0) {
      ssize_t k = send(c, p, n, MSG_NOSIGNAL);
      if (k <= 0) return;
      p += k;
      n -= static_cast<size_t>(k);
    }
  }

  int fd_;
  int port_;
  std::string big_;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

// Built on first use and never deleted, so its destructor does not run at exit and the threads
// last as long as the process.
Server& TheServer() {
  static Server* s = new Server;
  return *s;
}

// libcurl keeps the POSTFIELDS pointer without copying the data, so this string has to outlive
// every handle made by NewCurl.
const std::string kSmallBody(64, 'q');

std::string Url(const char* path) {
  return "http://127.0.0.1:" + std::to_string(TheServer().Port()) + path;
}

void OursSmall(benchmark::State& state) {
  TSyncHttpClient client;
  const std::string url = Url("/small");
  std::string body;
  for (auto _ : state) {
    if (!client.PostData(url, kSmallBody, "text/plain", body)) state.SkipWithError("post failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// libcurl takes any return value other than the size it handed over as a failed write and ends the
// transfer.
size_t Collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// The handle keeps the address of body, which must therefore outlive it; the URL is copied by
// libcurl, so a temporary will do.
CURL* NewCurl(const std::string& url, std::string& body) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, kSmallBody.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(kSmallBody.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  return c;
}

void CurlSmall(benchmark::State& state) {
  std::string body;
  CURL* c = NewCurl(Url("/small"), body);
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("curl failed");
  }
  curl_easy_cleanup(c);
  state.SetItemsProcessed(state.iterations());
}

void OursBig(benchmark::State& state) {
  TSyncHttpClient client;
  const std::string url = Url("/big");
  std::string body;
  for (auto _ : state) {
    if (!client.PostData(url, "", "text/plain", body) || body.size() != kBigBody)
      state.SkipWithError("post failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBody));
}

void CurlBig(benchmark::State& state) {
  std::string body;
  CURL* c = NewCurl(Url("/big"), body);
  // Replaces the 64 bytes set by NewCurl, so that the request has an empty body like the one in
  // OursBig.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
  for (auto _ : state) {
    body.clear();
    body.reserve(kBigBody);
    if (curl_easy_perform(c) != CURLE_OK || body.size() != kBigBody)
      state.SkipWithError("curl failed");
  }
  curl_easy_cleanup(c);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigBody));
}

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // A single run, or the median of repetitions; the other aggregates are not rates.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      for (const char* key : {"items_per_second", "bytes_per_second"}) {
        auto it = r.counters.find(key);
        if (it == r.counters.end()) continue;
        // The bare registered name, without suffixes such as "/real_time", since main looks the
        // rates up by it.
        const std::string name = r.run_name.function_name;
        // Single runs overwrite each other until a median arrives; from then on only a median may
        // replace the value.
        if (median || !medians.count(name)) rate[name] = it->second.value;
        if (median) medians.insert(name);
      }
    }
  }
  std::map<std::string, double> rate;
  std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::RegisterBenchmark("Http/SmallPost/TSyncHttpClient", OursSmall)->UseRealTime();
  benchmark::RegisterBenchmark("Http/SmallPost/libcurl", CurlSmall)->UseRealTime();
  benchmark::RegisterBenchmark("Http/Body64MiB/TSyncHttpClient", OursBig)
      ->UseRealTime()
      ->MinWarmUpTime(0.3)
      ->MinTime(1.5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Http/Body64MiB/libcurl", CurlBig)
      ->UseRealTime()
      ->MinWarmUpTime(0.3)
      ->MinTime(1.5)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& r = reporter.rate;
  // A benchmark left out by a filter has rate 0, and the ratio is then printed as 0 instead of
  // dividing by it.
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("\n%s\n", reporter.medians.empty() ? "single runs" : "medians of the repetitions");
  std::printf("small POST round trips/s: ours %.0f, libcurl %.0f, ratio %.2f\n",
              r["Http/SmallPost/TSyncHttpClient"], r["Http/SmallPost/libcurl"],
              ratio(r["Http/SmallPost/TSyncHttpClient"], r["Http/SmallPost/libcurl"]));
  // Megabytes here are 10^6 bytes: one body in 0.05 s is 1,342,177,280 bytes per second, printed
  // as 1342.
  std::printf("64 MiB body MB/s: ours %.0f, libcurl %.0f, ratio %.2f\n",
              r["Http/Body64MiB/TSyncHttpClient"] / 1e6, r["Http/Body64MiB/libcurl"] / 1e6,
              ratio(r["Http/Body64MiB/TSyncHttpClient"], r["Http/Body64MiB/libcurl"]));
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
