// The online check's requests with nothing of the program around them: N
// presence requests from 100 threads straight through WinINet, to tell
// WinINet's and Wine's cost from the checker's.
//   scripts/bench-online --bare   (starts the simulator and runs this under Wine)
//   bench_bare_online.exe HOST:PORT [ROWS] [--reuse]
// Each request opens, sends, reads and closes its own session, connection and
// request handle with the options the program uses; --reuse keeps one session
// and connection a thread.
#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sends presence requests from 100 threads that share one Job and measures how long they take.
// Each Worker takes the next row number from an atomic counter until every row is claimed, so the
// threads split the rows without locks. For each row the worker opens a session and a connection,
// or keeps them per thread with --reuse, then calls Ask to send one GET and read the answer to its
// end. Any miss adds one to the failed count. Once all threads are joined, main prints the wall
// time against an ideal time, the process's CPU time and the simulator's /__stats body, and exits
// 1 if any request failed.
constexpr int kThreads = 100;

struct Job {
  std::string host;
  INTERNET_PORT port = 80;
  int rows = 0;
  bool reuse = false;
  // Post-increment hands each row number to exactly one thread; every thread stops on the first
  // number at or past rows.
  std::atomic<int> next{0};
  // Counts rows that had no connection, a failed open, send or read, or a status other than 200.
  std::atomic<int> failed{0};
};

void SetTimeouts(HINTERNET h) {
  DWORD connect = 10000, send = 10000, receive = 10000;
  InternetSetOptionA(h, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
  InternetSetOptionA(h, INTERNET_OPTION_SEND_TIMEOUT, &send, sizeof send);
  InternetSetOptionA(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
}

HINTERNET OpenSession() { return InternetOpenA("Mozilla/4.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0); }

HINTERNET OpenConnection(Job& job, HINTERNET session) {
  HINTERNET c = InternetConnectA(session, job.host.c_str(), job.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (c) SetTimeouts(c);
  return c;
}

// One presence request on `connection`, its answer read to the end: true
// when it was answered.
bool Ask(HINTERNET connection, int row, std::vector<char>& buffer) {
  const std::string path = "/online.aw?v=2&uid=seller" + std::to_string(row) + "&site=cntaobao&s=1&charset=utf-8";
  HINTERNET r = HttpOpenRequestA(connection, "GET", path.c_str(), "HTTP/1.1", nullptr, nullptr,
                                 INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                                     INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS,
                                 0);
  if (!r) return false;
  SetTimeouts(r);
  const char headers[] = "Accept: */*";
  // The length excludes the array's terminating NUL.
  bool ok = HttpSendRequestA(r, headers, sizeof headers - 1, nullptr, 0) != 0;
  DWORD status = 0, length = sizeof status;
  ok = ok && HttpQueryInfoA(r, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr) &&
       status == 200;
  // n starts at 1 so the loop runs at least once. It stops when a read returns zero bytes (the
  // answer's end) or fails. The bytes read are thrown away, because the buffer only drains the
  // response.
  for (DWORD n = 1; ok && n > 0;) ok = InternetReadFile(r, buffer.data(), static_cast<DWORD>(buffer.size()), &n) != 0;
  InternetCloseHandle(r);
  return ok;
}

DWORD WINAPI Worker(void* arg) {
  Job& job = *static_cast<Job*>(arg);
  std::vector<char> buffer(64 * 1024);
  HINTERNET session = nullptr, connection = nullptr;
  for (int row; (row = job.next++) < job.rows;) {
    // Without --reuse this runs for every row; with it, only while the thread has no session.
    if (!job.reuse || !session) {
      session = OpenSession();
      connection = session ? OpenConnection(job, session) : nullptr;
    }
    if (!connection || !Ask(connection, row, buffer)) ++job.failed;
    if (!job.reuse) {
      if (connection) InternetCloseHandle(connection);
      if (session) InternetCloseHandle(session);
      session = connection = nullptr;
    }
  }
  if (connection) InternetCloseHandle(connection);
  if (session) InternetCloseHandle(session);
  return 0;
}

std::string Stats(Job& job) {
  HINTERNET s = OpenSession();
  HINTERNET c = s ? OpenConnection(job, s) : nullptr;
  HINTERNET r = c ? HttpOpenRequestA(c, "GET", "/__stats", "HTTP/1.1", nullptr, nullptr, INTERNET_FLAG_RELOAD, 0)
                  : nullptr;
  std::string body;
  if (r && HttpSendRequestA(r, nullptr, 0, nullptr, 0)) {
    char chunk[4096];
    DWORD n = 0;
    while (InternetReadFile(r, chunk, sizeof chunk, &n) && n > 0) body.append(chunk, n);
  }
  // Closes the request, then the connection, then the session, each child before its parent; null
  // handles are skipped.
  for (HINTERNET h : {r, c, s})
    if (h) InternetCloseHandle(h);
  return body;
}

double Seconds(FILETIME f) {
  // FILETIME counts 100 ns units in two 32-bit halves; joined and divided by 1e7 they give
  // seconds, so 25,000,000 units is 2.5 s.
  return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
}

}  // namespace

int main(int argc, char** argv) {
  Job job;
  const std::string address = argc > 1 ? argv[1] : "127.0.0.1:8933";
  const size_t colon = address.find(':');
  job.host = address.substr(0, colon);
  if (colon != std::string::npos) job.port = static_cast<INTERNET_PORT>(std::atoi(address.c_str() + colon + 1));
  job.rows = argc > 2 ? std::atoi(argv[2]) : 2000;
  job.reuse = argc > 3 && std::strcmp(argv[3], "--reuse") == 0;

  const auto start = std::chrono::steady_clock::now();
  std::vector<HANDLE> threads;
  for (int i = 0; i < kThreads; ++i)
    if (HANDLE t = CreateThread(nullptr, 0, Worker, &job, 0, nullptr)) threads.push_back(t);
  for (HANDLE t : threads) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  // The ideal is rows / 100 × 0.2 s, so 2000 rows give 4.0 s; a 5.0 s wall time then prints 25%
  // over.
  const double ideal = job.rows / 100.0 * 0.2;
  std::printf("bare WinINet, %d requests from %zu threads%s: %.2f s wall (ideal %.1f s; %.1f%% over), "
              "process CPU %.2f s, %d failed\n",
              job.rows, threads.size(), job.reuse ? ", a session a thread" : ", a session a request", wall, ideal,
              (wall / ideal - 1) * 100, Seconds(kernel) + Seconds(user), job.failed.load());
  std::printf("simulator: %s\n", Stats(job).c_str());
  return job.failed.load() == 0 ? 0 : 1;
}
