/*
 * Runs a loopback web service with a sign-in form, an account page that issues API keys, and a
 * chat endpoint that accepts those keys. Start validates the options, prepares the state folder,
 * key store and optional TLS files, then binds and serves from a background thread. The browser
 * path goes from a pending cookie and form token to a session cookie, and from there to a key; the
 * chat path needs only the key in the Authorization header. Handlers share the session and key
 * stores, and Stop wakes delayed replies before it joins the thread.
 */
#include "dev_service.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "chat_reply.h"
#include "common/path.h"
#include "http_text.h"
#include "pages.h"
#include "secure_random.h"
#include "state_files.h"
#include "tls_material.h"

namespace corvanta::devservice {

namespace {

constexpr std::string_view kPendingCookie = "cv_pre";
constexpr std::string_view kSessionCookie = "cv_session";
constexpr const char* kHost = "127.0.0.1";
// Start clamps the requested delay to this range: -5 ms becomes 0, an hour becomes ten minutes.
constexpr std::chrono::milliseconds kMaxReplyDelay = std::chrono::minutes(10);

// A request may carry several Cookie headers; the first one that holds the name wins.
std::optional<std::string> RequestCookie(const httplib::Request& req, std::string_view name) {
  const std::size_t count = req.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < count; ++i) {
    if (auto v = FindCookie(req.get_header_value("Cookie", i), name)) return v;
  }
  return std::nullopt;
}

// The size check must come first, because this form of std::equal reads as many characters from b
// as a has. The casts matter because tolower is undefined for negative char values.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void SendHTML(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  // Pages carry tokens or a key: nothing may keep them.
  res.set_header("Cache-Control", "no-store");
  res.set_content(html, "text/html; charset=utf-8");
}

void SendJSON(httplib::Response& res, int status, const std::string& json) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(json, "application/json");
}

}  // namespace

DevService::DevService(ServiceOptions options) : options_(std::move(options)) {}

DevService::~DevService() { Stop(); }

// Uses the port actually bound, so with a requested port of 0 it is meaningful only once Start has
// succeeded.
std::string DevService::baseURL() const {
  return std::string(options_.useTLS ? "https" : "http") + "://" + kHost + ":" + std::to_string(port_);
}

bool DevService::running() const { return server_ && server_->is_running(); }

// Secure is added only under TLS, since browsers may refuse or withhold such cookies over plain
// HTTP. The same Path is used for setting and clearing, because a browser replaces a cookie only
// when its path matches too.
std::string DevService::CookieAttributes() const {
  return options_.useTLS ? "; Path=/; HttpOnly; SameSite=Lax; Secure" : "; Path=/; HttpOnly; SameSite=Lax";
}

