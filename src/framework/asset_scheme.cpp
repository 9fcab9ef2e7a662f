#include "framework/asset_scheme.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "context/asset_provider.h"

namespace merrowin::framework {
namespace {

void respond(WebKitURISchemeRequest* request, int status, const std::string& mime, std::string body) {
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace the response's own: without this one a page's fetch sees no type and
  // its blobs come out untyped, whatever the content type set above.
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const context::AssetProvider*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string prefix = std::string(kAppOrigin) + "/";
  if (!uri || std::string(uri).rfind(prefix, 0) != 0) {
    respond(request, 404, "text/plain", "not an app address");
    return;
  }
  // The path arrives percent-encoded, the table holds file names as they are; a malformed
  // escape finds no file and gets the entry page, like any other unknown path.
  const char* path = webkit_uri_scheme_request_get_path(request);
  char* decoded = path ? g_uri_unescape_string(path, nullptr) : nullptr;
  std::string key = decoded && *decoded ? decoded : "/";
  g_free(decoded);
  if (key == "/") key = "/index.html";
  auto asset = assets.resolve(key);
  if (!asset) {
    std::fprintf(stderr, "[assets] %s\n", asset.error().c_str());
    respond(request, 500, "text/plain", asset.error());
    return;
  }
  respond(request, 200, asset.value().mime_type, std::move(asset.value().bytes));
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const context::AssetProvider& assets) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, or the pages get no microphone and no audio worklets; CORS-enabled, or module
  // scripts with crossorigin and top-level loads can bypass the handler.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  webkit_web_context_register_uri_scheme(context, kAppScheme, on_request, const_cast<context::AssetProvider*>(&assets),
                                         nullptr);
}

}  // namespace merrowin::framework
