/*
 * Builds errors from a message, a domain and a code, and chains them: wrapping copies the cause's
 * text into the new message and keeps the cause itself, so searches by code still see through
 * added context.
 */
#include "common/error.h"

#include <cerrno>
#include <cstring>

namespace corvanta {

Error::Error(std::string message, ErrorDomain domain, int code)
    : message_(std::move(message)), domain_(domain), code_(code) {}

Error Error::Wrap(std::string_view context, Error cause) {
  // Built by appending: GCC 12 at -O3 warns (-Wrestrict, a false positive) on the chain of
  // operator+ this replaces.
  std::string message;
  message.reserve(context.size() + 2 + cause.message_.size());
  message.append(context).append(": ").append(cause.message_);
  Error e(std::move(message));
  // Moved only now, because the message above is built from the cause's text.
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::Wrap(std::string_view context, Error cause, ErrorDomain domain, int code) {
  Error e = Wrap(context, std::move(cause));
  e.domain_ = domain;
  e.code_ = code;
  return e;
}

Error Error::FromErrno(int errnum) { return Error(std::strerror(errnum), ErrorDomain::kErrno, errnum); }

Error Error::FromErrno(std::string_view what, int errnum) {
  return Error(std::string(what) + ": " + std::strerror(errnum), ErrorDomain::kErrno, errnum);
}

// Returns this error itself when it has no cause; the reference must not outlive the chain.
const Error& Error::root() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

bool Error::Is(ErrorDomain domain, int code) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    // Both must match on the same link, since a code means something only within its domain.
    if (e->domain_ == domain && e->code_ == code) return true;
  }
  return false;
}

bool Error::IsNotFound() const { return Is(ErrorDomain::kErrno, ENOENT); }

}  // namespace corvanta
