#pragma once
// Test fixtures for the HTTP client: certificates made at test time (nothing private is
// kept in the tree), a tunnelling proxy that sends every CONNECT to one local port and
// records the hosts asked for, and a TCP listener that accepts and then stays silent.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plenfold::fw::testing {

// A self-signed certificate with its key, for the given subject alternative names
// ("DNS:localhost,IP:127.0.0.1").
struct TestCert {
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, &X509_free};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
  std::string pem;  // the certificate only

  explicit TestCert(const std::string& names) {
    key.reset(EVP_EC_gen("P-256"));
    cert.reset(X509_new());
    if (!key || !cert) throw std::runtime_error("openssl: no key or certificate");
    X509* x = cert.get();
    X509_set_version(x, 2);
    static std::atomic<long> serial{1};
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("plenfold test"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, names.c_str()},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_subject_key_identifier, "hash"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      if (!ext) throw std::runtime_error("openssl: bad extension");
      X509_add_ext(x, ext, -1);
      X509_EXTENSION_free(ext);
    }
    if (X509_sign(x, key.get(), EVP_sha256()) == 0) throw std::runtime_error("openssl: cannot sign");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<std::size_t>(n));
    BIO_free(bio);
  }
};

// A listening socket on 127.0.0.1 with a port of the system's choice.
inline int listen_loopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

inline int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Accepts connections on a thread of its own; each goes to `serve` on a thread of its own.
// The destructor shuts every socket and joins.
class Listener {
 public:
  explicit Listener(std::function<void(int fd, Listener&)> serve) : serve_(std::move(serve)) {
    fd_ = listen_loopback(&port_);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::lock_guard<std::mutex> lk(mu_);
        if (closing_) {
          ::close(c);
          return;
        }
        fds_.push_back(c);
        workers_.emplace_back([this, c] { serve_(c, *this); });
      }
    });
  }
  ~Listener() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      closing_ = true;
      for (int c : fds_) ::shutdown(c, SHUT_RDWR);
    }
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (auto& w : workers_) w.join();
    for (int c : fds_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }
  bool closing() {
    std::lock_guard<std::mutex> lk(mu_);
    return closing_;
  }
  // Registers a socket the destructor shuts and closes.
  void adopt(int fd) {
    std::lock_guard<std::mutex> lk(mu_);
    fds_.push_back(fd);
    if (closing_) ::shutdown(fd, SHUT_RDWR);
  }
  std::size_t accepted() {
    std::lock_guard<std::mutex> lk(mu_);
    return workers_.size();
  }

 private:
  std::function<void(int, Listener&)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  bool closing_ = false;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
};

// Accepts and then neither reads nor writes; returns when either side hangs up.
inline std::function<void(int, Listener&)> stay_silent() {
  return [](int fd, Listener&) {
    pollfd p{fd, POLLRDHUP, 0};
    ::poll(&p, 1, -1);
  };
}

// Answers every request with an empty 200 after keeping its head (request line and
// headers, as sent).
class HeadCapture {
 public:
  HeadCapture()
      : listener_([this](int fd, Listener&) {
          std::string head;
          char buf[4096];
          while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            head.append(buf, static_cast<std::size_t>(n));
          }
          {
            std::lock_guard<std::mutex> lk(mu_);
            heads_.push_back(head.substr(0, head.find("\r\n\r\n") + 2));
          }
          const char* ok = "HTTP/1.1 200 OK\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
          (void)!::send(fd, ok, std::strlen(ok), MSG_NOSIGNAL);
          ::shutdown(fd, SHUT_WR);
        }) {}
  int port() const { return listener_.port(); }
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> lk(mu_);
    return heads_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> heads_;
  Listener listener_;
};

// A tunnelling proxy: answers each CONNECT with 200 and joins the connection to a port on
// loopback: the one given for the host asked for, else `target_port`. Records the
// "host:port" of each CONNECT, and again once its tunnel has ended.
class ConnectProxy {
 public:
  explicit ConnectProxy(int target_port, std::map<std::string, int> by_host = {})
      : target_(target_port), by_host_(std::move(by_host)), listener_([this](int fd, Listener& l) { serve(fd, l); }) {}
  int port() const { return listener_.port(); }
  std::vector<std::string> targets() {
    std::lock_guard<std::mutex> lk(mu_);
    return targets_;
  }
  std::vector<std::string> ended() {
    std::lock_guard<std::mutex> lk(mu_);
    return ended_;
  }

 private:
  void serve(int fd, Listener& l) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    if (head.rfind("CONNECT ", 0) != 0) {
      const char* refuse = "HTTP/1.1 405 Method Not Allowed\r\ncontent-length: 0\r\n\r\n";
      (void)!::send(fd, refuse, std::strlen(refuse), MSG_NOSIGNAL);
      return;
    }
    const std::string target = head.substr(8, head.find(' ', 8) - 8);
    {
      std::lock_guard<std::mutex> lk(mu_);
      targets_.push_back(target);
    }
    struct End {
      ConnectProxy* p;
      std::string t;
      ~End() {
        std::lock_guard<std::mutex> lk(p->mu_);
        p->ended_.push_back(t);
      }
    } end{this, target};
    const auto found = by_host_.find(target.substr(0, target.rfind(':')));
    const int up = connect_loopback(found == by_host_.end() ? target_ : found->second);
    if (up < 0) return;
    l.adopt(up);
    const char* ok = "HTTP/1.1 200 Connection established\r\nProxy-Agent: test proxy\r\n\r\n";
    (void)!::send(fd, ok, std::strlen(ok), MSG_NOSIGNAL);
    pollfd p[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
    for (;;) {
      if (::poll(p, 2, -1) <= 0) return;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          ::shutdown(p[1 - i].fd, SHUT_WR);
          return;
        }
        if (::send(p[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }
  int target_;
  std::map<std::string, int> by_host_;
  std::mutex mu_;
  std::vector<std::string> targets_;
  std::vector<std::string> ended_;
  Listener listener_;
};

}  // namespace plenfold::fw::testing
