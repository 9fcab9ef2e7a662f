// The updater: reads the release feed's manifest, downloads the package,
// verifies it against the compiled-in minisign key before it is written
// anywhere, and swaps the app folder for the new one. The pages restart the
// app afterwards through the process plugin. Network calls run on the UI
// thread's main loop (libsoup is asynchronous); verification and unpacking
// run on a background queue.

#include "framework/plugins/updater/updater_plugin.h"

#include <libsoup/soup.h>

#include <memory>
#include <optional>

#include "framework/plugins/fs/atomic_write.h"
#include "framework/plugins/plugins.h"
#include "framework/plugins/support/call_args.h"
#include "framework/plugins/support/work_queue.h"
#include "framework/plugins/updater/minisign_verify.h"
#include "framework/plugins/updater/update_install.h"
#include "framework/plugins/updater/update_manifest.h"

namespace merrowin::framework::plugins {
namespace {

using namespace updater;
using FetchDone = std::function<void(Result<std::string>)>;

// Given to libsoup as the session's "timeout", which limits how long a connection may stall, not
// how long a whole download may take.
constexpr unsigned kFetchTimeoutSeconds = 60;

// What one fetch may bring at most: a feed manifest is a few hundred bytes,
// a package the whole app folder.
constexpr uint64_t kMaxManifestBytes = 1 << 20;
// The most one read asks for; it may bring less. Under the manifest limit of 1048576 bytes,
// sixteen full chunks of 65536 just fit, and one byte more is refused in on_read.
constexpr size_t kReadChunk = 64 * 1024;

// One request from fetch to its answer. It has a single owner at a time: fetch and read_next hand
// it on as a raw pointer, and on_sent and on_read take it back into a unique_ptr, so each return
// there frees it unless read_next has it again. `done` is called once, on the path that ends the
// request.
struct PendingFetch {
  FetchDone done;
  std::string url;
  SoupMessage* message;
  uint64_t limit;
  GInputStream* stream = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  std::string body;

