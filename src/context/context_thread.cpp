// The context is one large generated routine; it is built on a thread of its
// own with a fixed 8 MiB stack rather than on the main thread, and start-up
// waits for it before anything else happens.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "context/app_context.h"

namespace merrowin::context {
namespace {

constexpr size_t kStackBytes = 8u * 1024 * 1024;
constexpr int kFailureStatus = 101;
constexpr const char* kThreadName = "build-context";  // at most 15 bytes on Linux

struct ResultSlot {
  std::function<AppContext()> build;
  std::optional<AppContext> context;
  std::optional<std::string> failure;
};

void* context_build_thread(void* arg) {
  auto* slot = static_cast<ResultSlot*>(arg);
  pthread_setname_np(pthread_self(), kThreadName);
  // Only a failure of the builder is caught here; running out of memory ends the process as anywhere else.
  try {
    slot->context.emplace(slot->build());
  } catch (const std::bad_alloc&) {
    std::abort();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread '%s' panicked: %s\n", kThreadName, e.what());
    slot->failure = e.what();
  } catch (...) {
    std::fprintf(stderr, "thread '%s' panicked: unknown error\n", kThreadName);
    slot->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

AppContext build_context_on_startup_thread(std::function<AppContext()> build) {
  ResultSlot slot{std::move(build), std::nullopt, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, context_build_thread, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(kFailureStatus);
  }
  pthread_join(thread, nullptr);
  if (!slot.context) {
    std::fputs("the generated application context panicked during creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(kFailureStatus);
  }
  return std::move(*slot.context);
}

}  // namespace merrowin::context
