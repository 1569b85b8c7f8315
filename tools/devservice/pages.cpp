/*
 * Builds the sign-in pages as complete HTML strings. Each public function assembles a body and
 * hands it to Page, which wraps it in the shared document frame. Values passed in are escaped
 * where they are inserted, while fixed markup is appended as it stands.
 */
#include "pages.h"

#include "http_text.h"

namespace corvanta::devservice {

namespace {

// The title is escaped here but the body is inserted raw, since it already holds markup. A caller
// must therefore escape every value it puts into the body.
std::string Page(std::string_view title, std::string_view body) {
  std::string html;
  html.reserve(512 + body.size());
  html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  html += EscapeHTML(title);
  html += " - Corvanta (local development service)</title>\n</head>\n<body>\n";
  html += body;
  html += "</body>\n</html>\n";
  return html;
}

std::string HiddenToken(std::string_view csrf) {
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + EscapeHTML(csrf) + "\">\n";
}

}  // namespace

std::string LoginPage(std::string_view csrf, std::string_view notice) {
  std::string body = "<h1>Sign in to Corvanta</h1>\n";
  // An empty notice leaves no empty paragraph behind.
  if (!notice.empty()) body += "<p><strong>" + EscapeHTML(notice) + "</strong></p>\n";
  body += "<form method=\"post\" action=\"/login\">\n";
  body += HiddenToken(csrf);
  body +=
      "<p><label>E-mail <input type=\"email\" name=\"email\" autocomplete=\"username\" required></label></p>\n"
      "<p><label>Password <input type=\"password\" name=\"password\" autocomplete=\"current-password\" "
      "required></label></p>\n"
      "<p><button type=\"submit\">Sign in</button></p>\n"
      "</form>\n";
  return Page("Sign in", body);
}

std::string AccountPage(std::string_view email, std::string_view csrf) {
  std::string body = "<h1>Your account</h1>\n<p>Signed in as " + EscapeHTML(email) + ".</p>\n";
  body += "<form method=\"post\" action=\"/apikeys\">\n";
  body += HiddenToken(csrf);
  body += "<p><button type=\"submit\">Create a new API key</button></p>\n</form>\n";
  return Page("Account", body);
}

std::string NewKeyPage(std::string_view key) {
  std::string body = "<h1>Your new API key</h1>\n<p><code>" + EscapeHTML(key) + "</code></p>\n";
  body += "<p>Copy it now: it is shown only once.</p>\n<p><a href=\"/account\">Back to your account</a></p>\n";
  return Page("New API key", body);
}

std::string MessagePage(std::string_view title, std::string_view message) {
  // The raw title goes to Page, which escapes it for the title element; the heading needs its own
  // escaping because it is part of the body.
  return Page(title, "<h1>" + EscapeHTML(title) + "</h1>\n<p>" + EscapeHTML(message) + "</p>\n");
}

}  // namespace corvanta::devservice
