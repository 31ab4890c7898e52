/*
 * Runs Prometheus tools as child processes and talks to the two servers through a small HTTP
 * client on plain sockets. HttpGet enters the namespace and hands over to HttpGetHere; Metrics,
 * Query and, through Query, WaitUntilScraped go that way. While a server does not answer, the
 * status stays 0, and the two waiting methods ask again every 200 ms until their deadline.
 * PromtoolAccepts needs no network: it runs its tool to the end and collects what it prints
 * through a pipe.
 */
#include "net/prometheus_parts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/temp_file.h"

extern char** environ;

namespace ndtest {

namespace {

// Percent-encodes bytes other than letters, digits and - _ . ~ so that an expression survives as
// one query parameter: up == 1 becomes up%20%3D%3D%201. Looping over unsigned char keeps isalnum
// defined for bytes above 127.
std::string Encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

HttpAnswer HttpGetHere(uint16_t port, const std::string& path) {
  HttpAnswer answer;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return answer;
  const timeval bound{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    // HTTP/1.0 without keep-alive makes the server close the connection after its answer, which is
    // what ends the recv loop below.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char chunk[4096];
      for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<size_t>(n));
    }
  }
  close(fd);
  const size_t space = reply.find(' ');
  const size_t body = reply.find("\r\n\r\n");
  // For a reply starting HTTP/1.0 200 OK the first space is at index 8, so atoi reads from index 9
  // and stops after 200. The body starts 4 bytes on, past the two CRLFs that end the headers.
  if (reply.rfind("HTTP/", 0) != 0 || space == std::string::npos || body == std::string::npos) return answer;
  answer.status = std::atoi(reply.c_str() + space + 1);
  answer.body = reply.substr(body + 4);
  return answer;
}

ScratchFolder::ScratchFolder(const std::string& what) {
  // The process id keeps test processes running side by side apart, the counter the folders within
  // one process.
  static std::atomic<int> next{0};
  m_Path = std::filesystem::path(NDTEST_SCRATCH_DIR) /
           (what + "-" + std::to_string(getpid()) + "-" + std::to_string(next++));
  std::filesystem::remove_all(m_Path);
  std::filesystem::create_directories(m_Path);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(m_Path, ignored);
}

HttpAnswer HttpGet(const NetNamespace& ns, uint16_t port, const std::string& path) {
  HttpAnswer answer;
  // The socket has to be made inside the callback, since Linux ties a socket to the network
  // namespace of the thread that creates it.
  ns.RunInside([&] { answer = HttpGetHere(port, path); });
  return answer;
}

bool PromtoolAccepts(const std::string& text, std::string* output) {
  TempFile input(text);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.path().c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  const char* argv[] = {"promtool", "check", "metrics", nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go before the loop: read reports end of file only when
  // no write end is left open. Reading before waitpid matters too, as a child that fills the pipe
  // would block and never exit.
  close(out[1]);
  char chunk[4096];
  for (ssize_t n; spawned == 0 && (n = read(out[0], chunk, sizeof chunk)) > 0;) {
    output->append(chunk, static_cast<size_t>(n));
  }
  close(out[0]);
  if (spawned != 0) {
    *output = "promtool could not be run";
    return false;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

PrometheusServer::PrometheusServer(const NetNamespace& ns, uint16_t targetPort)
    : m_Namespace(ns), m_Folder("prometheus") {
  const std::filesystem::path config = m_Folder.path() / "prometheus.yml";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the server starts and reads it.
  std::ofstream(config) << "global:\n"
                           "  scrape_interval: 1s\n"
                           "  scrape_timeout: 1s\n"
                           "  evaluation_interval: 1s\n"
                           "scrape_configs:\n"
                           "  - job_name: netdetect\n"
                           "    static_configs:\n"
                           "      - targets: ['127.0.0.1:"
                        << targetPort << "']\n";
  m_pProcess = std::make_unique<CliProcess>(
      std::vector<std::string>{"prometheus", "--config.file=" + config.string(),
                               "--storage.tsdb.path=" + (m_Folder.path() / "data").string(),
                               "--web.listen-address=127.0.0.1:" + std::to_string(kPort), "--log.level=warn"},
      ns.name());
}

nlohmann::json PrometheusServer::Query(const std::string& expression) {
  const HttpAnswer answer = HttpGet(m_Namespace, kPort, "/api/v1/query?query=" + Encoded(expression));
  if (answer.status != 200) return nlohmann::json::array();
  const nlohmann::json reply = nlohmann::json::parse(answer.body, nullptr, false);
  if (reply.is_discarded() || !reply.contains("data")) return nlohmann::json::array();
  return reply["data"]["result"];
}

bool PrometheusServer::WaitUntilScraped(std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    // The comparison filters rather than answering true or false: a series whose value is 0 drops
    // out, so the result stays empty until a scrape has succeeded.
    const nlohmann::json up = Query("up{job=\"netdetect\"} == 1");
    if (!up.empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

NodeExporter::NodeExporter(const NetNamespace& ns, const std::filesystem::path& folder) : m_Namespace(ns) {
  m_pProcess = std::make_unique<CliProcess>(
      std::vector<std::string>{"prometheus-node-exporter", "--collector.disable-defaults", "--collector.textfile",
                               "--collector.textfile.directory=" + folder.string(),
                               "--web.listen-address=127.0.0.1:" + std::to_string(kPort), "--log.level=warn"},
      ns.name());
}

std::string NodeExporter::Metrics(std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    const HttpAnswer answer = HttpGet(m_Namespace, kPort, "/metrics");
    if (answer.status == 200) return answer.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return "";
}

}  // namespace ndtest