  ~PendingFetch() {
    if (stream != nullptr) g_object_unref(stream);
    g_object_unref(message);
    g_object_unref(cancellable);
  }
};

Error too_large(const PendingFetch& pending) {
  return fail("{} is larger than the {} bytes allowed; refused", pending.url, pending.limit);
}

void on_read(GObject* source, GAsyncResult* result, gpointer data);

// Both pointers are read out first: the order in which arguments are evaluated is not fixed, so
// release() could otherwise empty `pending` before they are used.
void read_next(std::unique_ptr<PendingFetch> pending) {
  GInputStream* stream = pending->stream;
  GCancellable* cancellable = pending->cancellable;
  g_input_stream_read_bytes_async(stream, kReadChunk, G_PRIORITY_DEFAULT, cancellable, on_read,
                                  pending.release());
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingFetch> pending(static_cast<PendingFetch*>(data));
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (chunk == nullptr) {
    Error failure = fail("cannot reach the release feed at {}: {}", pending->url, error->message);
    g_error_free(error);
    return pending->done(std::move(failure));
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  // An empty chunk is the end of the body, while an error gives a null chunk.
  if (size == 0) {
    g_bytes_unref(chunk);
    g_input_stream_close_async(pending->stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
    // The callback and the body are moved out so that the message and stream are released before
    // `done` runs, which may start the next fetch.
    auto done = std::move(pending->done);
    std::string body = std::move(pending->body);
    pending.reset();
    return done(std::move(body));
  }
  // Counted as it arrives: a body without a stated length is cut off here.
  if (pending->body.size() + size > pending->limit) {
    g_bytes_unref(chunk);
    g_cancellable_cancel(pending->cancellable);
    return pending->done(too_large(*pending));
  }
  pending->body.append(bytes, size);
  g_bytes_unref(chunk);
  read_next(std::move(pending));
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingFetch> pending(static_cast<PendingFetch*>(data));
  GError* error = nullptr;
  GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  unsigned status = soup_message_get_status(pending->message);
  // After redirects this is the last address asked, not the one in pending->url.
  char* final_address = g_uri_to_string(soup_message_get_uri(pending->message));
  std::string final_url = final_address != nullptr ? final_address : "";
  g_free(final_address);

  if (stream == nullptr) {
    Error failure = fail("cannot reach the release feed at {}: {}", pending->url, error->message);
    g_error_free(error);
    return pending->done(std::move(failure));
  }
  pending->stream = stream;
  // A permitted https address may redirect to plain http; such an answer is dropped here, before
  // read_next touches its body.
  if (auto redirected = check_feed_address(final_url); !redirected.ok()) {
    return pending->done(std::move(redirected).take_error());
  }
  if (status != SOUP_STATUS_OK)
    return pending->done(fail("the release feed answered {} for {}", status, pending->url));
  // A stated length over the limit is refused before any of the body is read.
  goffset length =
      soup_message_headers_get_content_length(soup_message_get_response_headers(pending->message));
  // A length of 0 also stands for a missing header, so such a body goes on to be counted in
  // on_read.
  if (length > 0 && static_cast<uint64_t>(length) > pending->limit)
    return pending->done(too_large(*pending));
  read_next(std::move(pending));
}

// Everything that must hold before a package is written where it could run.
Result<void> verify_package(std::string_view package, const UpdateManifest& manifest,
                            const MinisignPublicKey& key, const std::string& current_version) {
  // The signature comes first: the trusted comment, and with it the version, means something only
  // once it has been verified.
  std::string trusted = MW_TRY(verify_signature(package, manifest.signature, key));
  auto version = signed_version(trusted);
  // Ties the announced number to the signed package: a manifest offering 1.9.2 with a package
  // signed as 1.9.1 is refused. The match is on the exact text, so "v1.9.1" and "1.9.1" do not
  // agree although they parse alike.
  if (!version || *version != manifest.version) {
    return fail("the update package's signature is for version {}, not {}",
                version.value_or("(none)"), manifest.version);
  }
  Version offered = MW_TRY(parse_version(manifest.version));
  Version running = MW_TRY(parse_version(current_version));
  // Equal versions are refused as well as older ones, so a validly signed old package cannot take
  // the app back.
  if (compare_versions(offered, running) <= 0) {
    return fail("the update {} is not newer than the installed {}", manifest.version,
                current_version);
  }
  return {};
}

// Answers the updater's calls. `pending_` carries the offered manifest from check to download and
// install, and `downloaded_path_` the saved package from download to install. Jobs on queue_ work
// on copies of these and post changes back to the UI thread, so that neither member is touched
// from the queue.
class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}
  ~UpdaterPlugin() override {
    if (session_ != nullptr) g_object_unref(session_);
  }

  std::string_view name() const override { return "updater"; }

  void init(PluginHost& host) override {
    app_ = host.app_ptr();
    current_version_ = host.app_version();
    download_dir_ = host.paths().cache_dir + "/updates";
    if (options_.install_dir.empty()) options_.install_dir = running_app_folder();
    const Json& config = host.plugin_config("updater");
    if (config.is_object()) {
      // Settings of the wrong type are skipped without an error; an empty endpoint list is
      // reported later by fetch_manifest.
      if (auto it = config.find("endpoints"); it != config.end() && it->is_array()) {
        for (const auto& endpoint : *it) {
          if (endpoint.is_string()) endpoints_.push_back(endpoint.get<std::string>());
        }
      }
      if (auto it = config.find("pubkey"); it != config.end() && it->is_string()) {
        pubkey_text_ = it->get<std::string>();
      }
    }
    session_ = soup_session_new_with_options("timeout", kFetchTimeoutSeconds, "user-agent",
                                             fmt::format("Merrowin/{}", current_version_).c_str(),
                                             nullptr);
  }

  void handle(PluginCall call) override {
    // Shared because the reply may be sent from callbacks that run after handle has returned, and
    // std::function needs captures that can be copied.
    auto shared = std::make_shared<PluginCall>(std::move(call));
    const std::string& op = shared->operation;
    if (op == "check") return check(shared);
    if (op == "download") return download(shared, false);
    if (op == "download_and_install") return download(shared, true);
    if (op == "install") return install(shared);
    shared->reply->reject(fmt::format("updater.{} is not supported", op));
  }

 private:
  using CallPtr = std::shared_ptr<PluginCall>;
  using ManifestDone = std::function<void(Result<std::optional<UpdateManifest>>)>;

  // `done` may run before fetch returns, when the address is refused, or later from on_sent or
  // on_read.
  void fetch(const std::string& url, uint64_t limit, FetchDone done) {
    if (auto allowed = check_feed_address(url); !allowed.ok()) {
      return done(std::move(allowed).take_error());
    }
    SoupMessage* message = soup_message_new("GET", url.c_str());
    if (message == nullptr) return done(fail("\"{}\" is not a valid address", url));
    auto* pending = new PendingFetch{std::move(done), url, message, limit};
    soup_session_send_async(session_, message, G_PRIORITY_DEFAULT, pending->cancellable, on_sent,
                            pending);
  }

  // Asks each endpoint in turn; the first manifest that parses wins.
  void fetch_manifest(size_t index, std::string last_error, ManifestDone done) {
    // Moves on by calling itself with the next index, carrying the error along. With two feeds,
    // the first unreachable and the second malformed, index 2 ends the search and only the
    // second's error is reported.
    if (endpoints_.empty()) return done(fail("no update feed is configured"));
    if (index >= endpoints_.size()) return done(Error{std::move(last_error)});
    fetch(endpoints_[index], kMaxManifestBytes, [this, index, done](Result<std::string> body) {
      if (!body.ok()) return fetch_manifest(index + 1, body.error(), done);
      auto manifest = parse_manifest(body.value(), update_target());
      if (!manifest.ok()) return fetch_manifest(index + 1, manifest.error(), done);
      auto offered = parse_version(manifest.value().version);
      auto running = parse_version(current_version_);
      if (!running.ok()) return done(std::move(running).take_error());
      // A readable manifest ends the search even when it offers nothing new: the empty optional
      // means up to date, and later endpoints are not asked. offered.value() needs no test because
      // parse_manifest has already parsed that version.
      if (compare_versions(offered.value(), running.value()) <= 0) {
        return done(std::optional<UpdateManifest>{});
      }
      done(std::optional<UpdateManifest>{std::move(manifest).value()});
    });
  }

  void check(const CallPtr& call) {
    if (auto key = parse_public_key(pubkey_text_); !key.ok())
      return call->reply->reject(key.error());
    fetch_manifest(0, {}, [this, call](Result<std::optional<UpdateManifest>> found) {
      if (!found.ok()) return call->reply->reject(found.error());
      // Both change together: a package saved for an earlier manifest does not belong to this one.
      // If the fetch fails, both keep their old values.
      pending_ = found.value();
      downloaded_path_.reset();
      if (!pending_) return call->reply->resolve("null");
      Json info = {{"version", pending_->version},
                   {"current_version", current_version_},
                   {"date", pending_->pub_date},
                   {"body", pending_->notes}};
      call->reply->resolve(reply_text(info));
    });
  }

  // Uses the manifest of an earlier check, or fetches one itself. The package goes from memory
  // through verification to disk and, with `then_install`, on into the app folder.
  void download(const CallPtr& call, bool then_install) {
    auto key = parse_public_key(pubkey_text_);
    if (!key.ok()) return call->reply->reject(key.error());
    auto with_manifest = [this, call, then_install,
                          key = key.value()](const UpdateManifest& manifest) {
      fetch(manifest.url, options_.max_package_bytes,
            [this, call, then_install, key, manifest](Result<std::string> package) {
        if (!package.ok()) return call->reply->reject(package.error());
        // Shared so that copying the job does not copy the package, which may be up to 512 MiB by
        // default.
        auto bytes = std::make_shared<std::string>(std::move(package).value());
        std::string folder = download_dir_;
        std::string current = current_version_;
        std::string install_dir = options_.install_dir;
        queue_.post([this, call, then_install, key, manifest, bytes, folder, current, install_dir] {
          auto saved = verify_and_save(*bytes, manifest, key, current, folder);
          // Installs the very bytes just verified, not the file read back.
          if (saved.ok() && then_install) {
            if (auto installed = install_package(*bytes, install_dir); !installed.ok()) {
              return call->reply->reject(installed.error());
            }
          }
          if (!saved.ok()) return call->reply->reject(saved.error());
          std::string path = saved.value();
          app_->post_to_ui([this, path, then_install] {
            if (then_install) {
              // Cleared after an install so that the same package is not offered to install again;
              // a plain download keeps pending_, which install needs for the signature.
              pending_.reset();
              downloaded_path_.reset();
            } else {
              downloaded_path_ = path;
            }
          });
          call->reply->resolve("null");
        });
      });
    };
    if (pending_) return with_manifest(*pending_);
    fetch_manifest(0, {}, [this, call, with_manifest](Result<std::optional<UpdateManifest>> found) {
      if (!found.ok()) return call->reply->reject(found.error());
      if (!found.value()) return call->reply->reject("no update is available");
      pending_ = found.value();
      with_manifest(*pending_);
    });
  }

  // Static, so everything it needs is passed in and no member is read from the queue's thread. A
  // package that fails verification is not written at all.
  static Result<std::string> verify_and_save(const std::string& package,
                                             const UpdateManifest& manifest,
                                             const MinisignPublicKey& key,
                                             const std::string& current,
                                             const std::string& folder) {
    MW_TRY_VOID(verify_package(package, manifest, key, current));
    MW_TRY_VOID(fs::make_directories(folder, 0700));
    std::string path =
        fmt::format("{}/ravomerrowin-{}-{}.tar.gz", folder, manifest.version, update_target());
    MW_TRY_VOID(fs::write_file_atomically(path, package, 0600));
    return path;
  }

  void install(const CallPtr& call) {
    // The path names the package and the manifest holds the signature to check it against, so both
    // are needed.
    if (!downloaded_path_ || !pending_) return call->reply->reject("no update has been downloaded");
    auto key = parse_public_key(pubkey_text_);
    if (!key.ok()) return call->reply->reject(key.error());
    std::string path = *downloaded_path_;
    UpdateManifest manifest = *pending_;
    std::string current = current_version_;
    std::string install_dir = options_.install_dir;
    queue_.post([this, call, path, manifest, key = key.value(), current, install_dir] {
      // The saved file is checked again: it sat on disk since the download, and the
      // bytes checked are the bytes unpacked.
      gchar* contents = nullptr;
      gsize size = 0;
      if (!g_file_get_contents(path.c_str(), &contents, &size, nullptr)) {
        return call->reply->reject("the downloaded update is gone; download it again");
      }
      std::string package(contents, size);
      g_free(contents);
      if (auto verified = verify_package(package, manifest, key, current); !verified.ok()) {
        return call->reply->reject(verified.error());
      }
      if (auto installed = install_package(package, install_dir); !installed.ok()) {
        return call->reply->reject(installed.error());
      }
      app_->post_to_ui([this] {
        pending_.reset();
        downloaded_path_.reset();
      });
      call->reply->resolve("null");
    });
  }

  UpdaterOptions options_;
  AppHandlePtr app_;
  std::string current_version_;
  std::string download_dir_;
  std::vector<std::string> endpoints_;
  std::string pubkey_text_;
  SoupSession* session_ = nullptr;
  std::optional<UpdateManifest> pending_;
  std::optional<std::string> downloaded_path_;
  // Declared last and so destroyed first, while the other members its jobs use still exist.
  WorkQueue queue_{"mw-updater"};
};

}  // namespace

PluginPtr make_updater_plugin(UpdaterOptions options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

PluginPtr make_updater_plugin() { return make_updater_plugin(UpdaterOptions{}); }

}  // namespace merrowin::framework::plugins
