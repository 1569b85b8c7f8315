// libcurl is loaded on the first request rather than when the program starts. The library and
// the two dozen it pulls in (TLS, Kerberos, LDAP, SSH, IDN, ...) cost every start some 15 ms and
// 4 MB of resident memory, while the program usually shows its window long before it sends
// anything. Each libcurl function this module calls is defined here and forwards to the
// library, opened once with dlopen: the way Qt itself resolves OpenSSL's functions at run time
// unless it is built linked to it. Should the library be missing, the calls fail as libcurl's
// own do (no handle, an error code), so a request reports an error instead of the program not
// starting at all.
//
// The program needs libcurl 7.87.0 or newer; the Debian package depends on that version
// (cmake/Packaging.cmake, checked by tests/packaging). The newest function called here is
// curl_url_strerror (7.80.0), but the newest options the HTTP client sets are
// CURLOPT_CA_CACHE_TIMEOUT (7.87.0) and CURLOPT_PROTOCOLS_STR (7.85.0). An older library
// answers an option it does not know with CURLE_UNKNOWN_OPTION, which the client does not
// check, so it would send requests without the limit to http and https, and parse the CA
// store again for every connection.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace {

template <class Fn>
Fn Symbol(void* library, const char* name) {
  return library != nullptr ? reinterpret_cast<Fn>(::dlsym(library, name)) : nullptr;
}

struct Curl {
  std::string loadError;
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
};

const Curl& Library() {
  static const Curl curl = [] {
    Curl c;
    // Never closed: handles and callbacks may live until the process ends.
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      c.loadError = std::string("libcurl could not be loaded: ") + (why != nullptr ? why : "unknown error");
      return c;
    }
    c.global_init = Symbol<decltype(c.global_init)>(library, "curl_global_init");
    c.version_info = Symbol<decltype(c.version_info)>(library, "curl_version_info");
    c.easy_init = Symbol<decltype(c.easy_init)>(library, "curl_easy_init");
    c.easy_setopt = Symbol<decltype(c.easy_setopt)>(library, "curl_easy_setopt");
    c.easy_getinfo = Symbol<decltype(c.easy_getinfo)>(library, "curl_easy_getinfo");
    c.easy_perform = Symbol<decltype(c.easy_perform)>(library, "curl_easy_perform");
    c.easy_reset = Symbol<decltype(c.easy_reset)>(library, "curl_easy_reset");
    c.easy_cleanup = Symbol<decltype(c.easy_cleanup)>(library, "curl_easy_cleanup");
    c.easy_strerror = Symbol<decltype(c.easy_strerror)>(library, "curl_easy_strerror");
    c.share_init = Symbol<decltype(c.share_init)>(library, "curl_share_init");
    c.share_setopt = Symbol<decltype(c.share_setopt)>(library, "curl_share_setopt");
    c.slist_append = Symbol<decltype(c.slist_append)>(library, "curl_slist_append");
    c.slist_free_all = Symbol<decltype(c.slist_free_all)>(library, "curl_slist_free_all");
    c.url = Symbol<decltype(c.url)>(library, "curl_url");
    c.url_set = Symbol<decltype(c.url_set)>(library, "curl_url_set");
    c.url_get = Symbol<decltype(c.url_get)>(library, "curl_url_get");
    c.url_cleanup = Symbol<decltype(c.url_cleanup)>(library, "curl_url_cleanup");
    c.url_strerror = Symbol<decltype(c.url_strerror)>(library, "curl_url_strerror");
    c.free = Symbol<decltype(c.free)>(library, "curl_free");
    return c;
  }();
  return curl;
}

const char* LoadError() {
  const std::string& error = Library().loadError;
  return error.empty() ? "libcurl could not be loaded" : error.c_str();
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto fn = Library().global_init;
  return fn != nullptr ? fn(flags) : CURLE_FAILED_INIT;
}

curl_version_info_data* curl_version_info(CURLversion stamp) {
  if (const auto fn = Library().version_info; fn != nullptr) return fn(stamp);
  static curl_version_info_data unavailable{};
  unavailable.version = "unavailable";
  return &unavailable;
}

CURL* curl_easy_init() {
  const auto fn = Library().easy_init;
  return fn != nullptr ? fn() : nullptr;
}

// These keep libcurl's own prototypes, whose last named parameter before "..." is an option
// enum. Clang warns (-Wvarargs) that an enum might change under argument promotion; these are
// int-sized, so they do not, which the asserts hold to.
static_assert(sizeof(CURLoption) == sizeof(int) && sizeof(CURLINFO) == sizeof(int) &&
              sizeof(CURLSHoption) == sizeof(int));
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The option's number says what kind of argument follows (libcurl reads it the same way).
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  const auto fn = Library().easy_setopt;
  if (fn == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = fn(curl, option, va_arg(args, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    rc = fn(curl, option, va_arg(args, curl_off_t));
  } else {
    // Objects, strings, callbacks, lists and blobs: all passed as one pointer.
    rc = fn(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  const auto fn = Library().easy_getinfo;
  if (fn == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode rc = fn(curl, info, va_arg(args, void*));  // always where to put the answer
  va_end(args);
  return rc;
}

CURLcode curl_easy_perform(CURL* curl) {
  const auto fn = Library().easy_perform;
  return fn != nullptr ? fn(curl) : CURLE_FAILED_INIT;
}

void curl_easy_reset(CURL* curl) {
  if (const auto fn = Library().easy_reset; fn != nullptr) fn(curl);
}

void curl_easy_cleanup(CURL* curl) {
  if (const auto fn = Library().easy_cleanup; fn != nullptr) fn(curl);
}

const char* curl_easy_strerror(CURLcode code) {
  const auto fn = Library().easy_strerror;
  return fn != nullptr ? fn(code) : LoadError();
}

CURLSH* curl_share_init() {
  const auto fn = Library().share_init;
  return fn != nullptr ? fn() : nullptr;
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  const auto fn = Library().share_setopt;
  if (fn == nullptr) return CURLSHE_NOT_BUILT_IN;
  va_list args;
  va_start(args, option);
  CURLSHcode rc;
  if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE) {
    rc = fn(share, option, va_arg(args, int));  // a curl_lock_data, promoted
  } else {
    rc = fn(share, option, va_arg(args, void*));  // callbacks and user data
  }
  va_end(args);
  return rc;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  const auto fn = Library().slist_append;
  return fn != nullptr ? fn(list, data) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  if (const auto fn = Library().slist_free_all; fn != nullptr) fn(list);
}

CURLU* curl_url() {
  const auto fn = Library().url;
  return fn != nullptr ? fn() : nullptr;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  const auto fn = Library().url_set;
  return fn != nullptr ? fn(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  const auto fn = Library().url_get;
  return fn != nullptr ? fn(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_url_cleanup(CURLU* handle) {
  if (const auto fn = Library().url_cleanup; fn != nullptr) fn(handle);
}

const char* curl_url_strerror(CURLUcode code) {
  const auto fn = Library().url_strerror;
  return fn != nullptr ? fn(code) : LoadError();
}

void curl_free(void* p) {
  if (const auto fn = Library().free; fn != nullptr) fn(p);
}

}  // extern "C"