// Every early return destroys the half-built service, whose destructor calls Stop; Stop therefore
// has to cope with a missing server and an unstarted thread.
Result<std::unique_ptr<DevService>> DevService::Start(ServiceOptions options) {
  if (options.stateDir.empty()) return Fail("no state folder given");
  if (options.email.empty() || options.password.empty()) return Fail("the demo e-mail and password must not be empty");
  if (options.port < 0 || options.port > 65535) return Fail("port out of range: " + std::to_string(options.port));
  options.replyDelay = std::clamp(options.replyDelay, std::chrono::milliseconds(0), kMaxReplyDelay);

  std::unique_ptr<DevService> svc(new DevService(std::move(options)));
  // The parameter has been moved from, so the options are read from the service from here on.
  const ServiceOptions& opt = svc->options_;
  // The folder comes first because the key file and the TLS files are placed in it.
  if (auto s = EnsurePrivateDir(opt.stateDir); !s) return FailWrap("state folder", s.error());

  auto keys = IssuedKeyStore::Open(JoinPath({opt.stateDir, "issued-keys"}));
  if (!keys) return FailWrap("issued keys", keys.error());
  svc->keys_ = std::move(*keys);

  if (opt.useTLS) {
    auto tls = EnsureTLSMaterial(opt.stateDir);
    if (!tls) return FailWrap("TLS certificate", tls.error());
    auto server = std::make_unique<httplib::SSLServer>(tls->serverCert.c_str(), tls->serverKey.c_str());
    if (!server->is_valid()) return Fail("TLS certificate: the server certificate or key cannot be loaded");
    svc->server_ = std::move(server);
    svc->caFile_ = tls->caCert;
  } else {
    svc->server_ = std::make_unique<httplib::Server>();
  }

  httplib::Server& server = *svc->server_;
  // The library's default adds SO_REUSEPORT, which would let a second instance bind the same
  // port and silently share its connections; SO_REUSEADDR alone still allows a quick restart.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  server.set_payload_max_length(kMaxBodyBytes);
  // Short, so Stop() is not held up long by a client's idle pooled connection.
  server.set_keep_alive_timeout(2);
  // Like a real service: a client's pooled connection serves many requests (the library's
  // default closes it after 5, which costs a TLS handshake every fifth call), and small
  // answers are not held back waiting for the client's delayed acknowledgement.
  server.set_keep_alive_max_count(1000);
  server.set_tcp_nodelay(true);
  // Covers exceptions from every route, the chat endpoint included, so that one answers with HTML
  // in this case. The exception's own text is not sent.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    SendHTML(res, 500, MessagePage("Internal error", "The service failed to answer this request."));
  });
  // Routes are registered before the port is bound, so no client can reach a server that lacks
  // them.
  svc->Route();

  if (opt.port == 0) {
    svc->port_ = server.bind_to_any_port(kHost);
    if (svc->port_ <= 0) return Fail("cannot listen on 127.0.0.1");
  } else {
    if (!server.bind_to_port(kHost, opt.port)) {
      return Fail("cannot listen on 127.0.0.1:" + std::to_string(opt.port) + " (is the port in use?)");
    }
    svc->port_ = opt.port;
  }

  // The thread keeps a raw pointer. That holds because returning the unique_ptr does not move the
  // object itself, and the destructor joins the thread before the members go.
  DevService* self = svc.get();
  svc->thread_ = std::thread([self] {
    self->server_->listen_after_bind();
    // Lets the loop below tell a server that has ended from one that is still starting.
    self->listenEnded_ = true;
  });
  // Stop() only takes effect on a running server, so it must be running before we return.
  while (!server.is_running()) {
    if (svc->listenEnded_) return Fail("the server stopped before it could serve");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return svc;
}

// May be called again, as the destructor does after an explicit call: the joinable check skips a
// thread already joined.
void DevService::Stop() {
  {
    // Set under the lock so that a delayed reply cannot check the flag, miss the notification and
    // then sleep out its full delay.
    std::lock_guard lock(stopMu_);
    stopping_ = true;
  }
  // Comes before the join, which waits for requests in progress, delayed replies among them.
  stopCV_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void DevService::Route() {
  server_->Get("/login", [this](const httplib::Request& req, httplib::Response& res) { GetLogin(req, res); });
  server_->Post("/login", [this](const httplib::Request& req, httplib::Response& res) { PostLogin(req, res); });
  server_->Get("/account", [this](const httplib::Request& req, httplib::Response& res) { GetAccount(req, res); });
  server_->Post("/apikeys", [this](const httplib::Request& req, httplib::Response& res) { PostAPIKeys(req, res); });
  server_->Post("/v1/chat/completions",
                [this](const httplib::Request& req, httplib::Response& res) { PostChatCompletions(req, res); });
}

void DevService::GetLogin(const httplib::Request& req, httplib::Response& res) {
  // A signed-in browser gets the account page directly. A cookie without a live session falls
  // through to a fresh form.
  if (auto session = RequestCookie(req, kSessionCookie)) {
    if (auto email = sessions_.SessionEmail(*session)) {
      if (auto token = sessions_.NewSessionToken(*session)) {
        SendHTML(res, 200, AccountPage(*email, *token));
        return;
      }
    }
  }
  // The id travels in the cookie and the token in the form; PostLogin wants both back.
  const WebSessions::Pending pending = sessions_.NewPending();
  res.set_header("Set-Cookie", std::string(kPendingCookie) + "=" + pending.id + CookieAttributes());
  SendHTML(res, 200, LoginPage(pending.csrf));
}

void DevService::PostLogin(const httplib::Request& req, httplib::Response& res) {
  auto form = ParseForm(req.body);
  if (!form) {
    SendHTML(res, 400, MessagePage("Bad request", "The form could not be read."));
    return;
  }
  const auto pending = RequestCookie(req, kPendingCookie);
  const auto csrf = form->find("csrf");
  // Checked before the credentials, so a post without the matching cookie learns nothing about
  // them.
  if (!pending || csrf == form->end() || !sessions_.CheckPending(*pending, csrf->second)) {
    SendHTML(res, 403,
             MessagePage("Forbidden",
                         "The sign-in form has expired or did not come from this site. "
                         "Reload the login page and try again."));
    return;
  }
  const auto email = form->find("email");
  const auto password = form->find("password");
  // Digests have equal length, so the comparison takes the same time whatever was typed.
  const bool emailOK = email != form->end() && EqualFoldASCII(email->second, options_.email);
  // Computed even when the e-mail is wrong, and both failures share one message, so the answer
  // does not tell which was at fault.
  const bool passwordOK =
      password != form->end() && ConstantTimeEqual(SHA256Hex(password->second), SHA256Hex(options_.password));
  if (!emailOK || !passwordOK) {
    // The pending entry is not dropped here and the form repeats the same token, so the user can
    // retry with the cookie already held.
    SendHTML(res, 401, LoginPage(csrf->second, "Wrong e-mail or password."));
    return;
  }
  sessions_.DropPending(*pending);
  // Stores the configured spelling of the address, not the one typed, which may differ in case.
  const std::string session = sessions_.NewSession(options_.email);
  res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session + CookieAttributes());
  // httplib's set_header adds a header rather than replacing one, so both cookies are sent.
  // Max-Age=0 makes the browser delete the pending one.
  res.set_header("Set-Cookie", std::string(kPendingCookie) + "=" + CookieAttributes() + "; Max-Age=0");
  // 303 makes the browser fetch the account page with GET, so reloading it does not post the
  // password again.
  res.set_redirect("/account", 303);
}

