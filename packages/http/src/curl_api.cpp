/*
 * Loads libcurl at run time and fills one table of function pointers on the first call,
 * initialising the library in the same step so that no handle can be made before it.
 */
#include "curl_api.h"

#include "plotvane/platform/shared_library.h"

namespace plotvane::http::detail {

const CurlApi& curl() {
  static const CurlApi bound = [] {
    CurlApi a;
    // Static so that the library object outlives this lambda, as the pointers bound from it do.
    static platform::SharedLibrary library("libcurl.so.4");
    const bool ok =
        library.loaded() && library.bind(a.global_init, "curl_global_init") &&
        library.bind(a.easy_init, "curl_easy_init") &&
        library.bind(a.easy_cleanup, "curl_easy_cleanup") &&
        library.bind(a.easy_reset, "curl_easy_reset") &&
        library.bind(a.easy_setopt, "curl_easy_setopt") &&
        library.bind(a.easy_perform, "curl_easy_perform") &&
        library.bind(a.easy_getinfo, "curl_easy_getinfo") &&
        library.bind(a.easy_strerror, "curl_easy_strerror") &&
        library.bind(a.slist_append, "curl_slist_append") &&
        library.bind(a.slist_free_all, "curl_slist_free_all") && library.bind(a.url, "curl_url") &&
        library.bind(a.url_cleanup, "curl_url_cleanup") &&
        library.bind(a.url_set, "curl_url_set") && library.bind(a.url_get, "curl_url_get") &&
        library.bind(a.url_strerror, "curl_url_strerror") && library.bind(a.free, "curl_free");
    // Binding stops at the first missing name, which leaves later pointers null; callers must
    // therefore check error before using any entry.
    if (!ok) {
      a.error = library.error();
    } else if (const CURLcode code = a.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      a.error = a.easy_strerror(code);
    }
    return a;
  }();
  return bound;
}

}  // namespace plotvane::http::detail
