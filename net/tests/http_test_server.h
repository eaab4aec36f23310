// Starts the Python HTTP server of the client's tests (data/http_test_server.py) as a child
// process and stops it again. Header-only, so that the tests of the layers above can use it.
#ifndef BRONTILE_NET_TESTS_HTTP_TEST_SERVER_H_
#define BRONTILE_NET_TESTS_HTTP_TEST_SERVER_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace net::testing {

class ChildServer {
 public:
  // Runs `argv` and reads the port from the first line it prints.
  explicit ChildServer(std::vector<std::string> argv) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> args;
      for (std::string& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    FILE* stream = fdopen(out[0], "r");
    char line[64] = {};
    if (stream && fgets(line, sizeof(line), stream)) port_ = std::atoi(line);
    if (stream) fclose(stream);
  }
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;
  ~ChildServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string Url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The test server: plain HTTP, or HTTPS with `cert` and `key` (PEM files).
inline std::vector<std::string> HttpTestServerCommand(const std::string& script, const std::string& cert = {},
                                                      const std::string& key = {}) {
  std::vector<std::string> argv = {"python3", script};
  if (!cert.empty()) {
    argv.push_back("--tls");
    argv.push_back(cert);
    argv.push_back(key);
  }
  return argv;
}

// The byte pattern the server's /sized and /chunked send.
inline std::string ServerPattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7) % 251);
  return bytes;
}

// A self-signed certificate for 127.0.0.1 made by `openssl req` in `dir`: {cert, key} paths, empty
// when openssl failed.
inline std::pair<std::string, std::string> MakeLocalCertificate(const std::string& dir) {
  std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                        "subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return {cert, key};
}

// A free TCP port on 127.0.0.1 (bound, read and released).
inline int FreeLocalPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// Waits (up to about five seconds) until something accepts connections on the port.
inline bool WaitForLocalPort(int port) {
  for (int i = 0; i < 500; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    if (up) return true;
    usleep(10000);
  }
  return false;
}

// A server command run with its standard output and error going to the file `log`, up once it
// accepts connections on `port`.
class LoggedServer {
 public:
  LoggedServer(std::vector<std::string> argv, const std::string& log, int port) : log_(log), port_(port) {
    pid_ = fork();
    if (pid_ == 0) {
      FILE* out = fopen(log.c_str(), "w");
      if (out) {
        dup2(fileno(out), 1);
        dup2(fileno(out), 2);
      }
      std::vector<char*> args;
      for (std::string& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    up_ = pid_ > 0 && net::testing::WaitForLocalPort(port_);
  }
  ~LoggedServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return up_; }
  std::string Log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string log_;
  int port_;
  pid_t pid_ = -1;
  bool up_ = false;
};

// `openssl s_server` with `arguments` after the command's name, started in `directory` (the
// current one when empty), its output thrown away. It prints nothing we wait for, so callers wait
// for the port.
class OpensslServer {
 public:
  OpensslServer(std::vector<std::string> arguments, const std::string& directory = std::string()) {
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(127);
      arguments.insert(arguments.begin(), {"openssl", "s_server"});
      std::vector<char*> argv;
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~OpensslServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// Speaking only TLS 1.3 on `port`, answering every request with its status page.
class TlsOnlyServer : public OpensslServer {
 public:
  TlsOnlyServer(const std::string& cert, const std::string& key, int port)
      : OpensslServer({"-accept", std::to_string(port), "-cert", cert, "-key", key, "-tls1_3", "-www"}) {}
};

// Serving the files of `directory` on 127.0.0.1:`port`: "GET /name" answers with the file (HTTP/1.0,
// the body ending with the connection).
class TlsFileServer : public OpensslServer {
 public:
  TlsFileServer(const std::string& cert, const std::string& key, int port, const std::string& directory)
      : OpensslServer({"-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key, "-WWW"}, directory) {}
};

}  // namespace net::testing

#endif  // BRONTILE_NET_TESTS_HTTP_TEST_SERVER_H_