void DevService::GetAccount(const httplib::Request& req, httplib::Response& res) {
  if (auto session = RequestCookie(req, kSessionCookie)) {
    if (auto email = sessions_.SessionEmail(*session)) {
      // A token is requested for each page view; PostAPIKeys checks it when the form comes back.
      if (auto token = sessions_.NewSessionToken(*session)) {
        SendHTML(res, 200, AccountPage(*email, *token));
        return;
      }
    }
  }
  res.set_redirect("/login", 303);
}

void DevService::PostAPIKeys(const httplib::Request& req, httplib::Response& res) {
  const auto session = RequestCookie(req, kSessionCookie);
  if (!session || !sessions_.SessionEmail(*session)) {
    SendHTML(res, 401, MessagePage("Not signed in", "Sign in before creating an API key."));
    return;
  }
  auto form = ParseForm(req.body);
  if (!form) {
    SendHTML(res, 400, MessagePage("Bad request", "The form could not be read."));
    return;
  }
  const auto csrf = form->find("csrf");
  // Comes before Issue, so a post that fails the token check creates no key.
  if (csrf == form->end() || !sessions_.ConsumeSessionToken(*session, csrf->second)) {
    SendHTML(res, 403,
             MessagePage("Forbidden",
                         "The form has expired or did not come from this site. "
                         "Reload your account page and try again."));
    return;
  }
  // The key is shown only after Issue has succeeded; on failure the page carries the store's error
  // instead.
  auto key = keys_->Issue();
  if (!key) {
    SendHTML(res, 500, MessagePage("Internal error", "The new key could not be stored: " + key.error().message()));
    return;
  }
  SendHTML(res, 200, NewKeyPage(*key));
}

void DevService::PostChatCompletions(const httplib::Request& req, httplib::Response& res) {
  constexpr std::string_view kScheme = "Bearer ";
  const std::string auth = req.get_header_value("Authorization");
  // The length test keeps both substr calls in range and rejects a bare "Bearer " with no key
  // after it. The scheme is matched ignoring case, while the key is looked up exactly as sent.
  const bool authorized = auth.size() > kScheme.size() &&
                          EqualFoldASCII(std::string_view(auth).substr(0, kScheme.size()), kScheme) &&
                          keys_->Contains(std::string_view(auth).substr(kScheme.size()));
  if (!authorized) {
    res.set_header("WWW-Authenticate", "Bearer");
    SendJSON(res, 401, ErrorJSON("invalid API key", "invalid_request_error"));
    return;
  }
  // Only authorized requests are delayed; a 401 goes out at once. The wait releases the mutex, so
  // several replies can be delayed side by side, and stopping ends it early with the answer still
  // built.
  if (options_.replyDelay.count() > 0) {
    std::unique_lock lock(stopMu_);
    stopCV_.wait_for(lock, options_.replyDelay, [this] { return stopping_; });
  }
  const ChatAnswer answer =
      AnswerChat(req.body, static_cast<std::int64_t>(std::time(nullptr)), "chatcmpl-" + RandomAlphanumeric(29));
  SendJSON(res, answer.status, answer.json);
}

}  // namespace corvanta::devservice
