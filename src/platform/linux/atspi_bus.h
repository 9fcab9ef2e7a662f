#pragma once
// The accessibility bus as the accessibility thread sees it: one GDBus
// connection, blocking calls for single requests, and pipelined batches so
// that reading a thousand elements costs the applications' time rather than a
// thousand round trips.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility_tree.h"

namespace merrowin::platform::linux_impl {

// Owns a GVariant reference.
class Variant {
 public:
  Variant() = default;
  explicit Variant(GVariant* value) : value_(value) {}
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  Variant(Variant&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = other.value_;
      other.value_ = nullptr;
    }
    return *this;
  }
  ~Variant() { reset(); }
  GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  void reset() {
    if (value_) g_variant_unref(value_);
    value_ = nullptr;
  }
  GVariant* value_ = nullptr;
};

struct BusCall {
  ElementRef target;
  const char* interface = nullptr;
  const char* method = nullptr;
  GVariant* parameters = nullptr;  // floating; consumed by the call
  const char* reply_type = nullptr;
};

// The address of the accessibility bus, or why it cannot be found.
std::optional<std::string> accessibility_bus_address(std::string* error);

// Opens a private connection to the accessibility bus.
GDBusConnection* connect_accessibility_bus(std::string* error);

class AtspiBus {
 public:
  AtspiBus();
  ~AtspiBus();

  // Connects (again, after the bus went away); false with the reason otherwise.
  bool ensure_connected(std::string* error);
  GDBusConnection* connection() const { return connection_; }

  Variant call(const BusCall& request, int timeout_ms = kCallTimeoutMs, GError** error = nullptr);
  // Replies in request order; a failed request gives an empty Variant.
  std::vector<Variant> call_all(std::vector<BusCall> requests);

  std::optional<int32_t> pid_of(const std::string& bus_name);

  static constexpr int kCallTimeoutMs = 3000;

 private:
  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
};

// Small readers for AT-SPI replies.
std::optional<ElementRef> read_object_ref(GVariant* so_tuple);
bool is_null_ref(const ElementRef& ref);
// The action names of a GetActions reply, as listed.
std::vector<std::string> read_action_names(GVariant* reply);

}  // namespace merrowin::platform::linux_impl
